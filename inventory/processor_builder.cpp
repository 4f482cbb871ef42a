/*
 * Builds the processor record of a package together with the tree below it: cores, their hardware
 * threads, and the caches at package and core level. BuildProcessor copies identity and status
 * from the finished chip record, then calls BuildCore for each core, which calls BuildThread for
 * each thread. Children copy status, description and characteristics from the processor, so those
 * fields must be filled before the first core is built. The rebuild context is shared by all of
 * these calls and supplies the core and thread instance numbers, the cache plan and the remembered
 * key positions.
 */
#include "inventory/processor_builder.h"

#include "inventory/cache_builder.h"
#include "inventory/display_text.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "wmi/record_paths.h"

namespace zr::inventory {
namespace {

using namespace std::string_view_literals;
using zr::platform::DecimalText;
using zr::smbios::SmbiosProcessorEntry;

// CIM CPUStatus from the SMBIOS processor status: idle counts as enabled, the rest as other.
std::uint16_t CpuStatus(std::uint8_t status_byte) {
    // Only the low three bits are looked at: 0x41 and 0x44 both give 1, 0x42 gives 2, and 0x40
    // gives 7.
    switch (status_byte & 0x7) {
        case 1:
        case 4:
            return 1;
        case 2:
            return 2;
        case 3:
            return 3;
        default:
            return 7;
    }
}

void SetArchitecture(CProcessorRecord* processor) {
    namespace f = processor_flags;
    // The native call reports the machine's 64-bit architecture even to a 32-bit process running
    // under WOW64, where GetSystemInfo would report the emulated one.
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_INTEL:
            processor->AddressWidth = 32;
            processor->DataWidth = 32;
            processor->Characteristics = {3};
            processor->SetMask |= f::kAddressWidth | f::kDataWidth;
            break;
        case PROCESSOR_ARCHITECTURE_IA64:
            processor->AddressWidth = 64;
            processor->DataWidth = 64;
            processor->Characteristics = {2};
            processor->SetMask |= f::kAddressWidth | f::kDataWidth;
            break;
        case PROCESSOR_ARCHITECTURE_AMD64:
            processor->AddressWidth = 64;
            processor->DataWidth = 64;
            processor->Characteristics = {3, 2};
            processor->SetMask |= f::kAddressWidth | f::kDataWidth;
            break;
        default:
            // For any other architecture the two widths keep their values and their mask bits stay
            // unset, while the empty characteristics list is still marked as set below.
            processor->Characteristics.clear();
            break;
    }
    processor->SetMask |= f::kCharacteristics;
}

// "%s (%s)": the processor's description and a core's or thread's name, which is kept as a part
// of it.
inline void DescribeWithName(const CProcessorRecord& processor, std::wstring_view name,
                             RecordText* description, RecordText* caption) {
    // The caption's start is computed from this separator's length: after a description of 40
    // characters the name begins at 42. Text added before the name must be counted there too.
    constexpr std::wstring_view kOpen = L" ("sv;
    description->AssignConcat({processor.Description, kOpen, name, L")"sv});
    *caption = description->Part(processor.Description.size() + kOpen.size(), name.size());
}

// A thread of the core whose name ("Processor %d - Core %d") is given.
bool BuildThread(RebuildContext& context, std::wstring_view core_name, int thread_number,
                 const CProcessorRecord& processor, CHardwareThreadRecord* thread) {
    namespace f = thread_flags;
    // "Processor %d - Core %d - Thread %d"
    KeyText name;
    // For the second core of the first package this gives "Processor 1 - Core 2 - Thread 1" for
    // its first thread.
    JoinKey({core_name, L" - Thread "sv, NumberText(thread_number)}, &name);
    DescribeWithName(processor, name.view(), &thread->Description, &thread->Caption);
    thread->ElementName = thread->Caption;
    thread->Name = thread->Caption;
    // "ZRX:ZR_HardwareThread:%03d"
    KeyText instance_id;
    // The number comes from the context and not from thread_number, which starts again at 1 in
    // every core. It is padded to three digits, so 7 becomes 007, and it is used up even if the
    // thread is dropped.
    JoinKey({L"ZRX:ZR_HardwareThread:"sv, DecimalText(context.NextThreadInstance(), 3)}, &instance_id);
    TakeStatus(processor, thread);
    thread->EnabledState = 2;
    thread->SetMask |= f::kCaption | f::kElementName | f::kName | f::kDescription | f::kHealthState |
                       f::kOperationalStatus | f::kStatusDescriptions | f::kEnabledState;

    zr::wmi::PathText path;
    zr::wmi::InstancePath(L"ZR_HardwareThread"sv, instance_id.view(), &path);
    // The path must be stored before InstanceID is set, because the ID is taken as a part of that
    // stored text. Threads and cores each remember their own key position, since their class names
    // differ in length and the key starts at a different place.
    thread->ObjectPath = path.view();
    // The key is kept where the path holds it.
    thread->InstanceID = thread->ObjectPath.PartOr(path.view(), instance_id.view(), &context.thread_key_at);
    return !thread->ObjectPath.empty();
}

}  // namespace

