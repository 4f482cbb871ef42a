#include "platform/registry_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <memory>
#include <tuple>

#include "platform/registry.h"
#include "platform/text.h"

namespace zr::platform::reg {
namespace {

constexpr std::wstring_view kHeader5 = L"Windows Registry Editor Version 5.00";
constexpr std::wstring_view kHeader4 = L"REGEDIT4";
constexpr std::size_t kHexLineWidth = 77;

// Widens kBlock bytes into `out` when they are all ASCII; the compiler makes vector code of a
// block copied aside.
template <std::size_t kBlock>
bool WidenAsciiBlock(const unsigned char* in, wchar_t* out) {
    unsigned char chunk[kBlock];
    std::memcpy(chunk, in, kBlock);
    std::uint64_t words[kBlock / 8];
    std::memcpy(words, chunk, sizeof words);
    std::uint64_t any = 0;
    for (std::uint64_t word : words) any |= word;
    if ((any & 0x8080808080808080ull) != 0) return false;
    wchar_t wide[kBlock];
    for (std::size_t k = 0; k < kBlock; ++k) wide[k] = static_cast<wchar_t>(chunk[k]);
    std::memcpy(out, wide, sizeof wide);
    return true;
}

// Widens the ASCII bytes at the start of `in` into `out`, a block at a time where it can; how many.
std::size_t WidenAscii(const unsigned char* in, std::size_t size, wchar_t* out) {
    std::size_t ascii = 0;
    while (ascii + 16 <= size && WidenAsciiBlock<16>(in + ascii, out + ascii)) ascii += 16;
    if (ascii + 8 <= size && WidenAsciiBlock<8>(in + ascii, out + ascii)) ascii += 8;
    for (; ascii < size && in[ascii] < 0x80; ++ascii) out[ascii] = static_cast<wchar_t>(in[ascii]);
    return ascii;
}

// Spaces as the C library sees them; ASCII, most of any file, is spaced alike in every locale.
bool IsSpace(wchar_t c) {
    if (static_cast<std::uint32_t>(c) < 0x80) return c == L' ' || (c >= L'\t' && c <= L'\r');
    return std::iswspace(static_cast<wint_t>(c)) != 0;
}

std::wstring_view TrimRight(std::wstring_view s) {
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::wstring_view TrimLeft(std::wstring_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    return s;
}

// The lines of a file, one more than it has line breaks; the "\r" of a "\r\n" belongs to no line.
// UTF-16LE files (with a byte-order mark) and REGEDIT4 ones (Windows-1252) are decoded whole;
// UTF-8, hive files among them, a line at a time into one buffer, which comes to the same: no
// line break is part of a UTF-8 sequence, and the decoder starts afresh at every lead byte. A line
// holds until the next is read.
class Lines {
  public:
    explicit Lines(std::string_view bytes) {
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE) {
            decoded_ = Utf16leToWide(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2,
                                     (bytes.size() - 2) & ~1u);
            size_ = decoded_.size();
            return;
        }
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
        if (bytes.starts_with("REGEDIT4")) {
            decoded_ = AnsiToWide(bytes);
            size_ = decoded_.size();
            return;
        }
        utf8_ = bytes;
        size_ = bytes.size();
        is_utf8_ = true;
    }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    bool More() const { return pos_ <= size_; }
    std::wstring_view Next() {
        std::wstring_view line = is_utf8_ ? NextUtf8() : NextDecoded();
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        ++number_;
        return line;
    }
    int Number() const { return number_; }  // of the line Next gave last, from 1

  private:
    std::wstring_view NextDecoded() {
        const std::wstring_view text(decoded_);
        std::size_t end = text.find(L'\n', pos_);
        if (end == std::wstring_view::npos) end = text.size();
        const std::wstring_view line = text.substr(pos_, end - pos_);
        pos_ = end + 1;
        return line;
    }

    std::wstring_view NextUtf8() {
        const char* start = utf8_.data() + pos_;
        const std::size_t rest = size_ - pos_;
        const void* line_break = rest > 0 ? std::memchr(start, '\n', rest) : nullptr;
        const std::size_t length =
            line_break != nullptr ? static_cast<std::size_t>(static_cast<const char*>(line_break) - start)
                                  : rest;
        pos_ += length + 1;
        // Decoded never takes more units than it has bytes.
        if (length > capacity_) {
            capacity_ = std::max(length, 2 * capacity_);
            line_ = std::make_unique_for_overwrite<wchar_t[]>(capacity_);
        }
        const std::size_t ascii =
            WidenAscii(reinterpret_cast<const unsigned char*>(start), length, line_.get());
        if (ascii == length) return {line_.get(), length};
        const std::wstring decoded = Utf8ToWide(std::string_view(start + ascii, length - ascii));
        std::wmemcpy(line_.get() + ascii, decoded.data(), decoded.size());
        return {line_.get(), ascii + decoded.size()};
    }

    std::wstring decoded_;
    std::string_view utf8_;
    bool is_utf8_ = false;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    int number_ = 0;
    std::unique_ptr<wchar_t[]> line_;  // the UTF-8 line last read, decoded
    std::size_t capacity_ = 0;
};

// One operation as the parser reads it: the names, value name and data are views that hold only
// until the next line is read.
struct ParsedLine {
    RegTextOp::Kind kind = RegTextOp::Kind::kKey;
    int line = 0;
    HiveId hive = HiveId::kLocalMachine;
    const std::vector<std::wstring_view>* path = nullptr;  // below the hive's root; a value's key's
    std::wstring_view value_name;
    DWORD type = 0;
    const std::vector<BYTE>* data = nullptr;  // null for keys and deleted values
};

// Where the parser hands each operation, in file order.
class LineSink {
  public:
    virtual void Take(const ParsedLine& line) = 0;

