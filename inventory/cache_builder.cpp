#include "inventory/cache_builder.h"

#include <string>

#include "inventory/display_text.h"
#include "platform/text.h"
#include "wmi/record_paths.h"

namespace zr::inventory {
namespace {

using namespace std::string_view_literals;
using zr::cpuid::CacheDescriptor;

std::wstring CacheName(const CacheDescriptor& d) {
    const unsigned id = d.CacheType == 2   ? text_id::kInstructionCache
                        : d.CacheType == 3 ? text_id::kDataCache
                                           : text_id::kUnifiedCache;
    return FormatDisplayText(id, static_cast<int>(d.Level));
}

// CIM cache level codes: 3 primary, 4 secondary, 5 tertiary, 0 unknown.
std::uint16_t CimLevel(std::uint16_t level) {
    return level == 0 ? 0 : static_cast<std::uint16_t>(level + 2);
}

// What one descriptor gives in one call: how many records, and whether it is the shared level 2
// cache after which the call gives no more.
struct Yield {
    std::size_t records = 0;
    bool shared_level2 = false;
};

Yield YieldOf(const CacheDescriptor& d, std::optional<int> core_number, const CacheLayout& layout) {
    if (d.Level > 3) return {};
    if (!core_number) return {d.Level == 3 ? 1u : 0u, false};
    if (d.Level == 3) return {};
    if (d.Level == 2 && layout.ThreadsPerCore > 1) {
        // A level 2 cache shared by the threads of a core is listed once per sharing group, all
        // held by core 1.
        if (*core_number != 1) return {};
        const unsigned sharers = d.SharedBy;
        return {sharers == 0 ? 0u : std::size_t{sharers} * (layout.CoresPerPackage / sharers), true};
    }
    return {1, false};
}

// A record of the descriptor with its name, its DeviceID given in pieces, status and path; false
// when the path cannot be formed.
bool Append(const CProcessorRecord& processor, const CacheDescriptor& d, const RecordText& name,
            std::initializer_list<std::wstring_view> device_id, RecordList<CProcessorCacheRecord>* target,
            std::size_t* key_at) {
    namespace f = cache_flags;
    // Built where it is kept; a record without its path leaves again.
    CProcessorCacheRecord& r = target->emplace_back();
    r.Associativity = d.Associativity;
    r.CacheType = d.CacheType;
    r.LineSize = d.LineSize;
    r.ReadPolicy = d.ReadPolicy;
    r.WritePolicy = d.WritePolicy;
    r.Level = CimLevel(d.Level);
    r.BlockSize = 1;
    r.NumberOfBlocks = static_cast<std::uint64_t>(d.SizeKB) * 1024u;
    r.Caption = name;
    r.Description = r.Caption;
    r.ElementName = r.Caption;
    KeyText device_id_text;
    JoinKey(device_id, &device_id_text);
    TakeStatus(processor, &r);
    r.SetMask = f::kAssociativity | f::kCacheType | f::kLineSize | f::kReadPolicy | f::kWritePolicy |
                f::kLevel | f::kBlockSize | f::kNumberOfBlocks | f::kCaption | f::kDescription |
                f::kElementName | f::kOperationalStatus | f::kStatusDescriptions | f::kHealthState;
    zr::wmi::PathText path;
    zr::wmi::SystemDevicePath(L"ZR_ProcessorCacheMemory"sv, device_id_text.view(), &path);
    r.ObjectPath = path.view();
    if (r.ObjectPath.empty()) {
        target->pop_back();
        return false;
    }
    // The key is kept where the path holds it.
    r.DeviceID = r.ObjectPath.PartOr(path.view(), device_id_text.view(), key_at);
    return true;
}

}  // namespace

CachePlan::CachePlan(const std::vector<CacheDescriptor>& descriptors, const CacheLayout& layout)
    : descriptors_(descriptors), layout_(layout) {
    names_.reserve(descriptors.size());
    kept_names_.reserve(descriptors.size());
    for (const CacheDescriptor& d : descriptors) {
        // A descriptor that gives no record has no name.
        names_.push_back(d.Level > 3 ? std::wstring() : CacheName(d));
        kept_names_.emplace_back(names_.back());
    }
    const std::pair<Call*, std::optional<int>> calls[] = {
        {&package_, std::nullopt}, {&first_core_, 1}, {&other_core_, 2}};
    for (const auto& [call, core_number] : calls) {
        for (std::size_t i = 0; i < descriptors.size(); ++i) {
            const Yield yield = YieldOf(descriptors[i], core_number, layout);
            if (yield.records != 0) call->entries.push_back({i, yield.records, yield.shared_level2});
            call->records += yield.records;
            if (yield.shared_level2) break;
        }
    }
}

bool BuildCaches(const CProcessorRecord& processor, int processor_number, std::optional<int> core_number,
                 RecordList<CProcessorCacheRecord>* target, const std::vector<CacheDescriptor>& descriptors,
                 const CacheLayout& layout) {
    std::size_t key_at = 0;
    return BuildCaches(processor, processor_number, core_number, target, CachePlan(descriptors, layout),
                       &key_at);
}

bool BuildCaches(const CProcessorRecord& processor, int processor_number, std::optional<int> core_number,
                 RecordList<CProcessorCacheRecord>* target, const CachePlan& plan, std::size_t* key_at) {
    target->clear();
    const CachePlan::Call& call = plan.For(core_number);
    if (call.records == 0) return true;
    target->reserve(call.records);

    // "Proc %d, " starts every key; "Proc %d, Core %d, " every key of a core's own cache.
    const zr::platform::DecimalText processor_text = NumberText(processor_number);
    KeyText processor_prefix;
    const std::wstring_view proc = JoinKey({L"Proc "sv, processor_text, L", "sv}, &processor_prefix);
    KeyText core_prefix;
    const std::wstring_view proc_core =
        core_number ? JoinKey({proc, L"Core "sv, NumberText(*core_number), L", "sv}, &core_prefix)
                    : std::wstring_view();

    for (const CachePlan::Entry& entry : call.entries) {
        const CacheDescriptor& d = plan.Descriptor(entry.descriptor);
        const std::wstring_view name = plan.Name(entry.descriptor);
        const RecordText& kept_name = plan.KeptName(entry.descriptor);
        if (!core_number) {
            // "Proc %d, %s"
            if (!Append(processor, d, kept_name, {proc, name}, target, key_at)) return false;
        } else if (entry.shared_level2) {
            const unsigned sharers = d.SharedBy;
            const unsigned per_group = plan.Layout().CoresPerPackage / sharers;
            int running_core = 1;
            for (unsigned k = 1; k <= sharers; ++k) {
                const zr::platform::DecimalText sharing_group(k);
                for (unsigned j = 1; j <= per_group; ++j) {
                    // "Proc %d, %s" with the name, then k, "Core %d " with n and its trailing blank.
                    if (!Append(processor, d, kept_name,
                                {proc, name, L" "sv, sharing_group, L" Core "sv, NumberText(running_core),
                                 L" "sv},
                                target, key_at)) {
                        return false;
                    }
                    ++running_core;
                }
            }
        } else {
            // "Proc %d, Core %d, %s"
            if (!Append(processor, d, kept_name, {proc_core, name}, target, key_at)) return false;
        }
    }
    return true;
}

}  // namespace zr::inventory