bool BuildProcessor(RebuildContext& context, const PackageInput& package, const CProcessorChipRecord& chip,
                    CProcessorRecord* processor) {
    namespace f = processor_flags;
    using namespace zr::smbios;  // the type 4 offsets
    // Stops before the record is changed or an instance number is drawn.
    if (!context.has_capabilities) return false;
    const SmbiosProcessorEntry& entry = package.entry;
    // The package index counts from 0 and the number shown from 1, so index 0 becomes "Proc 1".
    const int processor_number = static_cast<int>(package.index + 1);

    processor->ChipId = chip.ChipId;
    // Taken from the entry's own status byte, so a failure found in the log changes the health
    // fields below but not this value.
    processor->CPUStatus = CpuStatus(entry.Byte(kProcStatus));
    processor->SetMask |= f::kCPUStatus;
    SetArchitecture(processor);

    processor->Family = entry.Byte(kProcFamily);
    processor->Caption = chip.Caption;
    processor->ElementName = chip.Caption;
    processor->Name = chip.Caption;
    processor->Description = chip.Description;
    processor->CurrentClockSpeed = entry.Word(kProcCurrentSpeed);
    processor->MaxClockSpeed = entry.Word(kProcMaxSpeed);
    processor->ExternalBusClockSpeed = entry.Word(kProcExternalClock);
    // Status is copied from the chip and not decoded again, so that a predicted failure which
    // BuildChip took from the log also reaches the processor and, through TakeStatus, its cores
    // and threads. BuildChip therefore has to run first.
    processor->OperationalStatus = chip.OperationalStatus;
    processor->StatusDescriptions = chip.StatusDescriptions;
    processor->HealthState = chip.HealthState;
    // "Proc %d"
    KeyText device_id_text;
    // device_id is a view that is used again for the object path, so its buffer has to stay in
    // scope until then.
    const std::wstring_view device_id = JoinKey({L"Proc "sv, NumberText(processor_number)}, &device_id_text);
    processor->DeviceID = device_id;
    processor->EnabledState = 2;
    processor->SetMask |= f::kFamily | f::kCaption | f::kElementName | f::kName | f::kDescription |
                          f::kCurrentClockSpeed | f::kMaxClockSpeed | f::kExternalBusClockSpeed |
                          f::kOperationalStatus | f::kStatusDescriptions | f::kHealthState | f::kEnabledState;

    // A package with one core and one thread gets no core or thread records. One core with two
    // threads still gets a core record to hold them.
    if (context.cores_per_package > 1 || context.threads_per_core > 1) {
        processor->Cores.reserve(context.cores_per_package);
        int core_number = 1;
        // n counts attempts and core_number counts kept cores. If the second of four attempts
        // fails, the third one is built as core 2 and the kept cores are numbered 1 to 3 without a
        // gap.
        for (unsigned n = 0; n < context.cores_per_package; ++n) {
            // Built where it is kept; a core that cannot be kept leaves again.
            if (BuildCore(context, package, core_number, *processor, &processor->Cores.emplace_back())) {
                ++core_number;
            } else {
                processor->Cores.pop_back();
            }
        }
        // This is the count in the SMBIOS entry, which need not equal the number of core records
        // kept above.
        processor->NumberOfEnabledCores = entry.CoreEnabled();
    } else {
        processor->NumberOfEnabledCores = 1;
    }
    // A cache without its path is left out; the processor keeps the caches that have one.
    static_cast<void>(BuildCaches(*processor, processor_number, std::nullopt, &processor->Caches,
                                  context.CachesPlan(), &context.cache_key_at));
    processor->SetMask |= f::kNumberOfEnabledCores;

    zr::wmi::PathText path;
    zr::wmi::SystemDevicePath(L"ZR_Processor"sv, device_id, &path);
    processor->ObjectPath = path.view();
    return !processor->ObjectPath.empty();
}

