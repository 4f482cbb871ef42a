/*
 * Turns the text of a MOF file into a flat list of tokens, after decoding its bytes to wide
 * characters. Run calls Next until it yields an end or error token; Next skips blanks and
 * comments, then picks the kind of token from one to three characters of lookahead, handing
 * literals to Quoted and Number. All of them share one cursor, which moves forward only, and no
 * token is ever re-read. Lexing stops at the first error, whose token carries the message as its
 * text and the position where the bad token or comment began.
 */
#include "host/repository/mof_lexer.h"

#include <charconv>
#include <limits>

#include "host/paths/object_path.h"
#include "platform/text.h"

namespace zr::host {

namespace {

// Anything from 0x80 up counts as a letter, so names may be non-ASCII. U+FFFD is left out because
// decoding puts it in place of invalid bytes; outside literals and comments such bytes then end in
// an error instead of becoming part of a name.
bool IsIdentStart(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_' || (c >= 0x80 && c != 0xFFFD);
}
bool IsIdentChar(wchar_t c) {
    return IsIdentStart(c) || (c >= L'0' && c <= L'9');
}
bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}
using zr::platform::HexDigitValue;

class Lexer {
  public:
    explicit Lexer(std::wstring_view text) : text_(text) {}

    // The list is never empty and its last token is kEnd or kError, so a reader can stop on the
    // kind without checking the size. The loop ends because every other token consumes at least
    // one character.
    std::vector<MofToken> Run() {
        std::vector<MofToken> tokens;
        for (;;) {
            MofToken t = Next();
            const MofTokenKind kind = t.kind;
            tokens.push_back(std::move(t));
            if (kind == MofTokenKind::kEnd || kind == MofTokenKind::kError) return tokens;
        }
    }

