#include "platform/registry_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include "platform/registry.h"
#include "platform/text.h"

namespace zr::platform::reg {
namespace {

constexpr std::wstring_view kHeader5 = L"Windows Registry Editor Version 5.00";
constexpr std::wstring_view kHeader4 = L"REGEDIT4";
constexpr std::size_t kHexLineWidth = 77;

std::wstring DecodeFile(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return Utf16leToWide(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2,
                             (bytes.size() - 2) & ~1u);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (bytes.starts_with("REGEDIT4")) return AnsiToWide(bytes);
    // Hive files are mostly ASCII, which widens unit for unit; the decoder starts afresh at every
    // lead byte, so it only needs to see the rest.
    std::wstring text(bytes.size(), L'\0');
    std::size_t ascii = 0;
    for (; ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80; ++ascii) {
        text[ascii] = static_cast<wchar_t>(bytes[ascii]);
    }
    text.resize(ascii);
    if (ascii < bytes.size()) text += Utf8ToWide(bytes.substr(ascii));
    return text;
}

std::wstring_view TrimRight(std::wstring_view s) {
    while (!s.empty() && std::iswspace(s.back())) s.remove_suffix(1);
    return s;
}

std::wstring_view TrimLeft(std::wstring_view s) {
    while (!s.empty() && std::iswspace(s.front())) s.remove_prefix(1);
    return s;
}

class Parser {
  public:
    Parser(std::vector<std::wstring_view> lines, std::vector<RegTextOp>* ops, RegTextError* error)
        : lines_(std::move(lines)), ops_(ops), error_(error) {}

    bool Run() {
        std::size_t i = 0;
        while (i < lines_.size() && TrimRight(lines_[i]).empty()) ++i;
        if (i == lines_.size())
            return Fail(1, "empty file: expected \"Windows Registry Editor Version 5.00\"");
        std::wstring_view header = TrimRight(lines_[i]);
        if (header == kHeader4) {
            ansi_ = true;
        } else if (header != kHeader5) {
            return Fail(static_cast<int>(i) + 1,
                        "not a registry file: expected \"Windows Registry Editor Version 5.00\"");
        }
        std::wstring joined;
        for (++i; i < lines_.size(); ++i) {
            const int line_number = static_cast<int>(i) + 1;
            std::wstring_view line = TrimLeft(TrimRight(lines_[i]));
            // A value's data may go on over several lines, each ended by "\"; only those are copied.
            if (GoesOn(line) && i + 1 < lines_.size()) {
                joined.assign(line);
                while (GoesOn(joined) && i + 1 < lines_.size()) {
                    joined.pop_back();
                    joined += TrimLeft(TrimRight(lines_[++i]));
                }
                line = joined;
            }
            if (line.empty() || line.front() == L';') continue;
            if (!ParseLine(line, line_number)) return false;
        }
        return true;
    }

  private:
    static bool GoesOn(std::wstring_view line) {
        return !line.empty() && line.back() == L'\\' && line.front() != L'[';
    }

    bool Fail(int line, std::string message) {
        error_->line = line;
        error_->message = std::move(message);
        return false;
    }

    // Why a key name is refused, with the name cut short: a hostile one may be megabytes long.
    static std::string BadKeyName(std::wstring_view name, std::wstring_view below_root) {
        constexpr std::size_t kShown = 80;
        std::string shown = WideToUtf8(name.substr(0, kShown)) + (name.size() > kShown ? "..." : "");
        std::string why;
        std::size_t depth = 0;
        std::size_t longest = 0;
        bool empty_name = false;
        for (std::size_t pos = 0; pos < below_root.size(); ++depth) {
            std::size_t end = below_root.find(L'\\', pos);
            if (end == std::wstring_view::npos) end = below_root.size();
            empty_name = empty_name || end == pos;
            longest = std::max(longest, end - pos);
            pos = end + 1;
        }
        if (empty_name) {
            why = "an empty name between two '\\'";
        } else if (longest > kMaxKeyNameLength) {
            why = "a name longer than " + std::to_string(kMaxKeyNameLength) + " characters";
        } else if (depth > kMaxKeyDepth) {
            why = std::to_string(depth) + " levels deep, more than the " + std::to_string(kMaxKeyDepth) +
                  " a key may have";
        } else {
            why = "a name holding a line break";
        }
        return "bad key name \"" + shown + "\": " + why + " (error " +
               std::to_string(ERROR_INVALID_PARAMETER) + ")";
    }

