/*
 * Looks up, adds and removes keys and values in an in-memory registry tree, splits key paths, and
 * converts string data to bytes and back. Subkeys and the optional value index are both searched
 * by the upper-cased form that FoldName gives, so a name must be folded the same way when filed
 * and when sought. A textual path is first split into names, which are then followed one subkey at
 * a time from the root. No lock is taken here, and the pointers returned refer to storage the tree
 * still owns.
 */
#include "platform/registry_tree.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <tuple>

#include "platform/text.h"

namespace zr::platform::reg {
namespace {

// Up to this many values a key is searched one by one: most keys hold one or two, and an index
// would cost more to build than it saves.
constexpr std::size_t kListedValues = 8;

}  // namespace

// The result views either `name` or *scratch, so both must stay alive and unchanged while it is in
// use. "RUN" comes back as itself, while "Run" leaves "RUN" in *scratch.
std::wstring_view FoldName(std::wstring_view name, std::wstring* scratch) {
    // Below U+00B5 only 'a' to 'z' change, as ToUpper maps them; most names hold nothing else.
    std::size_t first = 0;
    while (first < name.size() && !(name[first] >= L'a' && name[first] <= L'z') && name[first] < 0xB5)
        ++first;
    if (first == name.size()) return name;
    scratch->assign(name);
    for (std::size_t i = first; i < scratch->size(); ++i) {
        wchar_t& c = (*scratch)[i];
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - 0x20);
        } else if (c >= 0xB5) {
            *scratch = ToUpper(name);
            // ToUpper has redone the whole name from the original, including the letters already
            // changed, so nothing is left for the loop.
            break;
        }
    }
    return *scratch;
}

// *given views the name held in the map entry, so it lasts until that subkey is removed; it is
// left untouched when nothing is found.
RegKeyNode* RegKeyNode::FindSubkey(std::wstring_view name, std::wstring_view* given) const {
    std::wstring scratch;
    auto it = subkeys.find(FoldName(name, &scratch));
    if (it == subkeys.end()) return nullptr;
    if (given != nullptr) *given = it->first.Given();
    return const_cast<RegKeyNode*>(&it->second);
}

RegKeyNode* RegKeyNode::AddSubkey(std::wstring_view name, bool make_volatile, bool* created) {
    std::wstring scratch;
    const std::wstring_view folded = FoldName(name, &scratch);
    // The first entry not below the folded name is either the match or the place to insert, so one
    // search serves both. An existing subkey keeps its own volatility.
    auto it = subkeys.lower_bound(folded);
    *created = it == subkeys.end() || it->first.Folded() != folded;
    if (*created) {
        it = subkeys.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(name, folded),
                                  std::forward_as_tuple());
        it->second.is_volatile = make_volatile;
    }
    return &it->second;
}

bool RegKeyNode::RemoveSubkey(std::wstring_view name) {
    std::wstring scratch;
    auto it = subkeys.find(FoldName(name, &scratch));
    if (it == subkeys.end()) return false;
    // The entry holds its node, so everything below the key goes too, and pointers into that
    // subtree become invalid.
    subkeys.erase(it);
    return true;
}

// Values keep their creation order for enumeration; past a few, the index makes a lookup by name
// cost the same however many values the key holds.
std::size_t RegKeyNode::ValuePosition(std::wstring_view name) const {
    if (value_index == nullptr) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::wstring& held = values[i].name;
            // Folding keeps the length, so names of different lengths cannot match and the
            // costlier comparison is skipped.
            if (held.size() == name.size() && (held == name || EqualsIgnoreCase(held, name))) return i;
        }
        return values.size();
    }
    std::wstring scratch;
    auto it = value_index->find(FoldName(name, &scratch));
    return it == value_index->end() ? values.size() : it->second;
}

// The pointer leads into `values`, so adding or removing a value can invalidate it.
const RegValue* RegKeyNode::FindValue(std::wstring_view name) const {
    const std::size_t position = ValuePosition(name);
    return position < values.size() ? &values[position] : nullptr;
}