  private:
    // Reads past the end give NUL, which is no digit, letter or quote, so lookahead needs no
    // bounds checks. A NUL in the text itself looks the same; where the difference matters, AtEnd
    // decides.
    wchar_t Peek(std::size_t ahead = 0) const {
        return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : L'\0';
    }
    bool AtEnd() const { return pos_ >= text_.size(); }
    // The only place that moves pos_, which keeps line_ and column_ in step with it. A column is
    // one wchar_t, and a tab counts as one.
    void Advance() {
        if (AtEnd()) return;
        if (text_[pos_] == L'\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
    }

    MofToken Start() const {
        MofToken t;
        t.line = line_;
        t.column = column_;
        return t;
    }
    // Takes the token made by Start, so the error keeps the position where the token began, not
    // where the scan stopped.
    static MofToken Error(MofToken t, std::wstring message) {
        t.kind = MofTokenKind::kError;
        t.text = std::move(message);
        return t;
    }

    // Skips blanks and comments; false (with *error set) for a comment without its end.
    bool SkipSpace(MofToken* error) {
        // Blanks and comments can alternate in any order, so each comment skipped starts the scan
        // again.
        for (;;) {
            while (!AtEnd() && (Peek() == L' ' || Peek() == L'\t' || Peek() == L'\r' || Peek() == L'\n' ||
                                Peek() == L'\f' || Peek() == L'\v' || Peek() == 0xFEFF)) {
                Advance();
            }
            if (Peek() == L'/' && Peek(1) == L'/') {
                while (!AtEnd() && Peek() != L'\n') Advance();
                continue;
            }
            if (Peek() == L'/' && Peek(1) == L'*') {
                MofToken start = Start();
                Advance();
                Advance();
                while (!AtEnd() && !(Peek() == L'*' && Peek(1) == L'/')) Advance();
                if (AtEnd()) {
                    *error = Error(start, L"comment not closed");
                    return false;
                }
                Advance();
                Advance();
                continue;
            }
            return true;
        }
    }

    // One escape after a backslash inside a string or character literal.
    bool Escape(wchar_t* out) {
        const wchar_t c = Peek();
        switch (c) {
            case L'b':
                *out = L'\b';
                break;
            case L't':
                *out = L'\t';
                break;
            case L'n':
                *out = L'\n';
                break;
            case L'f':
                *out = L'\f';
                break;
            case L'r':
                *out = L'\r';
                break;
            case L'"':
                *out = L'"';
                break;
            case L'\'':
                *out = L'\'';
                break;
            case L'\\':
                *out = L'\\';
                break;
            case L'x':
            case L'X': {
                Advance();
                unsigned v = 0;
                int digits = 0;
                // At most four digits are taken: \x00412 is U+0041 followed by the plain character
                // 2.
                while (digits < 4 && HexDigitValue(Peek()) >= 0) {
                    v = v * 16 + static_cast<unsigned>(HexDigitValue(Peek()));
                    Advance();
                    ++digits;
                }
                if (digits == 0) return false;
                *out = static_cast<wchar_t>(v);
                // Returns here because the digits are already consumed; the Advance shared by the
                // other escapes would swallow the character after them.
                return true;
            }
            default:
                return false;
        }
        Advance();
        return true;
    }

    // Reads a string or character literal from its opening quote. A raw line break ends the scan
    // with an error, so a missing quote is reported at its own literal instead of running on
    // through the file.
    MofToken Quoted(wchar_t quote) {
        MofToken t = Start();
        Advance();
        std::wstring value;
        for (;;) {
            if (AtEnd() || Peek() == L'\n') {
                return Error(t, quote == L'"' ? L"string not closed" : L"character literal not closed");
            }
            const wchar_t c = Peek();
            if (c == quote) {
                Advance();
                break;
            }
            if (c == L'\\') {
                Advance();
                wchar_t e = 0;
                if (!Escape(&e)) return Error(t, L"unknown escape in a literal");
                value += e;
                continue;
            }
            value += c;
            Advance();
        }
        if (quote == L'\'') {
            // The length is checked after escapes are resolved: '\n' passes, while '' and 'ab'
            // fail.
            if (value.size() != 1) return Error(t, L"a character literal holds one character");
            t.kind = MofTokenKind::kChar;
        } else {
            t.kind = MofTokenKind::kString;
        }
        t.text = std::move(value);
        return t;
    }

    // Reads an optional sign and then a hexadecimal, real, binary, octal or decimal number. An
    // integer keeps its magnitude and sign apart, so the full 64-bit range fits; a real has the
    // sign applied to its value.
    MofToken Number() {
        MofToken t = Start();
        if (Peek() == L'-' || Peek() == L'+') {
            t.negative = Peek() == L'-';
            Advance();
        }
        std::string digits;
        bool real = false;
        if (Peek() == L'0' && (Peek(1) == L'x' || Peek(1) == L'X')) {
            Advance();
            Advance();
            std::uint64_t v = 0;
            int n = 0;
            while (HexDigitValue(Peek()) >= 0) {
                const auto d = static_cast<std::uint64_t>(HexDigitValue(Peek()));
                // Tests v * 16 + d for overflow before computing it. With v = 0x0FFFFFFFFFFFFFFF
                // and d = 15 the limit equals v and the result is the 64-bit maximum; with v =
                // 0x1000000000000000 even d = 0 fails.
                if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 16)
                    return Error(t, L"number too large");
                v = v * 16 + d;
                Advance();
                ++n;
            }
            if (n == 0) return Error(t, L"hexadecimal number without digits");
            if (IsIdentChar(Peek())) return Error(t, L"malformed number");
            t.kind = MofTokenKind::kInteger;
            t.integer = v;
            return t;
        }
        while (IsDigit(Peek())) {
            digits += static_cast<char>(Peek());
            Advance();
        }
        // A point belongs to the number only when a digit follows it, and likewise an exponent
        // letter only with digits after it. In "1e" the letter stays unread and makes the number
        // malformed below.
        if (Peek() == L'.' && IsDigit(Peek(1))) {
            real = true;
            digits += '.';
            Advance();
            while (IsDigit(Peek())) {
                digits += static_cast<char>(Peek());
                Advance();
            }
        }
        if ((Peek() == L'e' || Peek() == L'E') &&
            (IsDigit(Peek(1)) || ((Peek(1) == L'+' || Peek(1) == L'-') && IsDigit(Peek(2))))) {
            real = true;
            digits += 'e';
            Advance();
            if (Peek() == L'+' || Peek() == L'-') {
                digits += static_cast<char>(Peek());
                Advance();
            }
            while (IsDigit(Peek())) {
                digits += static_cast<char>(Peek());
                Advance();
            }
        }
        if (digits.empty()) return Error(t, L"malformed number");
        if (real) {
            if (IsIdentChar(Peek())) return Error(t, L"malformed number");
            double d = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
            if (r.ec != std::errc()) return Error(t, L"real number out of range");
            t.kind = MofTokenKind::kReal;
            t.real = t.negative ? -d : d;
            return t;
        }
        // Binary literals end in 'b' ("101b").
        int base = 10;
        // Tested before octal, so "010b" is 2 and not an octal number. The suffix must end the
        // word: "101b" is 5, but "101bc" and "102b" leave a letter behind and are malformed.
        if ((Peek() == L'b' || Peek() == L'B') && !IsIdentChar(Peek(1)) &&
            digits.find_first_not_of("01") == std::string::npos) {
            base = 2;
            Advance();
        } else if (digits.size() > 1 && digits[0] == '0') {
            // A leading zero means octal: "017" is 15. A lone "0" stays decimal.
            base = 8;
        }
        if (IsIdentChar(Peek())) return Error(t, L"malformed number");
        std::uint64_t v = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        // from_chars stops without an error at a digit outside the base, so the end pointer is
        // checked too: "08" stops at the 8 and is malformed.
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
            return Error(t,
                         r.ec == std::errc::result_out_of_range ? L"number too large" : L"malformed number");
        }
        t.kind = MofTokenKind::kInteger;
        t.integer = v;
        return t;
    }

