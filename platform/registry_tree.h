// The in-memory form of one registry hive: keys with case-insensitive, case-preserving names,
// subkeys kept in name order (as Windows enumerates them), values in the order they were created.
// String data is held as the stand-in's callers see it: wchar_t units, NUL included.
#pragma once

#include <functional>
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
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Names as the tree files them: upper-cased, one character for one. A name with nothing to
// upper-case is returned itself; otherwise the folded form is put in *scratch.
std::wstring_view FoldName(std::wstring_view name, std::wstring* scratch);

// Hashes a name the same whether it is held as a string or viewed.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view name) const { return std::hash<std::wstring_view>{}(name); }
};

// A subkey's name as given and as filed (upper-cased), held in one string: folding is one
// character for one, so the filed half comes first and both are the same length.
class SubkeyName {
  public:
    SubkeyName(std::wstring_view name, std::wstring_view folded) {
        both_.reserve(name.size() + folded.size());
        both_.append(folded).append(name);
    }
    std::wstring_view Folded() const { return std::wstring_view(both_).substr(0, both_.size() / 2); }
    std::wstring_view Given() const { return std::wstring_view(both_).substr(both_.size() / 2); }

  private:
    std::wstring both_;
};

// Subkeys by their upper-cased names; looked up by a view of one as well.
struct SubkeyOrder {
    using is_transparent = void;
    bool operator()(const SubkeyName& a, const SubkeyName& b) const { return a.Folded() < b.Folded(); }
    bool operator()(const SubkeyName& a, std::wstring_view b) const { return a.Folded() < b; }
    bool operator()(std::wstring_view a, const SubkeyName& b) const { return a < b.Folded(); }
};

struct RegKeyNode {
    bool is_volatile = false;
    std::vector<RegValue> values;  // changed only through the members below, which keep the index
    // Folded name -> position in values, made once the key holds more values than are worth
    // comparing one by one; null before.
    std::unique_ptr<std::unordered_map<std::wstring, std::size_t, NameHash, std::equal_to<>>> value_index;
    // Each subkey is held in its entry, which names it; entries never move.
    std::map<SubkeyName, RegKeyNode, SubkeyOrder> subkeys;

    // With `given`, the subkey's name as it was created.
    RegKeyNode* FindSubkey(std::wstring_view name, std::wstring_view* given = nullptr) const;
    // The existing subkey, or a new one with the given volatility.
    RegKeyNode* AddSubkey(std::wstring_view name, bool make_volatile, bool* created);
    bool RemoveSubkey(std::wstring_view name);
    const RegValue* FindValue(std::wstring_view name) const;
    // Replaces the data of an existing value (its name keeps its first case) or appends one.
    void SetValue(std::wstring_view name, DWORD type, std::vector<BYTE> data);
    bool RemoveValue(std::wstring_view name);
    void ClearValues();

  private:
    // The position of the value in values, or values.size().
    std::size_t ValuePosition(std::wstring_view name) const;
};

// Hive files hold one key or value per line: a name with a line break could not be read back.
bool IsStorableName(std::wstring_view name);

// Splits "A\B\C" into its names. A single trailing "\" is allowed; an empty name in between, a
// leading "\", a name longer than kMaxKeyNameLength, one that is not storable, or more than
// kMaxKeyDepth names fail with ERROR_INVALID_PARAMETER.
[[nodiscard]] LONG SplitKeyPath(std::wstring_view path, std::vector<std::wstring>* names);
// The same as views into `path`, into *names whatever the result (a caller may keep its room).
[[nodiscard]] LONG SplitKeyPathViews(std::wstring_view path, std::vector<std::wstring_view>* names);

// The node at `names` below `root`, or null.
RegKeyNode* FindKey(const RegKeyNode& root, const std::vector<std::wstring>& names);
// The same for names already upper-cased, as the subkeys are filed.
RegKeyNode* FindFoldedKey(const RegKeyNode& root, const std::vector<std::wstring>& folded);

// Joins wchar_t units into data bytes and back (string values).
std::vector<BYTE> WideToData(const std::wstring& text);
std::wstring DataToWide(const std::vector<BYTE>& data);

}  // namespace zr::platform::reg
