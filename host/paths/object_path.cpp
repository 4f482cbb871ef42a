/*
 * Parses WMI object paths into server, namespace, class and keys, and writes, sorts and compares
 * them. Parsing is one pass from left to right over a shared position: first the prefix, then the
 * class name, then keys, a single unnamed value or the singleton mark. Key values are brought to
 * one spelling while they are read, so that later comparisons can work on plain text. The
 * formatting functions use the type noted during parsing to decide whether a value is quoted. At
 * the end are the tests for whether a server name means this computer.
 */
#include "host/paths/object_path.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/system_info.h"
#include "platform/text.h"

namespace zr::host {
namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}
bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t';
}
// Code units from 0x80 up are accepted without further checks, so non-ASCII names pass, while
// ASCII is limited to letters and the underscore.
bool IsIdentStart(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_' || c >= 0x80;
}
bool IsIdentChar(wchar_t c) {
    return IsIdentStart(c) || (c >= L'0' && c <= L'9');
}

using zr::platform::HexDigitValue;

// Good for one Parse call, because the position and colon flag are not reset. It holds a view, so
// the text must outlive it.
class Parser {
  public:
    explicit Parser(std::wstring_view text) : text_(text) {}

    bool Parse(ObjectPath* out) {
        ObjectPath path;
        if (!ParsePrefix(&path)) return false;
        // The prefix took the whole text and no colon followed, as in `root\cimv2`. With a
        // trailing colon a class is required, so `root\cimv2:` fails on the class name below.
        if (pos_ == text_.size() && path.class_name.empty() && !path.ns.empty() && !had_colon_) {
            *out = std::move(path);  // namespace only
            return true;
        }
        if (!ParseIdentifier(&path.class_name, L"class name")) return false;
        if (pos_ < text_.size()) {
            if (text_[pos_] == L'.') {
                ++pos_;
                if (!ParseKeyList(&path.keys)) return false;
            } else if (text_[pos_] == L'=') {
                ++pos_;
                SkipSpaces();
                if (pos_ < text_.size() && text_[pos_] == L'@') {
                    ++pos_;
                    path.singleton = true;
                } else {
                    // `Class=value` gives a key without a name. FormatRelativePath recognises the
                    // empty name and writes the same short form back.
                    ObjectPathKey key;
                    if (!ParseValue(&key)) return false;
                    path.keys.push_back(std::move(key));
                }
                SkipSpaces();
            } else {
                return Fail(L"'.' or '=' expected after the class name");
            }
        }
        // Reached by the forms with a value as well, so `Class="a"x` is refused rather than cut
        // short.
        if (pos_ != text_.size()) return Fail(L"unexpected text after the path");
        *out = std::move(path);
        return true;
    }

    const std::wstring& error() const { return error_; }

  private:
    // The message takes the position from pos_, so callers move pos_ to the offending character
    // first. It returns false so that a caller can report and leave in one statement.
    bool Fail(const std::wstring& reason) {
        error_ = reason + L" at position " + std::to_wstring(pos_);
        return false;
    }

    void SkipSpaces() {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    }

