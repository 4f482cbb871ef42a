// The one place where the system's own values meet WMI property values: puts into an instance,
// gets out of a WMI object, and the display texts of the module's string table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "com/variant.h"
#include "platform/text.h"
#include "wmi/wbem_interfaces.h"

namespace zr::wmi {

// Each put builds the variant, calls Put(name, 0, &v, 0) and returns Put's status unchanged.
[[nodiscard]] HRESULT PutStringProperty(IWbemClassObject* object, const wchar_t* name,
                                        std::wstring_view value);
// As PutStringProperty for a string the caller made (SysAllocStringLen) and wrote itself, as a
// text kept in a form of its own is written: the put takes it over and frees it, whatever it
// returns; a null string (an allocation that failed) gives WBEM_E_OUT_OF_MEMORY.
[[nodiscard]] HRESULT PutOwnedStringProperty(IWbemClassObject* object, const wchar_t* name, BSTR value);
[[nodiscard]] HRESULT PutBoolProperty(IWbemClassObject* object, const wchar_t* name, bool value);
[[nodiscard]] HRESULT PutUint16Property(IWbemClassObject* object, const wchar_t* name, std::uint16_t value);
[[nodiscard]] HRESULT PutInt32Property(IWbemClassObject* object, const wchar_t* name, std::int32_t value);
[[nodiscard]] HRESULT PutUint64Property(IWbemClassObject* object, const wchar_t* name, std::uint64_t value);
[[nodiscard]] HRESULT PutStringArrayProperty(IWbemClassObject* object, const wchar_t* name,
                                             std::span<const std::wstring_view> values);
[[nodiscard]] HRESULT PutUint16ArrayProperty(IWbemClassObject* object, const wchar_t* name,
                                             std::span<const std::uint16_t> values);

// Gets: the output is untouched on failure; WBEM_E_FAILED for a value of another type or null.
[[nodiscard]] HRESULT GetStringProperty(IWbemClassObject* object, const wchar_t* name, std::wstring* value);
// As GetStringProperty, with the text left where the variant holds it: the view is valid while
// `holder` lives and is not changed.
[[nodiscard]] HRESULT GetStringPropertyView(IWbemClassObject* object, const wchar_t* name,
                                            zr::com::Variant* holder, std::wstring_view* value);
[[nodiscard]] HRESULT GetBoolProperty(IWbemClassObject* object, const wchar_t* name, bool* value);
[[nodiscard]] HRESULT GetIntegerProperty(IWbemClassObject* object, const wchar_t* name, std::uint32_t* value);
// buffer of *count bytes in; *count bytes stored out (only on success).
[[nodiscard]] HRESULT GetByteArrayProperty(IWbemClassObject* object, const wchar_t* name,
                                           std::uint8_t* buffer, std::uint32_t* count);

// A display text in the caller's storage, NUL-terminated so that it can serve as a format. The
// texts of a string table are short: they stay inside; a longer one takes a heap block.
using ResourceText = zr::platform::InlineText<127>;

// The text of the string table entry `id` of the module, or "<String could not be found!>".
// The module handle and the thread locale are taken on the first call and kept.
std::wstring LoadResourceString(const wchar_t* module_file_name, unsigned id);
void LoadResourceString(const wchar_t* module_file_name, unsigned id, ResourceText* text);

// The module's file name that every caller passes.
inline constexpr const wchar_t* kModuleFileName = L"ZRWmiProc.dll";

// The provider library's own module: the handle its DllMain was given, so that a renamed file
// still finds its resources and path; before any (a program that links the module statically),
// the loaded module named kModuleFileName.
HMODULE OwnModule();
void SetOwnModule(HMODULE module);

}  // namespace zr::wmi
