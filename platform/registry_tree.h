// The in-memory form of one registry hive: keys with case-insensitive, case-preserving names,
// subkeys kept in name order (as Windows enumerates them), values in the order they were created.
// String data is held as the stand-in's callers see it: wchar_t units, NUL included.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/win_types.h"

namespace zr::platform::reg {

// Windows' limits on names, in characters.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
// Windows' limit on the depth of a key below its hive's root.
constexpr std::size_t kMaxKeyDepth = 512;

struct RegValue {
    std::wstring name;
    std::wstring folded;  // the name upper-cased, for lookups
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegKeyNode {
    std::wstring name;
    bool is_volatile = false;
    std::vector<RegValue> values;  // changed only through the members below, which keep the index
    std::unordered_map<std::wstring, std::size_t> value_index;    // folded name -> position in values
    std::map<std::wstring, std::unique_ptr<RegKeyNode>> subkeys;  // by upper-cased name

    RegKeyNode* FindSubkey(const std::wstring& name) const;
    // The existing subkey, or a new one with the given volatility.
    RegKeyNode* AddSubkey(const std::wstring& name, bool make_volatile, bool* created);
    bool RemoveSubkey(const std::wstring& name);
    const RegValue* FindValue(const std::wstring& name) const;
    // Replaces the data of an existing value (its name keeps its first case) or appends one.
    void SetValue(const std::wstring& name, DWORD type, std::vector<BYTE> data);
    bool RemoveValue(const std::wstring& name);
    void ClearValues();
};

// Hive files hold one key or value per line: a name with a line break could not be read back.
bool IsStorableName(std::wstring_view name);

// Splits "A\B\C" into its names. A single trailing "\" is allowed; an empty name in between, a
// leading "\", a name longer than kMaxKeyNameLength, one that is not storable, or more than
// kMaxKeyDepth names fail with ERROR_INVALID_PARAMETER.
[[nodiscard]] LONG SplitKeyPath(std::wstring_view path, std::vector<std::wstring>* names);

// The node at `names` below `root`, or null.
RegKeyNode* FindKey(const RegKeyNode& root, const std::vector<std::wstring>& names);
// The same for names already upper-cased, as the subkeys are filed.
RegKeyNode* FindFoldedKey(const RegKeyNode& root, const std::vector<std::wstring>& folded);

// Joins wchar_t units into data bytes and back (string values).
std::vector<BYTE> WideToData(const std::wstring& text);
std::wstring DataToWide(const std::vector<BYTE>& data);

}  // namespace zr::platform::reg
