// WMI object paths as text: parsing into server, namespace, class and keys, and forming the
// relative and full paths that WMI writes. Used by the whole host (repository, services, the
// IWbemPath parser object).
//
// Grammar:
//   path      := [ prefix ] class [ "." key "=" value { "," key "=" value } | "=" value | "=@" ]
//              | prefix-namespace-only
//   prefix    := ( "\\" | "//" ) server ( "\" | "/" ) namespace ":"   |   namespace ":"
//   namespace := name { ( "\" | "/" ) name }
//   value     := quoted | number | TRUE | FALSE
//   quoted    := '"' { char | '\"' | '\\' } '"'      (an embedded object path is a quoted value)
//   number    := [ "-" | "+" ] digits | "0x" hexdigits
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

struct ObjectPathKey {
    std::wstring name;  // empty for the one unnamed key of `Class=value`
    // The value: for a quoted value the text without quotes and escapes; for a number its decimal
    // text (hex is converted, a "+" dropped); for a boolean "TRUE" or "FALSE".
    std::wstring text;
    // CIM_STRING for a quoted value (embedded paths included), CIM_SINT32 for a number that fits a
    // signed 32-bit value, CIM_SINT64 for other negative numbers, CIM_UINT64 for other positive
    // ones, CIM_BOOLEAN for TRUE/FALSE. When forming paths, CIM_STRING, CIM_DATETIME,
    // CIM_REFERENCE and CIM_CHAR16 are written quoted, everything else as it is.
    CIMTYPE apparent_type = CIM_STRING;
};

struct ObjectPath {
    std::wstring server;      // empty when the path had none; "." for the local machine
    std::wstring ns;          // "root\ZRX" (separators normalised to "\"); empty when none given
    std::wstring class_name;  // empty for a namespace-only path ("\\.\root\ZRX")
    std::vector<ObjectPathKey> keys;
    bool singleton = false;  // `Class=@`

    bool HasServer() const { return !server.empty(); }
    bool IsNamespaceOnly() const { return class_name.empty(); }
    bool IsClass() const { return !class_name.empty() && keys.empty() && !singleton; }
    bool IsInstance() const { return !class_name.empty() && (singleton || !keys.empty()); }
};

// False with a short message (position and reason) when the text is not an object path; `out`
// is untouched then. Never reads outside the text.
[[nodiscard]] bool ParseObjectPath(std::wstring_view text, ObjectPath* out, std::wstring* error);

// `"` + value with `"` and `\` escaped by a backslash + `"`.
std::wstring QuotePathValue(std::wstring_view value);

// One key's value as a path writes it: quoted for string-like types, as it is otherwise.
std::wstring FormatPathKeyValue(const ObjectPathKey& key);

// WMI's relative path: `Class`, `Class.K1="v",K2=3` (keys in the order given, a single key still
// written with its name), `Class="v"` for an unnamed key, `Class=@` for a singleton.
std::wstring FormatRelativePath(std::wstring_view class_name, const std::vector<ObjectPathKey>& keys,
                                bool singleton = false);
// Keys sorted by name without regard to case, as WMI orders them in __RELPATH.
std::vector<ObjectPathKey> SortKeysByName(std::vector<ObjectPathKey> keys);

// `\\server\ns:` + the relative path when server and namespace are set; `ns:` + relative path when
// only the namespace is; the relative path otherwise. A namespace-only path gives `\\server\ns`.
std::wstring FormatObjectPath(const ObjectPath& path);

// Whether two parsed paths name the same object: class and key names compared without regard to
// case, key values exactly, keys in any order; server and namespace are not compared.
bool PathsEqualForLookup(const ObjectPath& a, const ObjectPath& b);

// The NetBIOS name of this machine (GetComputerNameExW(ComputerNameNetBIOS)), the __SERVER of
// every object; "." when the name cannot be obtained.
std::wstring LocalServerName();

// Whether the server part of a path names this computer: empty, ".", or its NetBIOS, DNS host or
// fully qualified name, compared without regard to case.
bool IsLocalServer(std::wstring_view server);

// Case-insensitive comparison of WMI names (classes, keys, namespaces), as
// zr::platform::EqualsIgnoreCase compares them. Inline: property and class look-ups compare names
// on every Get; ASCII letters are folded here, anything else is left to the platform's mapping.
inline bool NamesEqual(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const wchar_t x = a[i];
        const wchar_t y = b[i];
        if (x == y) continue;
        if (x >= 0x80 || y >= 0x80) return zr::platform::EqualsIgnoreCase(a.substr(i), b.substr(i));
        const wchar_t folded = static_cast<wchar_t>(x | 0x20);
        if ((x ^ y) != 0x20 || folded < L'a' || folded > L'z') return false;
    }
    return true;
}

}  // namespace zr::host