    // `\\server\ns:`, `//server/ns:`, `ns:`, or a namespace path without class.
    bool ParsePrefix(ObjectPath* path) {
        std::size_t ns_start = 0;
        bool has_server = false;
        if (text_.size() >= 2 && IsSeparator(text_[0]) && IsSeparator(text_[1])) {
            // The server name runs to the next separator. Meeting the end, a colon or a quote
            // instead is an error, as a namespace must follow a server.
            std::size_t p = 2;
            while (p < text_.size() && !IsSeparator(text_[p]) && text_[p] != L':' && text_[p] != L'"') ++p;
            if (p == 2) {
                pos_ = 2;
                return Fail(L"server name expected");
            }
            path->server = std::wstring(text_.substr(2, p - 2));
            if (p == text_.size()) {
                pos_ = p;
                return Fail(L"namespace expected after the server name");
            }
            if (!IsSeparator(text_[p])) {
                pos_ = p;
                return Fail(L"'\\' expected after the server name");
            }
            ns_start = p + 1;
            has_server = true;
        }
        // The namespace ends at ':' seen before any part of the class and key list.
        std::size_t p = ns_start;
        // Stopping at '.', '=' and '"' keeps a colon inside a key value from being taken for the
        // end of the namespace: in `X.Tag="a:b"` the scan ends at the dot.
        bool saw_separator = false;
        while (p < text_.size() && text_[p] != L':' && text_[p] != L'.' && text_[p] != L'=' &&
               text_[p] != L'"') {
            saw_separator = saw_separator || IsSeparator(text_[p]);
            ++p;
        }
        const bool colon = p < text_.size() && text_[p] == L':';
        // Without a server or colon, the text is a namespace only if it has a separator and the
        // scan reached its end. So `root\cimv2` is a namespace, while `root` alone is read as a
        // class name.
        if (!colon && !has_server && !(saw_separator && p == text_.size())) {
            pos_ = 0;
            return true;  // a relative path: no prefix
        }
        // Only paths with a server get this far without a colon; they must end after the
        // namespace, so `\\srv\root.x` is refused at the dot.
        if (!colon && p != text_.size()) {
            pos_ = p;
            return Fail(L"':' expected after the namespace");
        }
        std::wstring ns;
        // Replacing '/' by '\' one for one keeps the length, so an index into `ns` is still an
        // offset from ns_start. ValidNamespace relies on this, and on pos_ being set to ns_start,
        // to report the position of a bad character.
        for (std::size_t i = ns_start; i < p; ++i) ns.push_back(IsSeparator(text_[i]) ? L'\\' : text_[i]);
        pos_ = ns_start;
        if (!ValidNamespace(ns)) return false;
        path->ns = std::move(ns);
        had_colon_ = colon;
        pos_ = colon ? p + 1 : p;
        return true;
    }

    bool ValidNamespace(const std::wstring& ns) {
        if (ns.empty()) return Fail(L"namespace expected");
        std::size_t start = 0;
        while (true) {
            // The min turns "not found" into the end of the string, so the last name is checked
            // like the others. In `root\` the last name starts at the end and is refused as empty.
            const std::size_t end = std::min(ns.find(L'\\', start), ns.size());
            if (end == start) return Fail(L"empty namespace name");
            for (std::size_t i = start; i < end; ++i) {
                if (!IsIdentChar(ns[i])) {
                    pos_ += i;
                    return Fail(L"invalid character in the namespace");
                }
            }
            if (end == ns.size()) return true;
            start = end + 1;
        }
    }