void RegKeyNode::SetValue(std::wstring_view name, DWORD type, std::vector<BYTE> data) {
    const std::size_t position = ValuePosition(name);
    if (position < values.size()) {
        RegValue& value = values[position];
        value.type = type;
        value.data = std::move(data);
        return;
    }
    // Keys mostly hold one or two values: room for two is made at once.
    if (values.empty()) values.reserve(2);
    values.push_back(RegValue{std::wstring(name), type, std::move(data)});
    std::wstring scratch;
    if (value_index != nullptr) {
        // `position` was values.size() before the append, which is exactly where the new value now
        // stands.
        value_index->emplace(std::wstring(FoldName(name, &scratch)), position);
    } else if (values.size() > kListedValues) {
        // The ninth value triggers this; the loop indexes all nine, the new one included.
        value_index = std::make_unique<decltype(value_index)::element_type>();
        value_index->reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            value_index->emplace(std::wstring(FoldName(values[i].name, &scratch)), i);
    }
}

bool RegKeyNode::RemoveValue(std::wstring_view name) {
    const std::size_t position = ValuePosition(name);
    if (position == values.size()) return false;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(position));
    if (value_index != nullptr) {
        std::wstring scratch;
        value_index->erase(value_index->find(FoldName(name, &scratch)));
        // Later values have moved down by one: removing position 2 of 10 turns positions 3 to 9
        // into 2 to 8. The index is kept even when few values remain.
        for (std::size_t i = position; i < values.size(); ++i)
            (*value_index)[std::wstring(FoldName(values[i].name, &scratch))] = i;
    }
    return true;
}

void RegKeyNode::ClearValues() {
    values.clear();
    // Old positions would point past the emptied list; without an index, lookups go one by one
    // again.
    value_index.reset();
}

bool IsStorableName(std::wstring_view name) {
    return std::none_of(name.begin(), name.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; });
}

// "A\B\" gives A and B: after B, `pos` is 4, the path's length, and the loop ends. In "\A" the
// first separator stands at `pos`, which marks an empty name. An empty path succeeds with no
// names, meaning the root. After a failure inside the loop, *names still holds the names split
// before it.
LONG SplitKeyPathViews(std::wstring_view path, std::vector<std::wstring_view>* names) {
    names->clear();
    // A line break in any name fails the whole path: one look at it finds one.
    if (!path.empty() && (std::wmemchr(path.data(), L'\r', path.size()) != nullptr ||
                          std::wmemchr(path.data(), L'\n', path.size()) != nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find(L'\\', pos);
        if (end == std::wstring_view::npos) end = path.size();
        if (end == pos) return ERROR_INVALID_PARAMETER;
        if (end - pos > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
        // Tested before the append, so 512 names pass and one more fails.
        if (names->size() == kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        names->push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return ERROR_SUCCESS;
}

LONG SplitKeyPath(std::wstring_view path, std::vector<std::wstring>* names) {
    std::vector<std::wstring_view> views;
    // Returning here leaves the caller's *names as it was.
    if (LONG status = SplitKeyPathViews(path, &views); status != ERROR_SUCCESS) return status;
    *names = std::vector<std::wstring>(views.begin(), views.end());
    return ERROR_SUCCESS;
}

RegKeyNode* FindKey(const RegKeyNode& root, const std::vector<std::wstring>& names) {
    const RegKeyNode* node = &root;
    for (const std::wstring& name : names) {
        node = node->FindSubkey(name);
        if (node == nullptr) return nullptr;
    }
    return const_cast<RegKeyNode*>(node);
}

// Names are compared as they stand, which saves folding at each level; one holding a lower-case
// letter finds nothing.
RegKeyNode* FindFoldedKey(const RegKeyNode& root, const std::vector<std::wstring>& folded) {
    const RegKeyNode* node = &root;
    for (const std::wstring& name : folded) {
        auto it = node->subkeys.find(std::wstring_view(name));
        if (it == node->subkeys.end()) return nullptr;
        node = &it->second;
    }
    return const_cast<RegKeyNode*>(node);
}

std::vector<BYTE> WideToData(const std::wstring& text) {
    std::vector<BYTE> data(text.size() * sizeof(wchar_t));
    if (!data.empty()) std::memcpy(data.data(), text.data(), data.size());
    return data;
}

std::wstring DataToWide(const std::vector<BYTE>& data) {
    // The division drops bytes that do not fill a whole unit, and a terminating NUL in the data
    // stays in the text.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
}

}  // namespace zr::platform::reg
