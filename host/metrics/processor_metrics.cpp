/*
 * Turns the processor inventory into gauge families, with one set of labels per chip. Every class
 * is enumerated first; the association instances are then followed from chip to processor, core
 * and thread, and to caches, to fill one Package per chip. The joins compare canonical object
 * paths, so both ends of a link must pass through CanonicalPath. Packages hold bare pointers into
 * the enumerated vectors, which therefore stay unchanged until the last series is written. The
 * exposition is touched only after the reading and joining are done.
 */
#include "host/metrics/processor_metrics.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "host/paths/object_path.h"
#include "host/repository/class_object.h"
#include "platform/text.h"

namespace zr::metrics {
namespace {

using zr::com::ComPtr;
using zr::host::CimValue;
using zr::host::CWbemObject;

// `host` is a view of the same object that `object` holds a reference to, so it is usable only as
// long as `object` is kept.
struct Instance {
    ComPtr<IWbemClassObject> object;
    CWbemObject* host = nullptr;
};

// Object paths compared as WMI compares them: class and key names without regard to case, key
// values exactly, keys in any order, server and namespace not at all.
std::wstring CanonicalPath(const std::wstring& text) {
    zr::host::ObjectPath path;
    std::wstring error;
    // Text that does not parse, such as the empty text left by a null reference, gives an empty
    // key.
    if (!zr::host::ParseObjectPath(text, &path, &error)) return {};
    // For example, `ZR_X.b="2",A="1"` becomes ZR_X, A=1 and B=2 on separate lines. Sorting the
    // keys and raising their names to upper case makes differently written paths give the same
    // string. The value type is left out, so 5 and "5" match.
    std::wstring out = zr::platform::ToUpper(path.class_name);
    for (const zr::host::ObjectPathKey& key : zr::host::SortKeysByName(path.keys)) {
        out += L'\n' + zr::platform::ToUpper(key.name) + L'=' + key.text;
    }
    return out;
}

// Borrows the services pointer without taking a reference; the caller keeps it alive while
// reading.
class Reader {
  public:
    explicit Reader(IWbemServices* services) : services_(services) {}

    // Reads a class in batches of up to 16. With 20 instances the first Next fills the batch and
    // the second returns 4 with WBEM_S_FALSE, which ends the enumeration. The loop is otherwise
    // left only on a failure code, so the error text below is written just for failures, including
    // a failed CreateInstanceEnum that skips the loop.
    HRESULT Enumerate(const wchar_t* class_name, std::vector<Instance>* out, std::string* error) {
        ComPtr<IEnumWbemClassObject> enumerator;
        zr::com::Bstr name(class_name);
        HRESULT hr =
            services_->CreateInstanceEnum(name.Get(), WBEM_FLAG_FORWARD_ONLY, nullptr, enumerator.Put());
        while (SUCCEEDED(hr)) {
            IWbemClassObject* batch[16] = {};
            ULONG returned = 0;
            hr = enumerator->Next(static_cast<LONG>(WBEM_INFINITE), 16, batch, &returned);
            // The batch is consumed before the status is checked, because the call that reports
            // the end can still deliver objects.
            for (ULONG i = 0; i < returned; ++i) {
                Instance instance;
                // Next hands over a reference with the object. Adopting it at once means it is let
                // go even when the instance is skipped below.
                instance.object = ComPtr<IWbemClassObject>::Adopt(batch[i]);
                instance.host = CWbemObject::FromInterface(batch[i]);
                // Objects without a host view are dropped, since the property helpers below use
                // `host` without checking it.
                if (instance.host != nullptr) out->push_back(std::move(instance));
            }
            if (hr == WBEM_S_FALSE) return WBEM_S_NO_ERROR;
        }
        *error = "cannot enumerate " + zr::platform::WideToUtf8(class_name);
        return hr;
    }