    // Takes the longest run of identifier characters and leaves pos_ on the character after it;
    // `what` appears only in the error text.
    bool ParseIdentifier(std::wstring* out, const wchar_t* what) {
        if (pos_ >= text_.size() || !IsIdentStart(text_[pos_]) ||
            (text_[pos_] >= L'0' && text_[pos_] <= L'9')) {
            return Fail(std::wstring(what) + L" expected");
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
        *out = std::wstring(text_.substr(start, pos_ - start));
        return true;
    }

    // Needs at least one key and a key after each comma, so both `X.` and `X.a=1,` fail. Spaces
    // are allowed around names, '=' and commas.
    bool ParseKeyList(std::vector<ObjectPathKey>* keys) {
        while (true) {
            SkipSpaces();
            ObjectPathKey key;
            if (!ParseIdentifier(&key.name, L"key name")) return false;
            SkipSpaces();
            if (pos_ >= text_.size() || text_[pos_] != L'=') return Fail(L"'=' expected after the key name");
            ++pos_;
            SkipSpaces();
            if (!ParseValue(&key)) return false;
            keys->push_back(std::move(key));
            SkipSpaces();
            if (pos_ >= text_.size()) return true;
            if (text_[pos_] != L',') return Fail(L"',' expected between keys");
            ++pos_;
        }
    }

    bool ParseValue(ObjectPathKey* key) {
        if (pos_ >= text_.size()) return Fail(L"key value expected");
        const wchar_t c = text_[pos_];
        if (c == L'"') return ParseQuoted(key);
        if (c == L'-' || c == L'+' || (c >= L'0' && c <= L'9')) return ParseNumber(key);
        if (IsIdentStart(c)) {
            std::wstring word;
            const std::size_t start = pos_;
            (void)ParseIdentifier(&word, L"value");
            if (zr::platform::EqualsIgnoreCase(word, L"TRUE") ||
                zr::platform::EqualsIgnoreCase(word, L"FALSE")) {
                // Stored in upper case so that `true` and `TRUE` give equal key texts.
                key->text = zr::platform::ToUpper(word);
                key->apparent_type = CIM_BOOLEAN;
                return true;
            }
            // Goes back to the start of the word, so the error points there and not behind it.
            pos_ = start;
        }
        return Fail(L"key value expected");
    }

    // `\"` and `\\` are the escapes; any other backslash stands for itself.
    bool ParseQuoted(ObjectPathKey* key) {
        // Remembered so that a missing end quote is reported at the opening quote instead of the
        // end of the text.
        const std::size_t open = pos_;
        ++pos_;
        std::wstring value;
        while (pos_ < text_.size()) {
            const wchar_t c = text_[pos_];
            if (c == L'"') {
                ++pos_;
                key->text = std::move(value);
                key->apparent_type = CIM_STRING;
                return true;
            }
            // Thus `"C:\a\\b"` yields `C:\a\b`: the first backslash is kept as it is and the pair
            // becomes one. A quote after a single backslash does not close the value.
            if (c == L'\\' && pos_ + 1 < text_.size() &&
                (text_[pos_ + 1] == L'"' || text_[pos_ + 1] == L'\\')) {
                value.push_back(text_[pos_ + 1]);
                pos_ += 2;
                continue;
            }
            value.push_back(c);
            ++pos_;
        }
        pos_ = open;
        return Fail(L"unterminated quoted value");
    }

    // Reads an optional sign and decimal or 0x digits, and stores the value as decimal text.
    // Different spellings therefore compare equal: `0x10`, `+16` and `16` all give "16", and `-0`
    // gives "0".
    bool ParseNumber(ObjectPathKey* key) {
        const std::size_t start = pos_;
        bool negative = false;
        if (text_[pos_] == L'-' || text_[pos_] == L'+') {
            negative = text_[pos_] == L'-';
            ++pos_;
        }
        unsigned base = 10;
        if (pos_ + 1 < text_.size() && text_[pos_] == L'0' &&
            (text_[pos_ + 1] == L'x' || text_[pos_ + 1] == L'X')) {
            base = 16;
            pos_ += 2;
        }
        const std::size_t digits = pos_;
        std::uint64_t magnitude = 0;
        while (pos_ < text_.size()) {
            const int d = base == 16 ? HexDigitValue(text_[pos_])
                                     : (text_[pos_] >= L'0' && text_[pos_] <= L'9' ? text_[pos_] - L'0' : -1);
            if (d < 0) break;
            // Tests before multiplying, so the 64-bit value cannot wrap. After 1844674407370955161
            // a decimal 5 is accepted and gives the largest value, while a 6 is refused.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base) {
                pos_ = start;
                return Fail(L"number out of range");
            }
            magnitude = magnitude * base + static_cast<unsigned>(d);
            ++pos_;
        }
        // Catches a sign or `0x` with nothing behind it. The next check refuses a number that runs
        // into a name, such as `12ab`.
        if (pos_ == digits) return Fail(L"digits expected");
        if (pos_ < text_.size() && IsIdentChar(text_[pos_])) return Fail(L"invalid character in a number");
        // The size of the smallest signed 64-bit number, which is one more than the largest
        // positive one.
        constexpr std::uint64_t kInt64Magnitude = std::uint64_t{1} << 63;
        if (negative) {
            if (magnitude > kInt64Magnitude) {
                pos_ = start;
                return Fail(L"number out of range");
            }
            key->text = magnitude == 0 ? L"0" : L"-" + std::to_wstring(magnitude);
            // The narrowest type that fits is chosen: -2147483648 is still CIM_SINT32 and
            // -2147483649 is CIM_SINT64. Without a minus sign, 2147483647 is CIM_SINT32 and
            // 2147483648 is CIM_UINT64.
            key->apparent_type = magnitude <= (std::uint64_t{1} << 31) ? CIM_SINT32 : CIM_SINT64;
        } else {
            key->text = std::to_wstring(magnitude);
            key->apparent_type = magnitude <= 0x7FFFFFFFu ? CIM_SINT32 : CIM_UINT64;
        }
        return true;
    }

    std::wstring_view text_;
    std::size_t pos_ = 0;
    bool had_colon_ = false;
    std::wstring error_;
};

bool IsQuotedType(CIMTYPE type) {
    // Drops the array flag, so an array type is judged by its element type.
    const CIMTYPE base = type & ~CIM_FLAG_ARRAY;
    return base == CIM_STRING || base == CIM_DATETIME || base == CIM_REFERENCE || base == CIM_CHAR16;
}

}  // namespace

