/*
 * Turns one SMBIOS processor entry into a chip record and a location record for the same package.
 * Texts and numbers come from the entry, the slot and socket from the package's position, and both
 * records share one description and one name. Health is first derived from the entry's status
 * byte; a matching key in the failed set then overrides it and is used up, so the set is state
 * that successive calls share and their order matters. Object paths come last because they are
 * made from the finished tag, name and position.
 */
#include "inventory/chip_builder.h"

#include <cstdint>
#include <string>

#include "inventory/display_text.h"
#include "inventory/family_names.h"
#include "platform/text.h"
#include "wmi/record_paths.h"

namespace zr::inventory {
namespace {

using namespace std::string_view_literals;
using zr::platform::FormatW;
using zr::smbios::SmbiosProcessorEntry;

// Speeds from 1000 MHz up are given in GHz and lower ones in MHz: 3200 is divided down to 3.2 for
// the GHz text, while 999 gives 0.999, which is below 1, and so keeps its MHz value.
std::wstring SpeedText(std::uint16_t current_mhz) {
    const float mhz = static_cast<float>(current_mhz);
    const float ghz = mhz / 1000.0f;
    if (ghz < 1.0f) return zr::platform::FormatFloatAsStream(mhz) + L" " + DisplayText(text_id::kMHz);
    return zr::platform::FormatFloatAsStream(ghz) + L" " + DisplayText(text_id::kGHz);
}

struct Signature {
    unsigned family;
    unsigned model;
    unsigned stepping;
};

// The extended fields are always combined, whatever the base family.
Signature DecodeSignature(std::uint32_t s) {
    // For 0x000906EA the family is 0 + 6 = 6, the model 9 * 16 + 14 = 158 and the stepping 10. For
    // 0x00A20F10 they are 10 + 15 = 25, 2 * 16 + 1 = 33 and 0.
    return Signature{((s >> 20) & 0xFF) + ((s >> 8) & 0xF), ((s >> 16) & 0xF) * 16 + ((s >> 4) & 0xF),
                     s & 0xF};
}

// Each case sets all four status fields and gives one description per operational status, at the
// same index; a new case must keep the two lists equally long. The mask bits are left to
// BuildChip.
void SetStatus(std::uint8_t status_byte, const std::wstring& location_text, CProcessorChipRecord* chip) {
    // Only the low three bits count, so 0x41 is handled as 1, and 0x40 reaches the default case.
    switch (status_byte & 0x7) {
        case 1:
        case 4:
            chip->PoweredOn = true;
            chip->HealthState = 5;
            chip->OperationalStatus = {2};
            AssignTexts(&chip->StatusDescriptions, {DisplayText(text_id::kStatusOk)});
            break;
        case 2:
            chip->PoweredOn = false;
            chip->HealthState = 5;
            chip->OperationalStatus = {2, 10};
            AssignTexts(&chip->StatusDescriptions,
                        {DisplayText(text_id::kStatusOk),
                         FormatDisplayText(text_id::kDisabledByUser, location_text.c_str())});
            break;
        case 3:
            chip->PoweredOn = false;
            chip->HealthState = 25;
            chip->OperationalStatus = {6};
            AssignTexts(&chip->StatusDescriptions,
                        {FormatDisplayText(text_id::kDisabledByBios, location_text.c_str())});
            break;
        default:
            chip->PoweredOn = false;
            chip->HealthState = 0;
            chip->OperationalStatus = {0};
            AssignTexts(&chip->StatusDescriptions, {DisplayText(text_id::kStatusUnknown)});
            break;
    }
}

}  // namespace

bool BuildChip(const RebuildContext& context, const PackageInput& package, FailedPackageSet* failed,
               CProcessorChipRecord* chip, CProcessorLocationRecord* location) {
    namespace cf = chip_flags;
    namespace lf = location_flags;
    using zr::smbios::GetString;
    const SmbiosProcessorEntry& entry = package.entry;

    chip->CanBeFRUed = entry.Byte(zr::smbios::kProcUpgrade) != 6;
    chip->SetMask |= cf::kCanBeFRUed;

    const std::wstring family = ProcessorFamilyName(entry.Byte(zr::smbios::kProcFamily));
    const Signature sig = DecodeSignature(entry.Dword(zr::smbios::kProcSignature));
    // The c_str() pointers refer to temporaries that live until this whole statement ends, so the
    // texts cannot be replaced by pointers fetched beforehand.
    chip->Description =
        FormatW(L"%s %s (%s %s %u %s %u %s %u)", family.c_str(),
                SpeedText(entry.Word(zr::smbios::kProcCurrentSpeed)).c_str(), context.architecture.c_str(),
                DisplayText(text_id::kFamily).c_str(), sig.family, DisplayText(text_id::kModel).c_str(),
                sig.model, DisplayText(text_id::kStepping).c_str(), sig.stepping);
    chip->SetMask |= cf::kDescription;
    location->Description = chip->Description;
    location->SetMask |= lf::kDescription;

    chip->RemovalConditions = 3;
    chip->SetMask |= cf::kRemovalConditions;

    const std::wstring manufacturer = GetString(entry.Byte(zr::smbios::kProcManufacturer), entry.strings);
    // A missing string leaves both the field and its mask bit alone, so the record does not report
    // an empty manufacturer; the part number follows the same rule.
    if (!manufacturer.empty()) {
        chip->Manufacturer = manufacturer;
        chip->SetMask |= cf::kManufacturer;
    }
    // The part number's string index is the byte at 0x22, so a structure needs at least 0x23 bytes
    // to contain it. Older, shorter structures skip the read.
    if (entry.Length() >= 0x23) {
        const std::wstring part = GetString(entry.Byte(zr::smbios::kProcPartNumber), entry.strings);
        if (!part.empty()) {
            chip->PartNumber = part;
            chip->SetMask |= cf::kPartNumber;
        }
    }

    chip->Model = DisplayText(text_id::kModel) + L" " + std::to_wstring(sig.model);
    chip->ProcessorChipRevision = DisplayText(text_id::kStepping) + L" " + std::to_wstring(sig.stepping);
    chip->Version = FormatDisplayText(text_id::kModelStepping, static_cast<int>(sig.model),
                                      static_cast<int>(sig.stepping));
    chip->SetMask |= cf::kModel | cf::kProcessorChipRevision | cf::kVersion;

    const zr::smbios::PackagePosition& pos = package.position;
    // BuildProcessor copies this ID into the processor record, which ties the processor to its
    // chip.
    chip->ChipId = pos.chip_id;
    chip->Slot = pos.slot;
    chip->Socket = pos.socket;

    const int slot = pos.slot;
    const int socket = pos.socket;
    const std::wstring location_text = FormatDisplayText(text_id::kSlotSocket, slot, socket);
    std::wstring name;
    std::wstring position;
    // Slot 2 with socket 1 gives position "2:1", slot 2 alone gives "2", and socket 1 alone gives
    // "1". A package with neither number takes the last branch and gets position "0". Slot 2 alone
    // and socket 2 alone share the position "2", so the name has to tell them apart.
    if (slot != 0 && socket != 0) {
        name = FormatDisplayText(text_id::kInSlotSocket, slot, socket);
        position = FormatW(L"%u:%u", static_cast<unsigned>(slot), static_cast<unsigned>(socket));
    } else if (slot != 0) {
        name = FormatDisplayText(text_id::kInSlot, slot);
        position = FormatW(L"%u", static_cast<unsigned>(slot));
    } else {
        name = FormatDisplayText(text_id::kInSocket, socket);
        position = FormatW(L"%u", static_cast<unsigned>(socket));
    }

    location->PhysicalPosition = position;
    location->ElementLocationTag = location->PhysicalPosition;
    location->ElementLocationTagDesc = 14;
    location->LocationInfoDesc = {4, 0};
    // Socket first, then slot, the reverse of the position text; each entry belongs to the
    // LocationInfoDesc value at the same index.
    AssignTexts(&location->LocationInformation,
                {FormatW(L"%u", static_cast<unsigned>(socket)), FormatW(L"%u", static_cast<unsigned>(slot))});
    location->Caption = name;
    location->ElementName = location->Caption;
    location->Name = location->Caption;
    location->SetMask |= lf::kPhysicalPosition | lf::kElementLocationTag | lf::kElementLocationTagDesc |
                         lf::kLocationInfoDesc | lf::kLocationInformation | lf::kCaption | lf::kElementName |
                         lf::kName;

    chip->Caption = location->Caption;
    chip->ElementName = location->Caption;
    chip->Name = location->Caption;
    // The tag is the key in the chip's object path. The family alone would be the same for equal
    // processors, so the slot and socket text is added.
    const std::wstring tag = FormatW(L"%s (%s)", family.c_str(), location_text.c_str());
    chip->Tag = tag;
    chip->SetMask |= cf::kCaption | cf::kElementName | cf::kName | cf::kTag;

    SetStatus(entry.Byte(zr::smbios::kProcStatus), location_text, chip);
    // The log's finding marks only the first package in table order that has its key.
    const auto finding = failed->find({pos.slot, pos.socket});
    // A finding replaces all four values that SetStatus has just written, so this step must stay
    // after that call. Both operational statuses carry the same text to keep the two lists in
    // step.
    if (finding != failed->end()) {
        failed->erase(finding);
        chip->PoweredOn = false;
        chip->OperationalStatus = {3, 5};
        AssignTexts(&chip->StatusDescriptions,
                    {DisplayText(text_id::kPredictedToFail), DisplayText(text_id::kPredictedToFail)});
        chip->HealthState = 20;
    }
    chip->SetMask |= cf::kPoweredOn | cf::kHealthState | cf::kOperationalStatus | cf::kStatusDescriptions;

    using zr::wmi::EscapedPiece;
    // The tag goes between quotes in the path, so it is passed as an escaped piece, as are the
    // name and position below.
    std::wstring chip_path = zr::wmi::RecordObjectPath(
        {L"ZR_ProcessorChip.CreationClassName=\"ZR_ProcessorChip\",Tag=\""sv, EscapedPiece(tag), L"\""sv});
    std::wstring location_path =
        zr::wmi::RecordObjectPath({L"ZR_ProcessorLocation.Name=\""sv, EscapedPiece(name),
                                   L"\",PhysicalPosition=\""sv, EscapedPiece(position), L"\""sv});
    // Both paths are checked before either is stored, so on failure neither record gets an object
    // path from this call. A key already taken out of the failed set is not put back.
    if (chip_path.empty() || location_path.empty()) return false;
    chip->ObjectPath = std::move(chip_path);
    location->ObjectPath = std::move(location_path);
    return true;
}

}  // namespace zr::inventory