    bool ParseLine(std::wstring_view line, int number) {
        if (line.front() == L'[') return ParseKeyLine(line, number);
        if (!have_key_) return Fail(number, "value outside of a key: a line \"[KEY]\" must come first");
        return ParseValueLine(line, number);
    }

    bool ParseKeyLine(std::wstring_view line, int number) {
        if (line.back() != L']') return Fail(number, "key line without a closing ']'");
        std::wstring_view name = line.substr(1, line.size() - 2);
        RegTextOp op;
        op.kind = RegTextOp::Kind::kKey;
        if (!name.empty() && name.front() == L'-') {
            op.kind = RegTextOp::Kind::kDeleteKey;
            name.remove_prefix(1);
        }
        std::wstring_view root = name.substr(0, name.find(L'\\'));
        // Keys in a file mostly spell their root key alike: that spelling is looked up once.
        if (known_root_.empty() || root != known_root_) {
            if (!ParseHiveName(root, &known_hive_)) {
                return Fail(number, "unknown root key \"" + WideToUtf8(root) +
                                        "\": expected HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT");
            }
            known_root_ = root;
        }
        op.hive = known_hive_;
        std::wstring_view rest =
            root.size() < name.size() ? name.substr(root.size() + 1) : std::wstring_view();
        auto path = std::make_shared<std::vector<std::wstring>>();
        if (SplitKeyPath(rest, path.get()) != ERROR_SUCCESS) return Fail(number, BadKeyName(name, rest));
        op.path = std::move(path);
        op.line = number;
        key_ = op;
        have_key_ = op.kind == RegTextOp::Kind::kKey;
        if (op.kind == RegTextOp::Kind::kDeleteKey) have_key_ = false;
        ops_->push_back(std::move(op));
        return true;
    }

    // Reads a quoted string at s[*pos] (which is '"'); "\\" and "\"" are the escapes.
    bool ReadQuoted(std::wstring_view s, std::size_t* pos, std::wstring* out) {
        std::wstring text;
        for (std::size_t i = *pos + 1; i < s.size();) {
            const std::size_t special =
                static_cast<std::size_t>(std::find_if(s.begin() + static_cast<std::ptrdiff_t>(i), s.end(),
                                                      [](wchar_t c) { return c == L'\\' || c == L'"'; }) -
                                         s.begin());
            text.append(s.substr(i, special - i));
            i = special;
            if (i == s.size()) break;
            if (s[i] == L'"') {
                *out = std::move(text);
                *pos = i + 1;
                return true;
            }
            // A backslash escapes a following backslash or '"' and stands for itself before anything else.
            if (i + 1 < s.size() && (s[i + 1] == L'\\' || s[i + 1] == L'"')) ++i;
            text.push_back(s[i++]);
        }
        return false;
    }

    bool ParseHexBytes(std::wstring_view s, std::vector<BYTE>* out, int number) {
        std::vector<BYTE> bytes;
        s = TrimLeft(TrimRight(s));
        while (!s.empty()) {
            std::size_t comma = s.find(L',');
            std::wstring_view item = TrimLeft(TrimRight(s.substr(0, comma)));
            if (item.empty() && comma == std::wstring_view::npos) break;  // a trailing comma
            if (item.size() != 2 || HexDigitValue(item[0]) < 0 || HexDigitValue(item[1]) < 0) {
                return Fail(number, "bad hex byte \"" + WideToUtf8(item) + "\": expected two hex digits");
            }
            bytes.push_back(static_cast<BYTE>(HexDigitValue(item[0]) * 16 + HexDigitValue(item[1])));
            if (comma == std::wstring_view::npos) break;
            s.remove_prefix(comma + 1);
        }
        *out = std::move(bytes);
        return true;
    }