// Expects a processor whose description, status and characteristics are already filled; its object
// path is not needed yet. On false the caller removes the core, along with the threads and caches
// built into it.
bool BuildCore(RebuildContext& context, const PackageInput& package, int core_number,
               const CProcessorRecord& processor, CProcessorCoreRecord* core) {
    namespace f = core_flags;
    const int processor_number = static_cast<int>(package.index + 1);
    // The core's name; its threads' names start with it.
    KeyText core_name;
    // "Processor %d - Core %d"
    JoinKey({L"Processor "sv, NumberText(processor_number), L" - Core "sv, NumberText(core_number)},
            &core_name);
    DescribeWithName(processor, core_name.view(), &core->Description, &core->Caption);
    core->ElementName = core->Caption;
    core->Name = core->Caption;
    core->SetMask |= f::kCaption | f::kElementName | f::kName;

    // Without an OEM record the bootstrap state is unknown, so the mask bit stays unset. With one,
    // only core 1 can be the bootstrap core; a failed first attempt leaves the number at 1 for the
    // next.
    if (package.oem != nullptr) {
        core->Bootstrap = core_number == 1 && package.oem->Bootstrap();
        core->SetMask |= f::kBootstrap;
    }

    core->EnabledState = processor.EnabledState;
    core->CoreEnabledState = 2;
    core->Characteristics = processor.Characteristics;
    // The number is used up even when the core cannot be kept.
    // "ZRX:ZR_ProcessorCore:%03d"
    KeyText instance_id;
    JoinKey({L"ZRX:ZR_ProcessorCore:"sv, DecimalText(context.NextCoreInstance(), 3)}, &instance_id);
    TakeStatus(processor, core);
    core->SetMask |= f::kEnabledState | f::kCoreEnabledState | f::kDescription | f::kCharacteristics |
                     f::kHealthState | f::kOperationalStatus | f::kStatusDescriptions;

    // As for the package: a core keeps the caches whose paths could be formed.
    static_cast<void>(BuildCaches(processor, processor_number, core_number, &core->Caches,
                                  context.CachesPlan(), &context.cache_key_at));

    // Each core that is built gets thread records, even with one thread per core: four such cores
    // hold one thread each.
    core->Threads.reserve(context.threads_per_core);
    int thread_number = 1;
    // Numbers advance only for kept threads, as with the cores in BuildProcessor.
    for (unsigned n = 0; n < context.threads_per_core; ++n) {
        if (BuildThread(context, core_name.view(), thread_number, processor, &core->Threads.emplace_back())) {
            ++thread_number;
        } else {
            core->Threads.pop_back();
        }
    }

    zr::wmi::PathText path;
    zr::wmi::InstancePath(L"ZR_ProcessorCore"sv, instance_id.view(), &path);
    core->ObjectPath = path.view();
    // As in BuildThread, the ID is cut from the path stored just before, so these two assignments
    // cannot change places.
    core->InstanceID = core->ObjectPath.PartOr(path.view(), instance_id.view(), &context.core_key_at);
    return !core->ObjectPath.empty();
}

}  // namespace zr::inventory
