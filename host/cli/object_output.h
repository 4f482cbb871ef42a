// Objects as zrwmi prints them: MOF text (GetObjectText), or JSON objects with "__CLASS", "__PATH"
// and every property of the class definition (null when not put; strings for strings, datetimes
// and references; numbers for every integer type, 64-bit included; true/false; arrays).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "com/com_ptr.h"
#include "host/cli/command.h"
#include "wmi/wbem_interfaces.h"

namespace zr::cli {

using ObjectList = std::vector<zr::com::ComPtr<IWbemClassObject>>;

// A JSON string literal: quotes, backslashes and control characters escaped, the rest UTF-8.
std::string JsonString(std::wstring_view text);
std::string ObjectToJson(IWbemClassObject* object);
std::string ObjectToMof(IWbemClassObject* object);

// One object: its MOF text, or one JSON object.
void WriteObject(TextWriter& out, IWbemClassObject* object, OutputFormat format);
// Many objects: their MOF texts one after another, or one JSON array.
void WriteObjects(TextWriter& out, const ObjectList& objects, OutputFormat format);

// Reads an enumerator to its end in batches of 10; the first failure status, else 0.
[[nodiscard]] HRESULT DrainEnumerator(IEnumWbemClassObject* enumerator, ObjectList* objects);

}  // namespace zr::cli