  private:
    IWbemServices* services_;
};

// Folds an unknown property and a null value into one case, so the helpers built on it need a
// single test for "no value".
std::optional<CimValue> Value(const Instance& instance, const wchar_t* name) {
    CimValue value;
    if (!instance.host->GetTypedValue(name, &value) || value.null) return std::nullopt;
    return value;
}

double Number(const Instance& instance, const wchar_t* name, double fallback = 0) {
    std::optional<CimValue> value = Value(instance, name);
    double out = fallback;
    // Returns the fallback explicitly, so the result does not depend on what a failed conversion
    // leaves in `out`.
    if (value && !value->AsDouble(&out)) return fallback;
    return out;
}

// A missing, null or unconvertible property comes out as empty text, which the callers use as an
// empty label value.
std::string Text(const Instance& instance, const wchar_t* name) {
    std::optional<CimValue> value = Value(instance, name);
    std::wstring text;
    if (value) (void)value->AsString(&text);
    return zr::platform::WideToUtf8(text);
}

// Array elements are bare scalars, so each is wrapped in a CimValue of the element type to reuse
// AsDouble. Elements that do not convert are left out, and a missing, null or non-array property
// gives an empty vector. Callers must test for empty before they use front().
std::vector<double> Numbers(const Instance& instance, const wchar_t* name) {
    std::vector<double> out;
    std::optional<CimValue> value = Value(instance, name);
    if (!value || !value->IsArray()) return out;
    for (const auto& element : value->array) {
        CimValue one;
        one.type = value->ElementType();
        one.null = false;
        one.scalar = element;
        double number = 0;
        if (one.AsDouble(&number)) out.push_back(number);
    }
    return out;
}

std::vector<std::string> Texts(const Instance& instance, const wchar_t* name) {
    std::vector<std::string> out;
    std::optional<CimValue> value = Value(instance, name);
    if (!value || !value->IsArray()) return out;
    for (const auto& element : value->array) {
        if (const auto* text = std::get_if<std::wstring>(&element))
            out.push_back(zr::platform::WideToUtf8(*text));
    }
    return out;
}

// Gives a link's end in the same form as PathOf gives an instance's own path, which is what lets
// one be looked up by the other.
std::wstring Reference(const Instance& instance, const wchar_t* name) {
    std::optional<CimValue> value = Value(instance, name);
    std::wstring text;
    if (value) (void)value->AsString(&text);
    return CanonicalPath(text);
}

std::wstring PathOf(const Instance& instance) {
    return CanonicalPath(instance.host->RelativePath());
}

// Exact comparison works here because the values looked for are small whole status codes, which a
// double represents exactly.
bool Contains(const std::vector<double>& values, double wanted) {
    for (double v : values) {
        if (v == wanted) return true;
    }
    return false;
}

// CIM cache level codes (3, 4, 5) as the level a person names; descriptor cache types as words.
std::string CacheLevel(double code) {
    // Subtracting 2 maps 3 to "1", 4 to "2" and 5 to "3". Other codes, and the 0 that Number gives
    // for a missing level, become "0".
    if (code >= 3 && code <= 5) return std::to_string(static_cast<int>(code) - 2);
    return "0";
}
// Codes other than 2 and 3 count as unified, including the 0 that stands for a missing property.
std::string CacheType(double code) {
    if (code == 2) return "instruction";
    if (code == 3) return "data";
    return "unified";
}

// Everything found for one chip. The pointers refer to instances owned by the vectors in
// CollectProcessorMetrics, and are null or absent where no link led to an instance.
struct Package {
    const Instance* chip = nullptr;
    const Instance* processor = nullptr;
    const Instance* location = nullptr;
    std::vector<const Instance*> cores;
    std::vector<const Instance*> threads;
    // (level, type) -> bytes and count
    std::map<std::pair<std::string, std::string>, std::pair<double, double>> caches;
};

}  // namespace

HRESULT CollectProcessorMetrics(IWbemServices* services, Exposition* exposition, std::string* error) {
    Reader reader(services);
    struct Wanted {
        const wchar_t* name;
        std::vector<Instance> instances;
    };
    // The order here must match the names in the structured binding below. The binding goes by
    // position, so swapping two entries would still compile but join the wrong classes.
    Wanted classes[] = {{L"ZR_ProcessorChip", {}},
                        {L"ZR_ProcessorElementLocation", {}},
                        {L"ZR_ProcessorLocation", {}},
                        {L"ZR_RealizesProcessor", {}},
                        {L"ZR_Processor", {}},
                        {L"ZR_ProcessorCoreComponent", {}},
                        {L"ZR_ProcessorCore", {}},
                        {L"ZR_HWThreadComponent", {}},
                        {L"ZR_HardwareThread", {}},
                        {L"ZR_AssociatedProcessorCacheMemory", {}},
                        {L"ZR_ProcessorCacheMemory", {}},
                        {L"ZR_ProcessorCollection", {}}};
    // Reading all classes before the first family is added is what keeps the exposition unchanged
    // when an enumeration fails.
    for (Wanted& wanted : classes) {
        const HRESULT hr = reader.Enumerate(wanted.name, &wanted.instances, error);
        if (FAILED(hr)) return hr;
    }
    const auto& [chips, element_locations, locations, realizes, processors, core_components, cores,
                 thread_components, threads, cache_links, caches, collections] = classes;

    // Indexes instances of all the classes by path, so a link's end can be resolved without
    // knowing its class. Pointers may be taken now because the vectors no longer grow. Should two
    // instances share a path, the later one replaces the earlier.
    std::map<std::wstring, const Instance*> by_path;
    for (const Wanted& wanted : classes) {
        for (const Instance& instance : wanted.instances) by_path[PathOf(instance)] = &instance;
    }
    const auto find = [&](const std::wstring& path) -> const Instance* {
        auto it = by_path.find(path);
        return it == by_path.end() ? nullptr : it->second;
    };

    // Sized once and not resized afterwards; the link loops depend on this when they hold Package
    // pointers and turn them back into indexes.
    std::vector<Package> packages(chips.instances.size());
    std::map<std::wstring, std::size_t> package_of;  // chip, processor and core paths -> package
    for (std::size_t i = 0; i < chips.instances.size(); ++i) {
        packages[i].chip = &chips.instances[i];
        package_of[PathOf(chips.instances[i])] = i;
    }
    const auto package_for = [&](const std::wstring& path) -> Package* {
        auto it = package_of.find(path);
        return it == package_of.end() ? nullptr : &packages[it->second];
    };
    // A link whose chip is unknown is ignored. If the location itself is not found, the pointer
    // stays null and the slot and socket labels are empty.
    for (const Instance& link : element_locations.instances) {
        if (Package* p = package_for(Reference(link, L"Element")))
            p->location = find(Reference(link, L"PhysicalLocation"));
    }
    // This loop must run before the core, thread and cache loops, because it registers the
    // processor path under which their links find the package.
    for (const Instance& link : realizes.instances) {
        Package* p = package_for(Reference(link, L"Antecedent"));
        const std::wstring processor = Reference(link, L"Dependent");
        // The first processor found for a chip is kept. Further links to that chip are skipped,
        // and their processor paths are not registered by this loop.
        if (p == nullptr || p->processor != nullptr) continue;
        p->processor = find(processor);
        // The pointer difference recovers the index: a pointer to packages[1] gives 1. The path is
        // registered even when no processor instance was found, so cores that name it still reach
        // the package.
        package_of[processor] = static_cast<std::size_t>(p - packages.data());
    }
    for (const Instance& link : core_components.instances) {
        Package* p = package_for(Reference(link, L"GroupComponent"));
        const std::wstring core = Reference(link, L"PartComponent");
        const Instance* instance = find(core);
        if (p == nullptr || instance == nullptr) continue;
        p->cores.push_back(instance);
        // Registers the core as well, since the thread links in the next loop name a core as their
        // group. Moving that loop above this one would leave those threads without a package.
        package_of[core] = static_cast<std::size_t>(p - packages.data());
    }
    for (const Instance& link : thread_components.instances) {
        Package* p = package_for(Reference(link, L"GroupComponent"));
        const Instance* instance = find(Reference(link, L"PartComponent"));
        if (p != nullptr && instance != nullptr) p->threads.push_back(instance);
    }
    for (const Instance& link : cache_links.instances) {
        // The dependent end may be a chip, processor or core, as the paths of all three lead to a
        // package by now.
        Package* p = package_for(Reference(link, L"Dependent"));
        const Instance* cache = find(Reference(link, L"Antecedent"));
        if (p == nullptr || cache == nullptr) continue;
        // Level and type come from the link, the size from the cache object. A key seen for the
        // first time starts with zero bytes and a zero count. Two level 1 data caches of 64-byte
        // blocks and 512 blocks each add 32768 bytes, giving 65536 bytes and a count of 2.
        auto& [bytes, count] =
            p->caches[{CacheLevel(Number(link, L"Level")), CacheType(Number(link, L"CacheType"))}];
        bytes += Number(*cache, L"BlockSize") * Number(*cache, L"NumberOfBlocks");
        count += 1;
    }

    const auto labels_of = [](const Package& p) {
        // The first string of LocationInformation becomes the socket and the second the slot.
        // Missing parts give empty labels rather than absent ones, so the series of a family keep
        // the same label names.
        const std::vector<std::string> position =
            p.location ? Texts(*p.location, L"LocationInformation") : std::vector<std::string>{};
        return Labels{{"computer", zr::platform::WideToUtf8(p.chip->host->Server())},
                      {"tag", Text(*p.chip, L"Tag")},
                      {"slot", position.size() > 1 ? position[1] : ""},
                      {"socket", !position.empty() ? position[0] : ""}};
    };

    // These references are used after further families have been added, so Family must leave the
    // ones it returned earlier valid.
    MetricFamily& info = exposition->Family(
        "zrwmi_processor_package_info", MetricType::kGauge,
        "One series per processor package, naming its family code, manufacturer and part number (value 1)");
    MetricFamily& health = exposition->Family(
        "zrwmi_processor_package_health_state", MetricType::kGauge,
        "HealthState of the processor package (5 OK, 10 degraded, 20 major failure, 0 unknown)");
    MetricFamily& status =
        exposition->Family("zrwmi_processor_package_operational_status", MetricType::kGauge,
                           "First OperationalStatus value of the processor package (2 OK, 3 degraded, 5 "
                           "predictive failure, 6 error)");
    MetricFamily& degraded =
        exposition->Family("zrwmi_processor_package_degraded", MetricType::kGauge,
                           "1 when the processor package reports a degraded OperationalStatus, else 0");
    MetricFamily& predicted = exposition->Family(
        "zrwmi_processor_package_predicted_failure", MetricType::kGauge,
        "1 when the processor package is predicted to fail (from the management log), else 0");
    MetricFamily& cores_total = exposition->Family(
        "zrwmi_processor_package_cores", MetricType::kGauge,
        "Cores of the processor package (a single-core package without core records counts 1)");
    MetricFamily& cores_enabled =
        exposition->Family("zrwmi_processor_package_enabled_cores", MetricType::kGauge,
                           "Enabled cores of the processor package");
    MetricFamily& threads_total = exposition->Family(
        "zrwmi_processor_package_threads", MetricType::kGauge,
        "Hardware threads of the processor package (a package without thread records counts 1)");
    MetricFamily& threads_enabled =
        exposition->Family("zrwmi_processor_package_enabled_threads", MetricType::kGauge,
                           "Enabled hardware threads of the processor package (EnabledState 2)");
    MetricFamily& max_clock =
        exposition->Family("zrwmi_processor_package_max_clock_hertz", MetricType::kGauge,
                           "Maximum clock speed of the processor package", "hertz");
    MetricFamily& current_clock =
        exposition->Family("zrwmi_processor_package_current_clock_hertz", MetricType::kGauge,
                           "Current clock speed of the processor package", "hertz");
    MetricFamily& bootstrap =
        exposition->Family("zrwmi_processor_package_bootstrap", MetricType::kGauge,
                           "1 when one of the package's cores is the bootstrap processor, else 0");
    MetricFamily& cache_bytes =
        exposition->Family("zrwmi_processor_package_cache_size_bytes", MetricType::kGauge,
                           "Total size of the package's caches of one level and type", "bytes");
    MetricFamily& cache_count = exposition->Family("zrwmi_processor_package_caches", MetricType::kGauge,
                                                   "Number of the package's caches of one level and type");

    for (const Package& p : packages) {
        const Labels labels = labels_of(p);
        const std::vector<double> operational = Numbers(*p.chip, L"OperationalStatus");
        Labels info_labels = labels;
        // Casting to an integer first makes the label read like "198"; to_string on the double
        // would write "198.000000". Without a processor the label is empty.
        info_labels.emplace_back(
            "family",
            p.processor ? std::to_string(static_cast<long long>(Number(*p.processor, L"Family"))) : "");
        info_labels.emplace_back("manufacturer", Text(*p.chip, L"Manufacturer"));
        info_labels.emplace_back("part_number", Text(*p.chip, L"PartNumber"));
        info.Add(std::move(info_labels), 1);
        health.Add(labels, Number(*p.chip, L"HealthState"));
        // Zero stands for a chip that reports no status. The two series below search the whole
        // array, so they can be 1 even when the first value is something else.
        status.Add(labels, operational.empty() ? 0 : operational.front());
        degraded.Add(labels, Contains(operational, 3) ? 1 : 0);
        predicted.Add(labels, Contains(operational, 5) ? 1 : 0);
        cores_total.Add(labels, p.cores.empty() ? 1 : static_cast<double>(p.cores.size()));
        // A processor that lacks the property counts as one enabled core, while a chip with no
        // processor counts none.
        cores_enabled.Add(labels, p.processor ? Number(*p.processor, L"NumberOfEnabledCores", 1) : 0);
        double enabled_threads = 0;
        for (const Instance* thread : p.threads)
            enabled_threads += Number(*thread, L"EnabledState") == 2 ? 1 : 0;
        threads_total.Add(labels, p.threads.empty() ? 1 : static_cast<double>(p.threads.size()));
        // Without thread records a package with a processor counts one enabled thread and a
        // package with no processor counts none, although the total above is 1 in both cases.
        threads_enabled.Add(labels, p.threads.empty() ? (p.processor ? 1 : 0) : enabled_threads);
        // The clocks have no series when there is no processor, so a missing processor does not
        // look like a clock of zero. The factor converts megahertz to hertz: 2400 becomes 2.4e9.
        if (p.processor) {
            max_clock.Add(labels, Number(*p.processor, L"MaxClockSpeed") * 1e6);
            current_clock.Add(labels, Number(*p.processor, L"CurrentClockSpeed") * 1e6);
        }
        bool is_bootstrap = false;
        for (const Instance* core : p.cores) {
            std::optional<CimValue> value = Value(*core, L"Bootstrap");
            bool flag = false;
            // A missing, null or unconvertible flag counts as false, so one core that clearly
            // reports true is needed.
            if (value && value->AsBool(&flag) && flag) is_bootstrap = true;
        }
        bootstrap.Add(labels, is_bootstrap ? 1 : 0);
        // Writes one pair of series per level and type that the cache links produced; a package
        // without caches gets none.
        for (const auto& [key, totals] : p.caches) {
            Labels cache_labels = labels;
            cache_labels.emplace_back("level", key.first);
            cache_labels.emplace_back("type", key.second);
            cache_bytes.Add(cache_labels, totals.first);
            cache_count.Add(std::move(cache_labels), totals.second);
        }
    }

    MetricFamily& collection = exposition->Family(
        "zrwmi_processor_collection_status", MetricType::kGauge,
        "Aggregate status of all processor packages: the collection's first GroupOperationalStatus value "
        "(2 OK, 3 degraded, 5 predicted to fail, 0 unknown)");
    // These series are labelled by the collection's own InstanceID, not by package. An empty or
    // missing status array is reported as 0.
    for (const Instance& instance : collections.instances) {
        const std::vector<double> group = Numbers(instance, L"GroupOperationalStatus");
        collection.Add({{"computer", zr::platform::WideToUtf8(instance.host->Server())},
                        {"instance_id", Text(instance, L"InstanceID")}},
                       group.empty() ? 0 : group.front());
    }
    // Counts chips, whether or not a processor was linked to them, and reports 0 when the
    // inventory is empty.
    exposition->Family("zrwmi_processor_packages", MetricType::kGauge, "Processor packages of the inventory")
        .Add({}, static_cast<double>(packages.size()));
    return WBEM_S_NO_ERROR;
}

}  // namespace zr::metrics