  protected:
    ~LineSink() = default;
};

class Parser {
  public:
    Parser(std::string_view bytes, LineSink* sink, RegTextError* error)
        : lines_(bytes), sink_(sink), error_(error) {}

    bool Run() {
        std::wstring_view header;
        while (lines_.More() && header.empty()) header = TrimRight(lines_.Next());
        if (header.empty()) return Fail(1, "empty file: expected \"Windows Registry Editor Version 5.00\"");
        if (header == kHeader4) {
            ansi_ = true;
        } else if (header != kHeader5) {
            return Fail(lines_.Number(),
                        "not a registry file: expected \"Windows Registry Editor Version 5.00\"");
        }
        while (lines_.More()) {
            std::wstring_view line = TrimLeft(TrimRight(lines_.Next()));
            const int line_number = lines_.Number();
            // A value's data may go on over several lines, each ended by "\"; only those are copied.
            if (GoesOn(line) && lines_.More()) {
                joined_.assign(line);
                while (GoesOn(joined_) && lines_.More()) {
                    joined_.pop_back();
                    joined_ += TrimLeft(TrimRight(lines_.Next()));
                }
                line = joined_;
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
        // Its names are kept for its values and, by the sink, for comparing with the next key's: the
        // line is held in one of two buffers, the other holding the key before.
        std::wstring& held = key_lines_[next_key_line_];
        next_key_line_ = 1 - next_key_line_;
        held.assign(line);
        std::wstring_view name = std::wstring_view(held).substr(1, held.size() - 2);
        ParsedLine op;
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
        std::wstring_view rest =
            root.size() < name.size() ? name.substr(root.size() + 1) : std::wstring_view();
        if (SplitKeyPathViews(rest, &key_path_) != ERROR_SUCCESS) return Fail(number, BadKeyName(name, rest));
        key_hive_ = known_hive_;
        have_key_ = op.kind == RegTextOp::Kind::kKey;
        op.line = number;
        op.hive = key_hive_;
        op.path = &key_path_;
        sink_->Take(op);
        return true;
    }

    static std::size_t FindEscapeOrQuote(std::wstring_view s, std::size_t from) {
        while (from < s.size() && s[from] != L'\\' && s[from] != L'"') ++from;
        return from;
    }

    // Reads a quoted string at s[*pos] (which is '"'); "\\" and "\"" are the escapes. *out views
    // `s` when the string holds no backslash, else *scratch.
    static bool ReadQuoted(std::wstring_view s, std::size_t* pos, std::wstring* scratch,
                           std::wstring_view* out) {
        const std::size_t start = *pos + 1;
        const std::size_t rest = s.size() - start;
        if (const wchar_t* quote = rest > 0 ? std::wmemchr(s.data() + start, L'"', rest) : nullptr) {
            const auto length = static_cast<std::size_t>(quote - (s.data() + start));
            if (length == 0 || std::wmemchr(s.data() + start, L'\\', length) == nullptr) {
                *out = s.substr(start, length);
                *pos = start + length + 1;
                return true;
            }
        }
        std::size_t i = FindEscapeOrQuote(s, start);
        scratch->assign(s.substr(start, i - start));
        while (i < s.size()) {
            if (s[i] == L'"') {
                *out = *scratch;
                *pos = i + 1;
                return true;
            }
            // A backslash escapes a following backslash or '"' and stands for itself before anything else.
            if (i + 1 < s.size() && (s[i + 1] == L'\\' || s[i + 1] == L'"')) ++i;
            scratch->push_back(s[i++]);
            const std::size_t special = FindEscapeOrQuote(s, i);
            scratch->append(s.substr(i, special - i));
            i = special;
        }
        return false;
    }

    bool ParseHexBytes(std::wstring_view s, std::vector<BYTE>* out, int number) {
        out->clear();
        s = TrimLeft(TrimRight(s));
        while (!s.empty()) {
            std::size_t comma = s.find(L',');
            std::wstring_view item = TrimLeft(TrimRight(s.substr(0, comma)));
            if (item.empty() && comma == std::wstring_view::npos) break;  // a trailing comma
            if (item.size() != 2 || HexDigitValue(item[0]) < 0 || HexDigitValue(item[1]) < 0) {
                return Fail(number, "bad hex byte \"" + WideToUtf8(item) + "\": expected two hex digits");
            }
            out->push_back(static_cast<BYTE>(HexDigitValue(item[0]) * 16 + HexDigitValue(item[1])));
            if (comma == std::wstring_view::npos) break;
            s.remove_prefix(comma + 1);
        }
        return true;
    }

    bool ParseValueLine(std::wstring_view line, int number) {
        ParsedLine op;
        op.line = number;
        op.hive = key_hive_;
        op.path = &key_path_;
        std::size_t pos = 0;
        if (line.front() == L'@') {
            pos = 1;
        } else if (line.front() == L'"') {
            if (!ReadQuoted(line, &pos, &name_, &op.value_name))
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
            sink_->Take(op);
            return true;
        }
        op.kind = RegTextOp::Kind::kValue;
        if (!ParseData(rest, &op, number)) return false;
        op.data = &data_;
        sink_->Take(op);
        return true;
    }

    // Into data_.
    bool ParseData(std::wstring_view rest, ParsedLine* op, int number) {
        if (!rest.empty() && rest.front() == L'"') {
            std::size_t pos = 0;
            std::wstring_view text;
            if (!ReadQuoted(rest, &pos, &text_, &text))
                return Fail(number, "string data without a closing '\"'");
            if (!TrimLeft(rest.substr(pos)).empty())
                return Fail(number, "unexpected text after the string data");
            op->type = REG_SZ;
            const std::size_t text_bytes = text.size() * sizeof(wchar_t);
            data_.resize(text_bytes + sizeof(wchar_t));  // the text and its NUL
            if (!text.empty()) std::memcpy(data_.data(), text.data(), text_bytes);
            std::memset(data_.data() + text_bytes, 0, sizeof(wchar_t));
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
            data_.assign({static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                          static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)});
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
        if (!ParseHexBytes(bytes_text, &data_, number)) return false;
        if (op->type == REG_SZ || op->type == REG_EXPAND_SZ || op->type == REG_MULTI_SZ) {
            if (ansi_) {
                data_ = WideToData(
                    AnsiToWide(std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size())));
                return true;
            }
            if (data_.size() % 2 != 0) return Fail(number, "string data with an odd number of bytes");
            data_ = WideToData(Utf16leToWide(data_.data(), data_.size()));
            return true;
        }
        return true;
    }

    Lines lines_;
    LineSink* sink_;
    RegTextError* error_;
    // Kept from line to line so that their room is reused.
    std::wstring joined_;
    std::wstring name_;
    std::wstring text_;
    std::vector<BYTE> data_;
    // The last key line's names (views into key_lines_) and hive; values are read only while have_key_.
    std::wstring key_lines_[2];
    int next_key_line_ = 0;
    std::vector<std::wstring_view> key_path_;
    HiveId key_hive_ = HiveId::kLocalMachine;
    bool have_key_ = false;
    std::wstring known_root_;  // empty, or a spelling ParseHiveName took, as known_hive_
    HiveId known_hive_ = HiveId::kLocalMachine;
    bool ansi_ = false;
};

// The parsed operations as RegTextOp; a key's values share its path.
class OpCollector final : public LineSink {
  public:
    explicit OpCollector(std::vector<RegTextOp>* ops) : ops_(ops) {}
    void Take(const ParsedLine& line) override {
        RegTextOp op;
        op.kind = line.kind;
        op.line = line.line;
        op.hive = line.hive;
        if (line.kind == RegTextOp::Kind::kKey || line.kind == RegTextOp::Kind::kDeleteKey)
            path_ = std::make_shared<const std::vector<std::wstring>>(line.path->begin(), line.path->end());
        op.path = path_;
        op.value_name = line.value_name;
        op.type = line.type;
        if (line.data != nullptr) op.data = *line.data;
        ops_->push_back(std::move(op));
    }

