/*
 * Fills the capabilities record from values the caller has gathered. One name, made of a display
 * text and the architecture, serves as caption, description and element name, and one fixed ID
 * serves as both the instance ID and the key in the object path.
 */
#include "inventory/capabilities_builder.h"

#include "inventory/display_text.h"
#include "wmi/record_paths.h"

namespace zr::inventory {

void BuildCapabilities(const std::wstring& architecture, std::uint16_t cores_per_package,
                       std::uint16_t thread_count, CProcessorCapabilitiesRecord* record) {
    namespace f = capabilities_flags;
    const std::wstring name = DisplayText(text_id::kCapabilities) + L" - " + architecture;
    record->Caption = name;
    record->Description = record->Caption;
    record->ElementName = record->Caption;
    record->ElementNameEditSupported = false;
    record->InstanceID = kCapabilitiesInstanceId;
    record->NumberOfHardwareThreads = thread_count;
    record->NumberOfProcessorCores = cores_per_package;
    // Emptied but still marked in SetMask, so the record reports an empty list.
    record->RequestedStatesSupported.clear();
    record->SetMask |= f::kCaption | f::kDescription | f::kElementName | f::kElementNameEditSupported |
                       f::kInstanceID | f::kNumberOfHardwareThreads | f::kNumberOfProcessorCores |
                       f::kRequestedStatesSupported;
    record->ObjectPath = zr::wmi::InstancePath(L"ZR_ProcessorCapabilities", kCapabilitiesInstanceId);
}

}  // namespace zr::inventory
