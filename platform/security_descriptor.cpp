// Security descriptors from their string form: "O:sid G:sid D:flags(ace)(ace)... S:flags(ace)...",
// each ace "(type;flags;rights;object guid;inherited object guid;sid)". The string is checked in
// full; the descriptor only records what it held, since every object of this stand-in is
// owner-only whatever descriptor it is given.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/kernel_objects.h"

// Checks a security descriptor string piece by piece and hands back a small heap record of what it
// held. The wide text is first narrowed to ASCII; Parse then cuts it into tagged sections, giving
// owner and group bodies to IsSid and the two ACL bodies to ParseAcl, which passes each
// parenthesised entry to IsAce. The helpers take string_views into that one narrow string, so no
// view may outlive the conversion call. A single failed piece rejects the whole string, and the
// caller's pointer is written only once parsing and allocation have both succeeded.
struct SECURITY_DESCRIPTOR_STANDIN {
    std::uint32_t revision;
    // Entries of both ACLs added together.
    std::uint32_t ace_count;
    bool has_owner;
    bool has_group;
    // Set for a bare "D:" too: it records that the section was present, not that it had entries.
    bool has_dacl;
    bool has_sacl;
};

namespace {

// The size must follow the list: a spare slot would be an empty string_view, and OneOf would then
// accept an empty SID.
constexpr std::array<std::string_view, 64> kSidAliases = {
    "AA", "AC", "AN", "AO", "AP", "AS", "AU", "BA", "BG", "BO", "BU", "CA", "CD", "CG", "CN", "CO",
    "CY", "DA", "DC", "DD", "DG", "DU", "EA", "ED", "EK", "ER", "ES", "HA", "HI", "IS", "IU", "KA",
    "LA", "LG", "LS", "LU", "LW", "ME", "MP", "MU", "NO", "NS", "NU", "OW", "PA", "PO", "PS", "PU",
    "RA", "RC", "RD", "RE", "RM", "RO", "RS", "RU", "SA", "SI", "SO", "SS", "SU", "SY", "UD", "WD",
};
constexpr std::array<std::string_view, 16> kAceTypes = {"A",  "D",  "OA", "OD", "AU", "AL", "OU", "OL",
                                                        "ML", "SP", "XA", "XD", "ZA", "XU", "RA", "SA"};
constexpr std::array<std::string_view, 7> kAceFlags = {"CI", "OI", "NP", "IO", "ID", "SA", "FA"};
// Each entry must be exactly two characters, because IsTokenRun compares slices of two.
constexpr std::array<std::string_view, 29> kRights = {
    "GA", "GR", "GW", "GX", "RC", "SD", "WD", "WO", "RP", "WP", "CC", "DC", "LC", "SW", "LO",
    "DT", "CR", "FA", "FR", "FW", "FX", "KA", "KR", "KW", "KX", "NR", "NW", "NX", "AS"};

template <std::size_t N>
bool OneOf(std::string_view token, const std::array<std::string_view, N>& set) {
    for (std::string_view s : set) {
        if (token == s) return true;
    }
    return false;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHex(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsNumber(std::string_view s) {
    // Ten digits at most keep the sum far below overflow of the 64-bit total; the last test then
    // rejects ten-digit values such as 4294967296.
    if (s.empty() || s.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (!IsDigit(c)) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v <= 0xFFFFFFFFULL;
}

// "S-1-5-32-544": revision 1, an identifier authority (decimal, or 0x and up to 12 hex digits),
// then up to 15 sub-authorities of 32 bits.
bool IsSidString(std::string_view s) {
    if (s.substr(0, 4) != "S-1-") return false;
    s.remove_prefix(4);
    std::size_t dash = s.find('-');
    // Without a further dash, find gives npos and substr takes the whole rest, so "S-1-5" passes
    // with no sub-authorities.
    std::string_view authority = s.substr(0, dash);
    if (authority.substr(0, 2) == "0x" || authority.substr(0, 2) == "0X") {
        std::string_view digits = authority.substr(2);
        if (digits.empty() || digits.size() > 12) return false;
        for (char c : digits) {
            if (!IsHex(c)) return false;
        }
    } else if (!IsNumber(authority)) {
        return false;
    }
    int sub_authorities = 0;
    // Each round drops the text up to and including the last dash found: "5-32-544" leaves
    // "32-544", then "544". A trailing dash leaves an empty piece, which IsNumber refuses.
    while (dash != std::string_view::npos) {
        s.remove_prefix(dash + 1);
        dash = s.find('-');
        if (!IsNumber(s.substr(0, dash)) || ++sub_authorities > 15) return false;
    }
    return true;
}

bool IsSid(std::string_view s) {
    return OneOf(s, kSidAliases) || IsSidString(s);
}

// Two-letter tokens run together ("OICI", "GRGW"); empty is allowed.
template <std::size_t N>
bool IsTokenRun(std::string_view s, const std::array<std::string_view, N>& set) {
    if (s.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        if (!OneOf(s.substr(i, 2), set)) return false;
    }
    return true;
}

// Accepts 0x with one to eight hex digits, a decimal of 32 bits, or a run of two-letter rights. An
// empty field passes through the last form.
bool IsRights(std::string_view s) {
    if (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X") {
        std::string_view digits = s.substr(2);
        if (digits.empty() || digits.size() > 8) return false;
        for (char c : digits) {
            if (!IsHex(c)) return false;
        }
        return true;
    }
    if (!s.empty() && IsDigit(s[0])) return IsNumber(s);
    return IsTokenRun(s, kRights);
}

bool IsGuidOrEmpty(std::string_view s) {
    if (s.empty()) return true;
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The dashes of the 8-4-4-4-12 grouping; all other positions must be hex digits, so a GUID
        // in braces fails.
        bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_position ? s[i] != '-' : !IsHex(s[i])) return false;
    }
    return true;
}

bool IsAce(std::string_view body) {
    // "A;;GA;;;SY" splits into "A", "", "GA", "", "", "SY": empty fields keep their place, so the
    // indexes used below stay fixed.
    std::array<std::string_view, 7> fields{};
    std::size_t count = 0;
    while (true) {
        std::size_t semicolon = body.find(';');
        // Tested before the store, so that an eighth field is refused instead of being written
        // past the array.
        if (count == fields.size()) return false;
        fields[count++] = body.substr(0, semicolon);
        if (semicolon == std::string_view::npos) break;
        body.remove_prefix(semicolon + 1);
    }
    // Six fields; conditional and resource ACEs may carry a seventh.
    if (count != 6 && count != 7) return false;
    return OneOf(fields[0], kAceTypes) && IsTokenRun(fields[1], kAceFlags) && IsRights(fields[2]) &&
           IsGuidOrEmpty(fields[3]) && IsGuidOrEmpty(fields[4]) && IsSid(fields[5]);
}

// "P", "AI", "AR" in any order and "NO_ACCESS_CONTROL", before the first ACE.
bool IsAclFlags(std::string_view s) {
    // Each accepted branch removes at least one character, so the loop ends; "PAI" is taken as "P"
    // then "AI".
    while (!s.empty()) {
        if (s.substr(0, 17) == "NO_ACCESS_CONTROL") {
            s.remove_prefix(17);
        } else if (s[0] == 'P') {
            s.remove_prefix(1);
        } else if (s.substr(0, 2) == "AI" || s.substr(0, 2) == "AR") {
            s.remove_prefix(2);
        } else {
            return false;
        }
    }
    return true;
}

[[nodiscard]] bool ParseAcl(std::string_view s, std::uint32_t* ace_count) {
    std::size_t open = s.find('(');
    if (!IsAclFlags(s.substr(0, open))) return false;
    // An ACL without entries is valid, with flags ("D:P") or without ("D:").
    if (open == std::string_view::npos) return true;
    s.remove_prefix(open);
    while (!s.empty()) {
        if (s[0] != '(') return false;
        std::size_t close = s.find(')');
        if (close == std::string_view::npos || !IsAce(s.substr(1, close - 1))) return false;
        // Adds to the caller's count rather than setting it, since Parse passes the same counter
        // for both ACLs.
        ++*ace_count;
        s.remove_prefix(close + 1);
    }
    return true;
}

// Splits at the next section tag ("O:", "G:", "D:", "S:") that stands outside parentheses.
std::size_t NextSection(std::string_view s) {
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')') --depth;
        // A tag letter counts only with a colon right after it: in "BAG:SY" the cut is at index 2,
        // giving the body "BA". The depth test keeps text within an entry from being taken for a
        // new section.
        if (depth == 0 && i + 1 < s.size() && s[i + 1] == ':' &&
            (s[i] == 'O' || s[i] == 'G' || s[i] == 'D' || s[i] == 'S')) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Sections may come in any order, and an empty string succeeds with no flags set. After a failure
// *out may be partly filled, so it is meaningful only when the result is true.
[[nodiscard]] bool Parse(std::string_view s, SECURITY_DESCRIPTOR_STANDIN* out) {
    while (!s.empty()) {
        if (s.size() < 2 || s[1] != ':') return false;
        char tag = s[0];
        s.remove_prefix(2);
        std::size_t next = NextSection(s);
        std::string_view body = s.substr(0, next);
        bool* seen = nullptr;
        switch (tag) {
            case 'O':
                seen = &out->has_owner;
                break;
            case 'G':
                seen = &out->has_group;
                break;
            case 'D':
                seen = &out->has_dacl;
                break;
            case 'S':
                seen = &out->has_sacl;
                break;
            default:
                return false;
        }
        // Refuses a repeated section: "O:BAO:SY" fails at the second "O:".
        if (*seen) return false;
        *seen = true;
        // An owner or group needs a SID, so an empty body fails here, while an empty ACL body
        // passes.
        bool ok = tag == 'O' || tag == 'G' ? IsSid(body) : ParseAcl(body, &out->ace_count);
        if (!ok) return false;
        // npos means this was the last section; remove_prefix must not be given more than the
        // view's length, so the size is used instead.
        s.remove_prefix(next == std::string_view::npos ? s.size() : next);
    }
    return true;
}

}  // namespace

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR sddl, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
    if (sddl == nullptr || descriptor == nullptr || revision != SDDL_REVISION_1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string narrow;
    for (const wchar_t* p = sddl; *p != L'\0'; ++p) {
        // The range check comes before the cast, so narrowing to char loses nothing.
        if (*p > 0x7E || *p < 0x20) {  // the string form is plain ASCII
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        narrow.push_back(static_cast<char>(*p));
    }
    SECURITY_DESCRIPTOR_STANDIN parsed{SDDL_REVISION_1, 0, false, false, false, false};
    if (!Parse(narrow, &parsed)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // malloc'd so that LocalFree can release it as Windows' local heap would.
    auto* result =
        static_cast<SECURITY_DESCRIPTOR_STANDIN*>(std::malloc(sizeof(SECURITY_DESCRIPTOR_STANDIN)));
    if (result == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *result = parsed;
    *descriptor = result;
    if (size != nullptr) *size = static_cast<ULONG>(sizeof(SECURITY_DESCRIPTOR_STANDIN));
    return TRUE;
}

// Frees only what malloc returned, as the descriptors above are; null is accepted, since free
// ignores it.
HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