  private:
    std::vector<RegTextOp>* ops_;
    std::shared_ptr<const std::vector<std::wstring>> path_;
};

// Applies operations in file order to a hive's tree. It keeps the nodes along the previous
// operation's path (chain_[i] is the key at depth i): a value's path is its key's, and keys in a
// file mostly share a prefix with the key before them. Only deleting a key can drop a node, so
// that resets the chain.
class TreeApplier {
  public:
    TreeApplier(RegKeyNode* root, bool make_volatile) : root_(root), make_volatile_(make_volatile) {
        chain_.push_back(root);
    }

    [[nodiscard]] LONG Apply(RegTextOp::Kind kind, const std::vector<std::wstring_view>& path,
                             std::wstring_view value_name, DWORD type, const std::vector<BYTE>& data) {
        if (path.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        if (kind == RegTextOp::Kind::kDeleteKey) {
            if (path.empty()) return ERROR_ACCESS_DENIED;
            chain_.resize(1);
            chain_names_.clear();
            have_chain_ = false;
            RegKeyNode* parent = root_;
            for (std::size_t i = 0; i + 1 < path.size() && parent != nullptr; ++i)
                parent = parent->FindSubkey(path[i]);
            if (parent != nullptr) parent->RemoveSubkey(path.back());
            return ERROR_SUCCESS;
        }
        std::size_t shared = 0;
        if (have_chain_) {
            const std::size_t most = std::min(chain_names_.size(), path.size());
            while (shared < most && SameName(chain_names_[shared], path[shared])) ++shared;
        }
        chain_.resize(shared + 1);
        chain_names_.assign(path.begin(), path.end());
        have_chain_ = true;
        RegKeyNode* node = chain_.back();
        for (std::size_t depth = shared; depth < path.size(); ++depth) {
            const std::wstring_view folded = FoldName(path[depth], &scratch_);
            // Files list keys in name order: a new key mostly goes last.
            auto it = node->subkeys.end();
            if (!node->subkeys.empty() && !(std::prev(it)->first.Folded() < folded))
                it = node->subkeys.lower_bound(folded);
            if (it == node->subkeys.end() || it->first.Folded() != folded) {
                if (node->is_volatile && !make_volatile_) return ERROR_CHILD_MUST_BE_VOLATILE;
                it = node->subkeys.emplace_hint(it, std::piecewise_construct,
                                                std::forward_as_tuple(path[depth], folded),
                                                std::forward_as_tuple());
                it->second.is_volatile = make_volatile_;
            }
            node = &it->second;
            chain_.push_back(node);
        }
        if (kind == RegTextOp::Kind::kValue) node->SetValue(value_name, type, data);
        if (kind == RegTextOp::Kind::kDeleteValue) node->RemoveValue(value_name);
        return ERROR_SUCCESS;
    }

  private:
    // The names of a value's lines are the very views of its key's line.
    static bool SameName(std::wstring_view a, std::wstring_view b) {
        return (a.data() == b.data() && a.size() == b.size()) || a == b;
    }

    RegKeyNode* root_;
    bool make_volatile_;
    std::vector<RegKeyNode*> chain_;
    std::vector<std::wstring_view> chain_names_;  // views the caller keeps alive
    bool have_chain_ = false;
    std::wstring scratch_;
};

// A hive file applied as it is read: the first operation of another hive, or the first that cannot
// be applied, is kept and nothing after it is applied.
class TreeBuilder final : public LineSink {
  public:
    TreeBuilder(HiveId hive, RegKeyNode* root, bool make_volatile)
        : hive_(hive), applier_(root, make_volatile) {}
    void Take(const ParsedLine& line) override {
        static const std::vector<BYTE> kNoData;
        if (other_hive_line_ != 0) return;
        if (line.hive != hive_) {
            other_hive_line_ = line.line;
            return;
        }
        if (failed_line_ != 0) return;
        const LONG status = applier_.Apply(line.kind, *line.path, line.value_name, line.type,
                                           line.data != nullptr ? *line.data : kNoData);
        if (status != ERROR_SUCCESS) {
            failed_line_ = line.line;
            status_ = status;
        }
    }
    int OtherHiveLine() const { return other_hive_line_; }
    int FailedLine() const { return failed_line_; }
    LONG Status() const { return status_; }

