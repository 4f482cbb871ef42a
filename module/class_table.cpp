/*
 * Keeps the fixed list of creatable classes and finds a class by its binary identifier.
 * Identifiers are stored as text, which registration writes to the registry as it stands, and
 * Clsid parses that text anew on each call. Registration, unregistration and lookup all work from
 * this one array, so a row added here reaches all three. The array is constant and lives as long
 * as the module is loaded, so spans and entry pointers into it need no release.
 */
#include "module/class_table.h"

namespace zr::module {

namespace {

// Each row fills ClassEntry by position, and all six fields are plain string pointers, so the
// compiler accepts two swapped strings without complaint. The names can't be derived from one
// another: CZRProcessorCollectionProv has the ProgID ZRWmiProc.ZRProcChipColl but serves
// ZR_ProcessorCollection. Unregistration removes the keys named by the current strings, so
// changing an identifier or ProgID leaves the keys of an earlier registration in place.
constexpr ClassEntry kClasses[] = {
    {L"CZRProcessorCollectionProv", L"{FD3FF2EA-99D3-45D6-8A42-E154A13CFFBA}", L"ZRWmiProc.ZRProcChipColl",
     L"ZRWmiProc.ZRProcChipColl.1", L"ZRProcessorCollectionProv Class", L"ZR_ProcessorCollection"},
    {L"CZRPhysicalMemberOfProcessorCollectionProv", L"{CB6A2955-847C-4C87-8C6C-10A304CF58FB}",
     L"ZRWmiProc.ZRPhysMemOfProcColl", L"ZRWmiProc.ZRPhysMemOfProcColl.1",
     L"ZRPhysicalMemberOfProcessorCollectionProv Class", L"ZR_PhysicalMemberOfProcessorCollection"},
    {L"CZRProcessorGroupHostedCollectionProv", L"{74445371-67C2-4853-B427-AF680CBC66BD}",
     L"ZRWmiProc.ZRProcGrpHostedColl", L"ZRWmiProc.ZRProcGrpHostedColl.1",
     L"ZRProcessorGroupHostedCollectionProv Class", L"ZR_ProcessorGroupHostedCollection"},
    {L"CZRProcessorProv", L"{A4BEED6F-9B3C-4f12-9A04-5F2237EAD7C7}", L"ZRWmiProc.ZRProcessor",
     L"ZRWmiProc.ZRProcessor.1", L"ZRProcessorProv Class", L"ZR_Processor"},
    {L"CZRProcessorCacheMemoryProv", L"{3BCD2A00-1C57-4A3A-9D0D-714D133A0F16}",
     L"ZRWmiProc.ZRProcessorCacheMemory", L"ZRWmiProc.ZRProcessorCacheMemory.1",
     L"ZRProcessorCacheMemoryProv Class", L"ZR_ProcessorCacheMemory"},
    {L"CZRAssociatedProcessorCacheMemoryProv", L"{5537D49C-7E95-4643-B68A-7DB5AAE37D3F}",
     L"ZRWmiProc.ZRAssocProcCacheMemory", L"ZRWmiProc.ZRAssocProcCacheMemory.1",
     L"ZRAssocProcCacheMemoryProv Class", L"ZR_AssociatedProcessorCacheMemory"},
    {L"CZRSystemProcessorProv", L"{9A23AAAF-BDA2-4880-B030-1C24D83226F4}", L"ZRWmiProc.ZRSystemProcessor",
     L"ZRWmiProc.ZRSystemProcessor.1", L"ZRSystemProcessorProv Class", L"ZR_SystemProcessor"},
    {L"CZRSystemPhysicalProcessorProv", L"{0F965EF1-4BD8-4d7f-A4BA-A6F2C1B6E8F6}",
     L"ZRWmiProc.ZRSystemPhysicalProcessor", L"ZRWmiProc.ZRSystemPhysicalProcessor.1",
     L"ZRSystemPhysicalProcessorProv Class", L"ZR_SystemPhysicalProcessor"},
    {L"CZRProcessorChipProv", L"{3B7148C3-7386-4967-911D-64BE1D41B3D0}", L"ZRWmiProc.ZRProcessorChip",
     L"ZRWmiProc.ZRProcessorChip.1", L"ZRProcessorChipProv Class", L"ZR_ProcessorChip"},
    {L"CZRRealizesProcessorProv", L"{5B8A35D7-C1B1-4D82-BFCC-0C059DA9B51D}", L"ZRWmiProc.ZRRealizesProc",
     L"ZRWmiProc.ZRRealizesProc.1", L"ZRRealizesProcessorProv Class", L"ZR_RealizesProcessor"},
    {L"CZRProcessorLocationProv", L"{A8EFE749-ACAB-4566-89F6-5754F80FCBE8}",
     L"ZRWmiProc.ZRProcessorLocationProv", L"ZRWmiProc.ZRProcessorLocationProv.1",
     L"ZRProcessorLocationProv Class", L"ZR_ProcessorLocation"},
    // The one versioned ProgID that is not the version-independent one with ".1".
    {L"CZRProcessorElementLocationProv", L"{BC0C449E-110A-4520-A464-69BE85988568}",
     L"ZRWmiProc.ZRProcessorElementLocationProv", L"ZRWmiProc.ZRProcessorElementLocationP.1",
     L"ZRProcessorElementLocationProv Class", L"ZR_ProcessorElementLocation"},
    {L"CZRProcessorCoreProv", L"{FB95735B-6F93-46b9-B96C-7FAE2AC88EFF}", L"ZRWmiProc.ZRProcessorCore",
     L"ZRWmiProc.ZRProcessorCore.1", L"ZRProcessorCoreProv Class", L"ZR_ProcessorCore"},
    {L"CZRHardwareThreadProv", L"{61A12496-AE09-4f73-A745-5A1A540EEA26}", L"ZRWmiProc.ZRHardwareThread",
     L"ZRWmiProc.ZRHardwareThread.1", L"ZRHardwareThreadProv Class", L"ZR_HardwareThread"},
    {L"CZRProcessorCapabilitiesProv", L"{08CD7571-3585-4508-83D4-679A13A2BC73}",
     L"ZRWmiProc.ZRProcessorCapabilities", L"ZRWmiProc.ZRProcessorCapabilities.1",
     L"ZRProcessorCapabilitiesProv Class", L"ZR_ProcessorCapabilities"},
    {L"CZRProcessorCoreComponentProv", L"{B03324B9-9011-4bba-917D-887669AF227E}",
     L"ZRWmiProc.ZRProcessorCoreComponent", L"ZRWmiProc.ZRProcessorCoreComponent.1",
     L"ZRProcessorCoreComponentProv Class", L"ZR_ProcessorCoreComponent"},
    {L"CZRHWThreadComponentProv", L"{2F650814-E077-4fc8-97D6-9E4C91402D66}", L"ZRWmiProc.ZRHWThreadComponent",
     L"ZRWmiProc.ZRHWThreadComponent.1", L"ZRHWThreadComponentProv Class", L"ZR_HWThreadComponent"},
    {L"CZRProcessorElementCapabilitiesProv", L"{A1C65ED8-9419-470a-93EC-7B99A9E2BD6C}",
     L"ZRWmiProc.ZRProcElementCapabilities", L"ZRWmiProc.ZRProcElementCapabilities.1",
     L"ZRProcElementCapabilitiesProv Class", L"ZR_ProcessorElementCapabilities"},
};

}  // namespace

// The parse result is discarded, so a mistyped identifier in a new row is not reported here.
CLSID ClassEntry::Clsid() const {
    CLSID id{};
    // The table's identifiers are literals that parse.
    (void)zr::com::ParseGuid(clsid, &id);
    return id;
}

// The span carries the array's length, so callers that loop over it follow the table as it grows.
std::span<const ClassEntry> ClassTable() {
    return kClasses;
}

// Compares parsed values rather than text, so the mixed case of identifiers such as 4f12 and 4F12
// makes no difference. An unknown identifier costs a parse of every row.
const ClassEntry* FindClassEntry(const CLSID& clsid) {
    // The loop variable must stay a reference: the returned address has to point into the table,
    // not at a copy that ends with the iteration.
    for (const ClassEntry& entry : kClasses) {
        if (entry.Clsid() == clsid) return &entry;
    }
    return nullptr;
}

}  // namespace zr::module
