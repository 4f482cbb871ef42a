#include "inventory/cache_builder.h"

#include <string>

#include "inventory/display_text.h"
#include "platform/text.h"
#include "wmi/record_paths.h"

namespace zr::inventory {
namespace {

using zr::cpuid::CacheDescriptor;
using zr::platform::FormatW;

std::wstring CacheName(const CacheDescriptor& d) {
    const unsigned id = d.CacheType == 2   ? text_id::kInstructionCache
                        : d.CacheType == 3 ? text_id::kDataCache
                                           : text_id::kUnifiedCache;
    return FormatW(DisplayText(id).c_str(), static_cast<int>(d.Level));
}

// CIM cache level codes: 3 primary, 4 secondary, 5 tertiary, 0 unknown.
std::uint16_t CimLevel(std::uint16_t level) {
    return level == 0 ? 0 : static_cast<std::uint16_t>(level + 2);
}

CProcessorCacheRecord Prepare(const CacheDescriptor& d, const std::wstring& name) {
    namespace f = cache_flags;
    CProcessorCacheRecord r;
    r.Associativity = d.Associativity;
    r.CacheType = d.CacheType;
    r.LineSize = d.LineSize;
    r.ReadPolicy = d.ReadPolicy;
    r.WritePolicy = d.WritePolicy;
    r.Level = CimLevel(d.Level);
    r.BlockSize = 1;
    r.NumberOfBlocks = static_cast<std::uint64_t>(d.SizeKB) * 1024u;
    r.Caption = name;
    r.Description = name;
    r.ElementName = name;
    r.SetMask = f::kAssociativity | f::kCacheType | f::kLineSize | f::kReadPolicy | f::kWritePolicy |
                f::kLevel | f::kBlockSize | f::kNumberOfBlocks | f::kCaption | f::kDescription |
                f::kElementName;
    return r;
}

// Status and path; false when the path cannot be formed.
bool Finish(const CProcessorRecord& processor, CProcessorCacheRecord* r) {
    namespace f = cache_flags;
    r->OperationalStatus = processor.OperationalStatus;
    r->StatusDescriptions = processor.StatusDescriptions;
    r->HealthState = processor.HealthState;
    r->SetMask |= f::kOperationalStatus | f::kStatusDescriptions | f::kHealthState;
    r->ObjectPath = zr::wmi::SystemDevicePath(L"ZR_ProcessorCacheMemory", r->DeviceID);
    return !r->ObjectPath.empty();
}

}  // namespace

bool BuildCaches(const CProcessorRecord& processor, int processor_number, std::optional<int> core_number,
                 std::vector<CProcessorCacheRecord>* target, const std::vector<CacheDescriptor>& descriptors,
                 const CacheLayout& layout) {
    target->clear();
    bool shared_level2 = false;
    for (const CacheDescriptor& d : descriptors) {
        if (shared_level2) break;
        if (d.Level > 3) continue;
        const std::wstring name = CacheName(d);
        CProcessorCacheRecord record = Prepare(d, name);
        const std::wstring prefix = FormatW(L"Proc %d, %s", processor_number, name.c_str());

        if (!core_number) {
            if (d.Level != 3) continue;
            record.DeviceID = prefix;
        } else if (d.Level == 3) {
            continue;
        } else if (d.Level == 2 && layout.ThreadsPerCore > 1) {
            // A level 2 cache shared by the threads of a core is listed once per sharing group,
            // all held by core 1.
            if (*core_number != 1) continue;
            shared_level2 = true;
            const unsigned sharers = d.SharedBy;
            int running_core = 1;
            for (unsigned k = 1; k <= sharers; ++k) {
                for (unsigned j = 1; j <= layout.CoresPerPackage / sharers; ++j) {
                    CProcessorCacheRecord copy = record;
                    copy.DeviceID =
                        prefix + L" " + std::to_wstring(k) + L" " + FormatW(L"Core %d ", running_core);
                    ++running_core;
                    if (!Finish(processor, &copy)) return false;
                    target->push_back(std::move(copy));
                }
            }
            continue;
        } else {
            record.DeviceID = FormatW(L"Proc %d, Core %d, %s", processor_number, *core_number, name.c_str());
        }
        if (!Finish(processor, &record)) return false;
        target->push_back(std::move(record));
    }
    return true;
}

}  // namespace zr::inventory