// Parses into a local path, so `out` keeps its old content on failure. Both pointers may be null,
// which allows a plain validity check.
bool ParseObjectPath(std::wstring_view text, ObjectPath* out, std::wstring* error) {
    Parser parser(text);
    ObjectPath path;
    if (!parser.Parse(&path)) {
        if (error != nullptr) *error = parser.error();
        return false;
    }
    if (out != nullptr) *out = std::move(path);
    return true;
}

// The reverse of ParseQuoted: `a"b\c` becomes `"a\"b\\c"`. Every backslash is doubled, so one at
// the end of the value cannot swallow the closing quote.
std::wstring QuotePathValue(std::wstring_view value) {
    std::wstring quoted;
    quoted.reserve(value.size() + 2);
    quoted.push_back(L'"');
    for (wchar_t c : value) {
        if (c == L'"' || c == L'\\') quoted.push_back(L'\\');
        quoted.push_back(c);
    }
    quoted.push_back(L'"');
    return quoted;
}

std::wstring FormatPathKeyValue(const ObjectPathKey& key) {
    return IsQuotedType(key.apparent_type) ? QuotePathValue(key.text) : key.text;
}

std::wstring FormatRelativePath(std::wstring_view class_name, const std::vector<ObjectPathKey>& keys,
                                bool singleton) {
    std::wstring text(class_name);
    if (singleton) return text + L"=@";
    // A single unnamed key gives `Class=value`. With no keys the loop below adds nothing and the
    // class name stands alone.
    if (keys.size() == 1 && keys[0].name.empty()) return text + L"=" + FormatPathKeyValue(keys[0]);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        text += i == 0 ? L"." : L",";
        text += keys[i].name;
        text += L"=";
        text += FormatPathKeyValue(keys[i]);
    }
    return text;
}

// Works on its own copy, so the caller's order is kept. The stable sort leaves names that differ
// only in case in the order they came.
std::vector<ObjectPathKey> SortKeysByName(std::vector<ObjectPathKey> keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const ObjectPathKey& a, const ObjectPathKey& b) {
        return zr::platform::CompareIgnoreCase(a.name, b.name) < 0;
    });
    return keys;
}

std::wstring FormatObjectPath(const ObjectPath& path) {
    std::wstring prefix;
    if (!path.server.empty())
        prefix = L"\\\\" + path.server + L"\\" + path.ns;
    else
        prefix = path.ns;
    // A path without a class is written as its namespace alone, with no trailing colon, which is
    // the form the parser reads as namespace only.
    if (path.class_name.empty()) return prefix;
    const std::wstring relative = FormatRelativePath(path.class_name, path.keys, path.singleton);
    return prefix.empty() ? relative : prefix + L":" + relative;
}

bool PathsEqualForLookup(const ObjectPath& a, const ObjectPath& b) {
    if (!NamesEqual(a.class_name, b.class_name) || a.singleton != b.singleton ||
        a.keys.size() != b.keys.size()) {
        return false;
    }
    // With equal key counts, finding a partner for every key of `a` is enough, whatever the order.
    // Names ignore case and values must match exactly; the value type, server and namespace are
    // not compared.
    for (const ObjectPathKey& ka : a.keys) {
        const bool found = std::any_of(b.keys.begin(), b.keys.end(), [&](const ObjectPathKey& kb) {
            return NamesEqual(ka.name, kb.name) && ka.text == kb.text;
        });
        if (!found) return false;
    }
    return true;
}

std::wstring LocalServerName() {
    wchar_t buffer[64] = {};
    DWORD size = 64;
    // On failure it returns ".", which IsLocalServer also accepts as this computer. On success
    // `size` is the length without the terminating null.
    if (!GetComputerNameExW(ComputerNameNetBIOS, buffer, &size)) return L".";
    return std::wstring(buffer, size);
}

bool IsLocalServer(std::wstring_view server) {
    if (server.empty() || server == L"." || NamesEqual(server, LocalServerName())) return true;
    // The DNS names are asked for only when the shorter tests have failed. A name that cannot be
    // read is passed over, and the other one is still tried.
    for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsFullyQualified, ComputerNameDnsHostname}) {
        wchar_t buffer[256] = {};
        DWORD size = 256;
        if (GetComputerNameExW(format, buffer, &size) && NamesEqual(server, std::wstring_view(buffer, size)))
            return true;
    }
    return false;
}

}  // namespace zr::host
