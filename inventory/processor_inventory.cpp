/*
 * Rebuilds the lists of chips, locations, processors and capabilities from the processor entries,
 * the OEM records and the log of failed packages. Refresh decides whether a rebuild is due and
 * turns its outcome into a generation, which HasChanged compares with the one a caller holds. A
 * rebuild discards the old records before it reads the sources, so the caller must hold the mutex
 * and have dropped its references to them.
 */
#include "inventory/processor_inventory.h"

#include "inventory/capabilities_builder.h"
#include "inventory/change_counter.h"
#include "inventory/chip_builder.h"
#include "inventory/processor_builder.h"
#include "inventory/rebuild_context.h"
#include "smbios/package_position.h"

namespace zr::inventory {

// own_sources_ is declared before sources_, so it is already set when its raw pointer is taken
// here; swapping the two members would break this.
CProcessorInventory::CProcessorInventory(zr::smbios::CSmbiosTable& table)
    : own_sources_(std::make_unique<CTableInventorySources>(table)), sources_(own_sources_.get()) {
    mutex_.SetName(L"ZR_CPU_Access");
}

CProcessorInventory::CProcessorInventory(InventorySources* sources) : sources_(sources) {
    mutex_.SetName(L"ZR_CPU_Access");
}

void CProcessorInventory::Lock() {
    mutex_.Lock();
}

void CProcessorInventory::Unlock() {
    mutex_.Unlock();
}

std::uint32_t CProcessorInventory::Refresh() {
    if (NeedsRebuild(is_built_, &last_event_count_)) {
        generation_ = NextGeneration(generation_);
        if (!Rebuild()) generation_ = 0;
    }
    return generation_;
}

// A caller that holds 5 gets 0 and true when a rebuild fails, then false for as long as the
// generation stays 0.
bool CProcessorInventory::HasChanged(std::uint32_t& held) {
    const std::uint32_t current = Refresh();
    if (current == held) return false;
    held = current;
    return true;
}

void CProcessorInventory::GatherCounts() {
    std::uint16_t threads = 0;
    for (const zr::smbios::SmbiosProcessorEntry& entry : entries_) {
        if ((entry.Byte(zr::smbios::kProcStatus) & zr::smbios::kStatusPopulated) == 0) continue;
        // The last populated structure that reports a count wins; 0 means "not reported" (or a
        // structure too short to hold the field).
        if (const std::uint16_t cores = entry.CoreCount(); cores != 0) cores_per_package_ = cores;
        if (const std::uint16_t count = entry.ThreadCount(); count != 0) threads = count;
    }
    thread_count_ = threads;
    // Whole division: 16 threads on 8 cores give 2, while 24 threads on 16 cores give 1. Without a
    // core count the result is 0, which avoids dividing by zero.
    threads_per_core_ =
        cores_per_package_ == 0 ? 0 : static_cast<std::uint16_t>(threads / cores_per_package_);
}

bool CProcessorInventory::Rebuild() {
    threads_per_core_ = 0;
    cores_per_package_ = 0;
    thread_count_ = 0;

    entries_.clear();
    arena_.Release();
    // Must be in force before the lists restart, since they and the records' texts take their
    // memory from the arena current on this thread.
    const RecordArenaScope arena_scope(arena_);
    chips_.Restart();
    locations_.Restart();
    processors_.Restart();
    capabilities_.Restart();

    if (sources_->LoadProcessorEntries(&entries_)) {
        GatherCounts();
    } else {
        entries_.clear();
    }

    zr::inventory::FailedPackageSet failed;
    // A log that cannot be asked reports no failing package.
    static_cast<void>(sources_->QueryFailedPackages(&failed));

    architecture_ = L"x64";

    CProcessorCapabilitiesRecord capabilities;
    BuildCapabilities(architecture_, cores_per_package_, thread_count_, &capabilities);
    // Returns with the four lists empty, and Refresh then reports generation 0.
    if (capabilities.ObjectPath.empty()) return false;
    capabilities_->push_back(std::move(capabilities));

    RebuildContext context;
    context.architecture = architecture_;
    context.cores_per_package = cores_per_package_;
    context.threads_per_core = threads_per_core_;
    context.has_capabilities = true;
    chips_->reserve(entries_.size());
    locations_->reserve(entries_.size());
    processors_->reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const zr::smbios::SmbiosProcessorEntry& entry = entries_[i];
        if (entry.Byte(zr::smbios::kProcType) != zr::smbios::kTypeCentralProcessor ||
            (entry.Byte(zr::smbios::kProcStatus) & zr::smbios::kStatusPopulated) == 0) {
            continue;
        }
        zr::smbios::OemProcessorRecord oem_record;
        const zr::smbios::OemProcessorRecord* oem =
            sources_->FindOemProcessorRecord(entry.Handle(), &oem_record) ? &oem_record : nullptr;
        // The index counts skipped entries too: with entries 0 and 2 populated and 1 empty, the
        // processor numbers are 1 and 3.
        const PackageInput package{i, entry, oem, zr::smbios::LocatePackage(i, entry, oem)};

        CProcessorChipRecord chip;
        CProcessorLocationRecord location;
        // A package whose paths cannot be formed is still listed, as the table shows it.
        static_cast<void>(BuildChip(context, package, &failed, &chip, &location));
        chips_->push_back(std::move(chip));
        locations_->push_back(std::move(location));

        CProcessorRecord processor;
        // There can be fewer processors than chips, so an index into one list does not fit the
        // other; ChipId pairs them. Chips and locations do share their index.
        if (BuildProcessor(context, package, chips_->back(), &processor)) {
            processors_->push_back(std::move(processor));
        }
    }
    is_built_ = true;
    return true;
}

}  // namespace zr::inventory