    bool ParseValueLine(std::wstring_view line, int number) {
        RegTextOp op;
        op.line = number;
        op.hive = key_.hive;
        op.path = key_.path;
        std::size_t pos = 0;
        if (line.front() == L'@') {
            pos = 1;
        } else if (line.front() == L'"') {
            if (!ReadQuoted(line, &pos, &op.value_name))
                return Fail(number, "value name without a closing '\"'");
            if (op.value_name.size() > kMaxValueNameLength) {
                return Fail(number,
                            "value name longer than " + std::to_string(kMaxValueNameLength) + " characters");
            }
        } else {
            return Fail(number, "expected a key \"[KEY]\" or a value \"name\"=data");
        }
        std::wstring_view rest = TrimLeft(line.substr(pos));
        if (rest.empty() || rest.front() != L'=') return Fail(number, "expected '=' after the value name");
        rest = TrimLeft(rest.substr(1));
        if (rest == L"-") {
            op.kind = RegTextOp::Kind::kDeleteValue;
            ops_->push_back(std::move(op));
            return true;
        }
        op.kind = RegTextOp::Kind::kValue;
        if (!ParseData(rest, &op, number)) return false;
        ops_->push_back(std::move(op));
        return true;
    }

    bool ParseData(std::wstring_view rest, RegTextOp* op, int number) {
        if (!rest.empty() && rest.front() == L'"') {
            std::size_t pos = 0;
            std::wstring text;
            if (!ReadQuoted(rest, &pos, &text)) return Fail(number, "string data without a closing '\"'");
            if (!TrimLeft(rest.substr(pos)).empty())
                return Fail(number, "unexpected text after the string data");
            op->type = REG_SZ;
            op->data.assign((text.size() + 1) * sizeof(wchar_t), 0);  // the text and its NUL
            if (!text.empty()) std::memcpy(op->data.data(), text.data(), text.size() * sizeof(wchar_t));
            return true;
        }
        if (rest.starts_with(L"dword:")) {
            std::wstring_view digits = TrimRight(rest.substr(6));
            if (digits.empty() || digits.size() > 8)
                return Fail(number, "bad dword: expected 1 to 8 hex digits");
            DWORD value = 0;
            for (wchar_t c : digits) {
                if (HexDigitValue(c) < 0) return Fail(number, "bad dword: expected 1 to 8 hex digits");
                value = value * 16 + static_cast<DWORD>(HexDigitValue(c));
            }
            op->type = REG_DWORD;
            op->data = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                        static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
            return true;
        }
        std::wstring_view bytes_text;
        if (rest.starts_with(L"hex:")) {
            op->type = REG_BINARY;
            bytes_text = rest.substr(4);
        } else if (rest.starts_with(L"hex(")) {
            std::size_t close = rest.find(L"):");
            std::wstring_view digits = rest.substr(4, close == std::wstring_view::npos ? 0 : close - 4);
            if (digits.empty() || digits.size() > 8) return Fail(number, "bad value type in \"hex(...)\"");
            DWORD type = 0;
            for (wchar_t c : digits) {
                if (HexDigitValue(c) < 0) return Fail(number, "bad value type in \"hex(...)\"");
                type = type * 16 + static_cast<DWORD>(HexDigitValue(c));
            }
            op->type = type;
            bytes_text = rest.substr(close + 2);
        } else {
            std::wstring_view kind = rest.substr(0, rest.find(L':'));
            return Fail(number, "unknown value type \"" + WideToUtf8(kind) +
                                    "\": expected a string, dword:, hex: or hex(N):");
        }
        std::vector<BYTE> bytes;
        if (!ParseHexBytes(bytes_text, &bytes, number)) return false;
        if (op->type == REG_SZ || op->type == REG_EXPAND_SZ || op->type == REG_MULTI_SZ) {
            if (ansi_) {
                op->data = WideToData(
                    AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
                return true;
            }
            if (bytes.size() % 2 != 0) return Fail(number, "string data with an odd number of bytes");
            op->data = WideToData(Utf16leToWide(bytes.data(), bytes.size()));
            return true;
        }
        op->data = std::move(bytes);
        return true;
    }

    std::vector<std::wstring_view> lines_;
    std::vector<RegTextOp>* ops_;
    RegTextError* error_;
    RegTextOp key_;
    bool have_key_ = false;
    std::wstring_view known_root_;  // empty, or a spelling ParseHiveName took, as known_hive_
    HiveId known_hive_ = HiveId::kLocalMachine;
    bool ansi_ = false;
};

// Views into `text`, which must outlive them.
std::vector<std::wstring_view> SplitLines(std::wstring_view text) {
    std::vector<std::wstring_view> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(L'\n', pos);
        if (end == std::wstring_view::npos) end = text.size();
        std::wstring_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

std::wstring Quote(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'"') out.push_back(L'\\');
        out.push_back(c);
    }
    out.push_back(L'"');
    return out;
}

// A REG_SZ goes out as "text" only when reading it back yields the same bytes.
bool FitsQuotedString(const RegValue& value) {
    if (value.type != REG_SZ || value.data.size() % sizeof(wchar_t) != 0) return false;
    std::wstring text = DataToWide(value.data);
    if (text.empty() || text.back() != L'\0') return false;
    text.pop_back();
    return text.find_first_of(std::wstring_view(L"\r\n\0", 3)) == std::wstring::npos;
}

void AppendHex(std::wstring* out, std::wstring prefix, const std::vector<BYTE>& bytes,
               const wchar_t* line_end) {
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring line = std::move(prefix);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (line.size() + 3 > kHexLineWidth) {
            *out += line + L"\\" + line_end;
            line = L"  ";
        }
        line.push_back(kDigits[bytes[i] >> 4]);
        line.push_back(kDigits[bytes[i] & 0xF]);
        if (i + 1 < bytes.size()) line.push_back(L',');
    }
    *out += line + line_end;
}

void AppendValue(std::wstring* out, const RegValue& value, const wchar_t* line_end) {
    std::wstring prefix = (value.name.empty() ? std::wstring(L"@") : Quote(value.name)) + L"=";
    if (FitsQuotedString(value)) {
        std::wstring text = DataToWide(value.data);
        text.pop_back();
        *out += prefix + Quote(text) + line_end;
        return;
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        static constexpr wchar_t kDigits[] = L"0123456789abcdef";
        std::wstring digits(8, L'0');
        for (int i = 0; i < 8; ++i) digits[7 - i] = kDigits[(value.data[i / 2] >> (4 * (i % 2))) & 0xF];
        *out += prefix + L"dword:" + digits + line_end;
        return;
    }
    std::vector<BYTE> bytes = value.data;
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) {
        bytes = WideToUtf16le(DataToWide(value.data));
    }
    AppendHex(out,
              prefix + (value.type == REG_BINARY ? std::wstring(L"hex:") : FormatW(L"hex(%x):", value.type)),
              bytes, line_end);
}