    // Yields the token at the cursor. An error may leave its character unconsumed, which is
    // harmless only because Run asks for nothing after an error.
    MofToken Next() {
        MofToken error;
        if (!SkipSpace(&error)) return error;
        MofToken t = Start();
        // A fresh token already has the kind kEnd, so the end needs only its position.
        if (AtEnd()) return t;
        const wchar_t c = Peek();
        if (c == L'"' || c == L'\'') return Quoted(c);
        if (IsDigit(c) ||
            ((c == L'-' || c == L'+') && (IsDigit(Peek(1)) || (Peek(1) == L'.' && IsDigit(Peek(2)))))) {
            return Number();
        }
        if (IsIdentStart(c) || c == L'$') {
            // The "$" is dropped from the text and the kind alone marks an alias. Its name may
            // begin with a digit, unlike an identifier.
            const bool alias = c == L'$';
            if (alias) Advance();
            std::wstring word;
            while (IsIdentChar(Peek())) {
                word += Peek();
                Advance();
            }
            if (word.empty()) return Error(t, L"alias without a name");
            t.kind = alias ? MofTokenKind::kAlias : MofTokenKind::kIdentifier;
            t.text = std::move(word);
            return t;
        }
        if (c == L'#') {
            Advance();
            std::wstring word;
            while (IsIdentChar(Peek())) {
                word += Peek();
                Advance();
            }
            if (!NamesEqual(word, L"pragma")) return Error(t, L"expected #pragma");
            t.kind = MofTokenKind::kPragma;
            t.text = L"#pragma";
            return t;
        }
        // The view excludes the terminating NUL of the literal, so a NUL inside the text is not
        // taken for punctuation and falls through to the error.
        if (std::wstring_view(L"{}[]();,:=").find(c) != std::wstring_view::npos) {
            Advance();
            t.kind = MofTokenKind::kPunct;
            t.text = std::wstring(1, c);
            return t;
        }
        return Error(t, L"unexpected character");
    }

    // Not owned: the characters must outlive the lexer.
    std::wstring_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int column_ = 1;
};

}  // namespace

// The kind is checked first, so the string "class" or the alias $class never passes for the
// keyword.
bool MofToken::IsWord(std::wstring_view word) const {
    return kind == MofTokenKind::kIdentifier && NamesEqual(text, word);
}

std::wstring DecodeMofBytes(std::string_view bytes) {
    // The casts matter where char is signed: there a plain 0xFF byte would be -1 and never match.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2;
        // Rounds the length down to whole two-byte units, dropping an odd last byte: 7 bytes leave
        // 5 after the mark, and 4 are decoded.
        return zr::platform::Utf16leToWide(data, (bytes.size() - 2) & ~static_cast<std::size_t>(1));
    }
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
        bytes.remove_prefix(3);
    }
    return zr::platform::Utf8ToWide(bytes);
}

// Tokens hold their own strings, so the result may outlive text.
std::vector<MofToken> LexMof(std::wstring_view text) {
    return Lexer(text).Run();
}

}  // namespace zr::host
