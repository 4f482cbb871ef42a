// A small machine for the class tests: two packages with their locations, two logical
// processors of two cores with two threads each, one level 1 cache per core and one level 3 cache
// per package, the capabilities and the collection record. Every optional property is set.
#pragma once

#include <string>

#include "tests/provider/fake_inventory.h"

namespace zr::test {

// Fills a fake inventory and a collection list with records whose numbers, names and paths fit
// together, so that tests can predict instance counts and follow associations. FillFixture goes
// package by package, building the chip, its location and its processor, and nests threads in
// cores and cores in processors. FullPath puts the host and namespace in front of a relative path
// to form the ObjectPath of a record. The paths repeat the key values as text, so a changed key
// has to be changed in its path too.
inline std::wstring FullPath(std::wstring_view relative) {
    return L"\\\\HOST\\root\\ZRX:" + std::wstring(relative);
}

// A value for the date properties that no builder fills but a set bit puts.
inline constexpr const wchar_t* kDate = L"20240101000000.000000+000";

// Appends without clearing, so both lists should be empty beforehand: a second call would double
// the records and repeat their keys. Neither pointer is checked for null.
inline void FillFixture(FakeInventory* inventory, FakeCollectionList* collections) {
    using namespace zr::inventory;
    // All 32 bits are set, so a property that depends on its bit is put even where no line here
    // assigns it a value.
    constexpr std::uint32_t kEverything = 0xFFFFFFFF;
    for (int i = 1; i <= 2; ++i) {
        const std::wstring n = std::to_wstring(i);
        CProcessorChipRecord chip;
        chip.SetMask = kEverything;
        chip.Tag = L"Chip " + n;
        chip.Caption = L"Processor in slot " + n;
        chip.OperationalStatus = {2};
        chip.StatusDescriptions = {L"OK"};
        chip.HealthState = 5;
        chip.CanBeFRUed = true;
        // The ids 1 and 2 differ on purpose of pairing: the processor below copies the id of its
        // chip, which gives 2 chip and processor pairs. With equal ids each chip would pair with
        // both processors, giving 4.
        chip.ChipId = static_cast<std::uint8_t>(i);
        chip.InstallDate = chip.ManufactureDate = kDate;
        chip.ObjectPath =
            FullPath(L"ZR_ProcessorChip.CreationClassName=\"ZR_ProcessorChip\",Tag=\"Chip " + n + L"\"");
        inventory->chips.push_back(chip);

        CProcessorLocationRecord location;
        location.SetMask = kEverything;
        location.Name = L"Processor in slot " + n;
        location.PhysicalPosition = n;
        location.LocationInfoDesc = {4, 0};
        zr::inventory::AssignTexts(&location.LocationInformation, {L"0", n});
        location.ObjectPath = FullPath(L"ZR_ProcessorLocation.Name=\"Processor in slot " + n +
                                       L"\",PhysicalPosition=\"" + n + L"\"");
        inventory->locations.push_back(location);

        CProcessorRecord processor;
        processor.SetMask = kEverything;
        processor.DeviceID = L"Proc " + n;
        processor.ChipId = chip.ChipId;
        processor.CurrentClockSpeed = 2400;
        processor.Characteristics = {4, 128};
        processor.InstallDate = kDate;
        // The SystemName in this path equals the name that the FixedComputerName of the class
        // tests returns.
        processor.ObjectPath =
            FullPath(L"ZR_Processor.CreationClassName=\"ZR_Processor\",DeviceID=\"Proc " + n +
                     L"\",SystemCreationClassName=\"ZR_WinComputerSystem\",SystemName=\"host.example\"");
        for (int c = 1; c <= 2; ++c) {
            // Core numbers run on across processors: processor 2, core 1 gives (2 - 1) * 2 + 1 =
            // 3. The InstanceIDs 001 to 004 are therefore unique in the whole inventory.
            const std::wstring core_number = std::to_wstring((i - 1) * 2 + c);
            CProcessorCoreRecord core;
            core.SetMask = kEverything;
            core.InstanceID = L"ZRX:ZR_ProcessorCore:00" + core_number;
            core.InstallDate = core.TimeOfLastStateChange = kDate;
            core.ObjectPath = FullPath(L"ZR_ProcessorCore.InstanceID=\"" + core.InstanceID + L"\"");
            for (int t = 1; t <= 2; ++t) {
                CHardwareThreadRecord thread;
                thread.SetMask = kEverything;
                // The core number followed by the thread number, so thread 2 of core 3 ends in
                // 032. This stays unique and three digits long while both numbers have one digit.
                thread.InstanceID = L"ZRX:ZR_HardwareThread:0" + core_number + std::to_wstring(t);
                thread.InstallDate = thread.TimeOfLastStateChange = kDate;
                thread.ObjectPath = FullPath(L"ZR_HardwareThread.InstanceID=\"" + thread.InstanceID + L"\"");
                core.Threads.push_back(thread);
            }
            CProcessorCacheRecord cache;
            cache.SetMask = kEverything;
            // Uses the core number within the processor, not the running one; the processor number
            // in front keeps the DeviceID unique.
            cache.DeviceID = L"Proc " + n + L", Core " + std::to_wstring(c) + L", Level 1 Data Cache";
            cache.NumberOfBlocks = 32768;
            // With blocks of one byte, the block count is the cache size in bytes.
            cache.BlockSize = 1;
            cache.ObjectPath = FullPath(
                L"ZR_ProcessorCacheMemory.CreationClassName=\"ZR_ProcessorCacheMemory\",DeviceID=\"" +
                cache.DeviceID + L"\",SystemCreationClassName=\"ZR_WinComputerSystem\",SystemName=\"host\"");
            core.Caches.push_back(cache);
            // push_back copies the record, so the core goes in only after its threads and its
            // cache are attached; later changes to `core` would not reach the processor.
            processor.Cores.push_back(core);
        }
        // Attached to the processor itself and named without a core. Together with the 4 caches in
        // the cores, the two of these make 6.
        CProcessorCacheRecord shared;
        shared.SetMask = kEverything;
        shared.DeviceID = L"Proc " + n + L", Level 3 Unified Cache";
        shared.ObjectPath = FullPath(
            L"ZR_ProcessorCacheMemory.CreationClassName=\"ZR_ProcessorCacheMemory\",DeviceID=\"" +
            shared.DeviceID + L"\",SystemCreationClassName=\"ZR_WinComputerSystem\",SystemName=\"host\"");
        processor.Caches.push_back(shared);
        inventory->processors.push_back(processor);
    }
    CProcessorCapabilitiesRecord capabilities;
    capabilities.SetMask = kEverything;
    capabilities.InstanceID = L"ZRX:ZR_ProcessorCapabilities:001";
    capabilities.RequestedStatesSupported = {};
    capabilities.ObjectPath =
        FullPath(L"ZR_ProcessorCapabilities.InstanceID=\"" + capabilities.InstanceID + L"\"");
    inventory->capabilities.push_back(capabilities);

    // Kept in a list of its own, apart from the inventory, and given neither a SetMask nor an
    // ObjectPath here.
    CProcessorCollectionRecord collection;
    collection.InstanceID = L"ZRX:ZR_ProcessorCollection:000";
    collection.ElementName = L"ZR_ProcessorCollection";
    collection.GroupOperationalStatus = {2};
    collection.GroupStatusDescriptions = {L"Aggregate Processor Package status OK"};
    collections->records.push_back(collection);
}

}  // namespace zr::test