// Keys in depth-first order, parents before their subkeys, walked without recursion so that no
// tree, however deep, can exhaust the stack.
void AppendKeys(std::wstring* out, const RegKeyNode& top, const std::wstring& top_name,
                KeySelection selection, bool write_top, const wchar_t* line_end) {
    struct Pending {
        const RegKeyNode* node;
        std::wstring full_name;
    };
    std::vector<Pending> pending;
    pending.push_back({&top, top_name});
    while (!pending.empty()) {
        Pending item = std::move(pending.back());
        pending.pop_back();
        const RegKeyNode& node = *item.node;
        if (selection == KeySelection::kPersistent && node.is_volatile) continue;
        const bool selected =
            selection == KeySelection::kAll || (selection == KeySelection::kVolatile) == node.is_volatile;
        if ((write_top || &node != &top) && selected) {
            *out += L"[" + item.full_name + L"]" + line_end;
            for (const RegValue& value : node.values) AppendValue(out, value, line_end);
            *out += line_end;
        }
        for (auto it = node.subkeys.rbegin(); it != node.subkeys.rend(); ++it) {
            pending.push_back({it->second.get(), item.full_name + L"\\" + it->second->name});
        }
    }
}

}  // namespace

bool ParseHiveName(std::wstring_view name, HiveId* hive) {
    if (EqualsIgnoreCase(name, L"HKEY_LOCAL_MACHINE") || EqualsIgnoreCase(name, L"HKLM")) {
        *hive = HiveId::kLocalMachine;
        return true;
    }
    if (EqualsIgnoreCase(name, L"HKEY_CLASSES_ROOT") || EqualsIgnoreCase(name, L"HKCR")) {
        *hive = HiveId::kClassesRoot;
        return true;
    }
    return false;
}

