#include "platform/registry_tree.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

namespace zr::platform::reg {

RegKeyNode* RegKeyNode::FindSubkey(const std::wstring& name) const {
    auto it = subkeys.find(ToUpper(name));
    return it == subkeys.end() ? nullptr : it->second.get();
}

RegKeyNode* RegKeyNode::AddSubkey(const std::wstring& name, bool make_volatile, bool* created) {
    std::unique_ptr<RegKeyNode>& slot = subkeys.try_emplace(ToUpper(name)).first->second;
    *created = slot == nullptr;
    if (*created) {
        slot = std::make_unique<RegKeyNode>();
        slot->name = name;
        slot->is_volatile = make_volatile;
    }
    return slot.get();
}

bool RegKeyNode::RemoveSubkey(const std::wstring& name) {
    return subkeys.erase(ToUpper(name)) != 0;
}

// Values keep their creation order for enumeration; the index makes a lookup by name cost the same
// however many values the key holds.
const RegValue* RegKeyNode::FindValue(const std::wstring& name) const {
    auto it = value_index.find(ToUpper(name));
    return it == value_index.end() ? nullptr : &values[it->second];
}

void RegKeyNode::SetValue(const std::wstring& name, DWORD type, std::vector<BYTE> data) {
    std::wstring folded = ToUpper(name);
    auto [it, inserted] = value_index.try_emplace(folded, values.size());
    if (inserted) {
        values.push_back(RegValue{name, std::move(folded), type, std::move(data)});
        return;
    }
    RegValue& value = values[it->second];
    value.type = type;
    value.data = std::move(data);
}

bool RegKeyNode::RemoveValue(const std::wstring& name) {
    auto it = value_index.find(ToUpper(name));
    if (it == value_index.end()) return false;
    const std::size_t position = it->second;
    value_index.erase(it);
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t i = position; i < values.size(); ++i) value_index[values[i].folded] = i;
    return true;
}

void RegKeyNode::ClearValues() {
    values.clear();
    value_index.clear();
}

bool IsStorableName(std::wstring_view name) {
    return std::none_of(name.begin(), name.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; });
}

LONG SplitKeyPath(std::wstring_view path, std::vector<std::wstring>* names) {
    std::vector<std::wstring> parts;
    parts.reserve(std::min<std::size_t>(
        static_cast<std::size_t>(std::count(path.begin(), path.end(), L'\\')) + 1, kMaxKeyDepth));
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = path.find(L'\\', pos);
        if (end == std::wstring_view::npos) end = path.size();
        if (end == pos) return ERROR_INVALID_PARAMETER;
        if (end - pos > kMaxKeyNameLength || !IsStorableName(path.substr(pos, end - pos))) {
            return ERROR_INVALID_PARAMETER;
        }
        if (parts.size() == kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        parts.emplace_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    *names = std::move(parts);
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

RegKeyNode* FindFoldedKey(const RegKeyNode& root, const std::vector<std::wstring>& folded) {
    const RegKeyNode* node = &root;
    for (const std::wstring& name : folded) {
        auto it = node->subkeys.find(name);
        if (it == node->subkeys.end()) return nullptr;
        node = it->second.get();
    }
    return const_cast<RegKeyNode*>(node);
}

std::vector<BYTE> WideToData(const std::wstring& text) {
    std::vector<BYTE> data(text.size() * sizeof(wchar_t));
    if (!data.empty()) std::memcpy(data.data(), text.data(), data.size());
    return data;
}

std::wstring DataToWide(const std::vector<BYTE>& data) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
}

}  // namespace zr::platform::reg
