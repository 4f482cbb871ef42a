// The tokens of MOF text: identifiers, literals, punctuation and "#pragma", each with the line
// and column where it starts. Any byte string lexes without reading outside it; what is no token
// gives an error token with a message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zr::host {

enum class MofTokenKind {
    kEnd,
    kError,       // text: the message
    kIdentifier,  // also keywords (class, instance, of, as, ref, TRUE, FALSE, NULL ...)
    kString,      // text: the value without quotes, escapes resolved
    kChar,        // text: the one character
    kInteger,     // integer: the magnitude; negative: a leading '-'
    kReal,        // real
    kAlias,       // "$Name": text is "Name"
    kPragma,      // "#pragma"
    kPunct,       // text: one of { } [ ] ( ) ; , : =
};

struct MofToken {
    MofTokenKind kind = MofTokenKind::kEnd;
    std::wstring text;
    std::uint64_t integer = 0;
    bool negative = false;
    double real = 0;
    int line = 1;
    int column = 1;

    bool IsPunct(wchar_t c) const { return kind == MofTokenKind::kPunct && text.size() == 1 && text[0] == c; }
    // Identifier equal to word without regard to case.
    bool IsWord(std::wstring_view word) const;
};

// The text of a MOF file: UTF-16LE with a byte-order mark, or UTF-8 (a mark is skipped; invalid
// sequences become U+FFFD).
std::wstring DecodeMofBytes(std::string_view bytes);

// Every token up to and including kEnd, or up to and including the first kError.
std::vector<MofToken> LexMof(std::wstring_view text);

}  // namespace zr::host