  private:
    HiveId hive_;
    TreeApplier applier_;
    int other_hive_line_ = 0;
    int failed_line_ = 0;
    LONG status_ = ERROR_SUCCESS;
};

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
            pending.push_back({&it->second, item.full_name + L"\\" + std::wstring(it->first.Given())});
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
    TreeApplier applier(root, make_volatile);
    // Views of the names of the operation's path, made again only when the path changes.
    std::vector<std::wstring_view> path;
    const std::vector<std::wstring>* viewed = nullptr;
    for (const RegTextOp& op : ops) {
        *failed_line = op.line;
        if (op.path.get() != viewed || path.empty()) {
            viewed = op.path.get();
            path.clear();
            if (viewed != nullptr) path.assign(viewed->begin(), viewed->end());
        }
        if (LONG status = applier.Apply(op.kind, path, op.value_name, op.type, op.data);
            status != ERROR_SUCCESS)
            return status;
    }
    *failed_line = 0;
    return ERROR_SUCCESS;
}

bool ParseRegText(std::string_view bytes, std::vector<RegTextOp>* ops, RegTextError* error) {
    std::vector<RegTextOp> parsed;
    OpCollector collector(&parsed);
    if (!Parser(bytes, &collector, error).Run()) return false;
    *ops = std::move(parsed);
    return true;
}

bool ApplyRegTextFile(std::string_view bytes, HiveId hive, bool make_volatile, RegKeyNode* root,
                      RegTextError* error) {
    TreeBuilder builder(hive, root, make_volatile);
    if (!Parser(bytes, &builder, error).Run()) return false;
    if (builder.OtherHiveLine() != 0) {
        *error = {builder.OtherHiveLine(),
                  std::string("a key of another hive than ") + WideToUtf8(HiveFullName(hive))};
        return false;
    }
    if (builder.FailedLine() != 0) {
        *error = {builder.FailedLine(),
                  "cannot apply this line (error " + std::to_string(builder.Status()) + ")"};
        return false;
    }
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