const wchar_t* HiveFullName(HiveId hive) {
    return hive == HiveId::kLocalMachine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CLASSES_ROOT";
}

LONG ApplyRegTextOps(const std::vector<RegTextOp>& ops, RegKeyNode* root, bool make_volatile,
                     int* failed_line) {
    // The nodes along the previous operation's path (chain[i] is the key at depth i): a value's
    // path is its key's, and keys in a file mostly share a prefix with the key before them. Only
    // deleting a key can drop a node, so that resets the chain.
    std::vector<RegKeyNode*> chain{root};
    const std::vector<std::wstring>* chain_path = nullptr;
    static const std::vector<std::wstring> kRoot;
    for (const RegTextOp& op : ops) {
        *failed_line = op.line;
        const std::vector<std::wstring>& path = op.path != nullptr ? *op.path : kRoot;
        if (path.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        if (op.kind == RegTextOp::Kind::kDeleteKey) {
            if (path.empty()) return ERROR_ACCESS_DENIED;
            chain.resize(1);
            chain_path = nullptr;
            RegKeyNode* parent = FindKey(*root, {path.begin(), path.end() - 1});
            if (parent != nullptr) parent->RemoveSubkey(path.back());
            continue;
        }
        std::size_t shared = 0;
        if (chain_path != nullptr) {
            const std::size_t most = std::min(chain_path->size(), path.size());
            while (shared < most && (*chain_path)[shared] == path[shared]) ++shared;
        }
        chain.resize(shared + 1);
        chain_path = &path;
        RegKeyNode* node = chain.back();
        for (std::size_t depth = shared; depth < path.size(); ++depth) {
            const std::wstring& name = path[depth];
            std::wstring folded = ToUpper(name);
            auto it = node->subkeys.lower_bound(folded);
            if (it == node->subkeys.end() || it->first != folded) {
                if (node->is_volatile && !make_volatile) return ERROR_CHILD_MUST_BE_VOLATILE;
                auto child = std::make_unique<RegKeyNode>();
                child->name = name;
                child->is_volatile = make_volatile;
                it = node->subkeys.emplace_hint(it, std::move(folded), std::move(child));
            }
            node = it->second.get();
            chain.push_back(node);
        }
        if (op.kind == RegTextOp::Kind::kValue) node->SetValue(op.value_name, op.type, op.data);
        if (op.kind == RegTextOp::Kind::kDeleteValue) node->RemoveValue(op.value_name);
    }
    *failed_line = 0;
    return ERROR_SUCCESS;
}

bool ParseRegText(std::string_view bytes, std::vector<RegTextOp>* ops, RegTextError* error) {
    const std::wstring text = DecodeFile(bytes);
    std::vector<RegTextOp> parsed;
    if (!Parser(SplitLines(text), &parsed, error).Run()) return false;
    *ops = std::move(parsed);
    return true;
}

std::wstring WriteRegText(const RegKeyNode& node, const std::wstring& full_name, KeySelection selection,
                          bool skip_empty_top, const wchar_t* line_end) {
    std::wstring out = std::wstring(kHeader5) + line_end + line_end;
    AppendKeys(&out, node, full_name, selection, !(skip_empty_top && node.values.empty()), line_end);
    return out;
}

std::string EncodeUtf16leWithBom(const std::wstring& text) {
    std::vector<std::uint8_t> bytes = WideToUtf16le(text);
    std::string out = "\xFF\xFE";
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return out;
}

}  // namespace zr::platform::reg
