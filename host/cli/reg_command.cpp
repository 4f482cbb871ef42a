/*
 * Implements the reg command: query, add, delete, import and export on the registry that the
 * platform layer provides. RunRegCommand picks the operation, ParseOptions checks the switches for
 * it, and ParseKey splits the key name, except for import, which takes only a file. The handlers
 * for a key check name lengths before they touch the registry, ask before overwriting or deleting
 * unless forced, and report through ReportError. EncodeData turns command-line text into stored
 * bytes, and FormatData turns stored bytes back into text for a query.
 */
#include "host/cli/reg_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/registry.h"
#include "platform/text.h"

namespace zr::cli {
namespace {

// Exit codes of this command: kFailed also covers a declined question and a recursive search
// without a match, while kUsage is kept for words that do not parse.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Both limits count characters without the terminating NUL, so the buffers that receive names are
// one element longer.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
// The type number of a DWORD stored with its high byte first; TypeName has its name at index 5.
constexpr DWORD kRegDwordBigEndian = 5;

constexpr const char* kUsageText =
    "Usage:\n"
    "  zrwmi reg query KEY [/v NAME | /ve] [/s] [/se SEPARATOR]\n"
    "  zrwmi reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  zrwmi reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  zrwmi reg import FILE\n"
    "  zrwmi reg export KEY FILE [/y]\n"
    "\n"
    "  KEY   ROOT\\SubKey, ROOT one of HKLM, HKCR, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT\n"
    "  TYPE  REG_SZ (default), REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY,\n"
    "        REG_NONE, REG_DWORD_BIG_ENDIAN\n"
    "  /v    the value NAME; /ve the default value (no name); /va every value of the key\n"
    "  /s    query: every subkey and value below KEY; add: the separator of REG_MULTI_SZ\n"
    "        strings in DATA (default \\0)\n"
    "  /f    no question before an overwrite or delete; /y no question before replacing FILE\n";

constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kDone = "The operation completed successfully.";

// The parsed switches of one call. An unset optional differs from an empty one: an unset
// value_name means no value was named, while an empty one means the default value. Likewise, Add
// writes a value when type or data is present, even if the data is empty.
struct Options {
    std::vector<std::string> positional;
    std::optional<std::string> value_name;  // /v NAME, or "" for /ve
    bool all_values = false;                // /va
    bool recurse = false;                   // query /s
    bool force = false;                     // /f or /y
    std::optional<std::string> type;
    std::optional<std::string> data;
    std::optional<std::string> separator;
};

using Io = CommandIo;

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 text have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only the switches of reg are switches: a POSIX path such as "/tmp/x.reg" is a word.
bool IsSwitch(const std::string& word) {
    // Both a slash and a dash introduce a switch. A single character cannot be one, so "-" stays a
    // plain word.
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
    const std::string name = Lower(word.substr(1));
    for (const char* known : {"v", "ve", "va", "s", "se", "t", "d", "f", "y"}) {
        if (name == known) return true;
    }
    return false;
}

// Reads the words after the operation; false when they do not parse for it.
bool ParseOptions(const std::string& operation, const std::vector<std::string>& args, Options* options) {
    // Starts at 1 because args[0] is the operation itself.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!IsSwitch(args[i])) {
            options->positional.push_back(args[i]);
            continue;
        }
        const std::string name = Lower(args[i].substr(1));
        // Takes the next word as the value of a switch and steps over it. The word is not tested
        // for being a switch, so "/d /f" stores the text /f. A repeated switch or a missing value
        // makes the whole line invalid.
        auto take = [&](std::optional<std::string>* slot) {
            if (slot->has_value() || i + 1 >= args.size()) return false;
            *slot = args[++i];
            return true;
        };
        bool ok = true;
        if (name == "v" && operation != "import" && operation != "export") {
            ok = take(&options->value_name);
        } else if (name == "ve" && operation != "import" && operation != "export") {
            // Tested before the assignment, so /ve after /v or after another /ve is refused.
            ok = !options->value_name.has_value();
            options->value_name = "";
        } else if (name == "va" && operation == "delete") {
            options->all_values = true;
        } else if (name == "s" && operation == "query") {
            // The letter s has two meanings: for query it takes no value and turns on recursion;
            // for add it takes the separator that query calls /se.
            options->recurse = true;
        } else if ((name == "s" && operation == "add") || (name == "se" && operation == "query")) {
            ok = take(&options->separator);
        } else if (name == "t" && operation == "add") {
            ok = take(&options->type);
        } else if (name == "d" && operation == "add") {
            ok = take(&options->data);
        } else if ((name == "f" && (operation == "add" || operation == "delete")) ||
                   (name == "y" && operation == "export")) {
            options->force = true;
        } else {
            // A known switch that does not belong to this operation is an error, not a positional
            // word.
            return false;
        }
        if (!ok) return false;
    }
    // Checked after the loop so that the order of the two switches does not matter.
    if (options->all_values && options->value_name.has_value()) return false;
    // Export needs a key and a file; the other operations need one word, either a key or, for
    // import, a file.
    const std::size_t wanted = operation == "export" ? 2 : 1;
    return options->positional.size() == wanted;
}

bool Confirm(Io& io, const std::string& question) {
    io.out << question << " (Yes/No)? ";
    // The question has no line end, so without the flush it could stay in the buffer while the
    // command waits for an answer.
    io.out.Flush();
    std::string answer;
    // End of input counts as no, so a script without input and without the force switch changes
    // nothing.
    if (!io.in.ReadLine(&answer)) return false;
    answer = Lower(answer);
    return answer == "y" || answer == "yes";
}

// Returns the failure code so that handlers can return this call directly and a script can tell a
// refusal from success.
int Cancelled(Io& io) {
    io.out << "The operation was canceled by the user.\n";
    return kFailed;
}

// Prints the message for a registry status and returns kFailed, so callers can return it directly.
// Statuses that concern the request itself, such as a missing key, keep their fixed wording; for
// the others the registry layer's own failure text goes first when there is one.
int ReportError(Io& io, LONG status) {
    // A write that could not be stored names the file and the system's reason.
    const bool about_the_call = status == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ||
                                status == static_cast<LONG>(ERROR_KEY_DELETED) ||
                                status == static_cast<LONG>(ERROR_INVALID_PARAMETER) ||
                                status == static_cast<LONG>(ERROR_CHILD_MUST_BE_VOLATILE);
    if (const std::string detail = platform::RegLastFailureText(); !about_the_call && !detail.empty()) {
        io.err << "ERROR: " << detail << ".\n";
        return kFailed;
    }
    switch (static_cast<DWORD>(status)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_KEY_DELETED:
            io.err << kNotFound << "\n";
            break;
        case ERROR_ACCESS_DENIED:
            io.err << "ERROR: Access is denied.\n";
            break;
        case ERROR_BADDB:
            io.err << "ERROR: The configuration registry database is corrupt.\n";
            break;
        case ERROR_CHILD_MUST_BE_VOLATILE:
            io.err << "ERROR: Cannot create a stable subkey under a volatile parent key.\n";
            break;
        case ERROR_INVALID_PARAMETER:
            io.err << "ERROR: The parameter is incorrect.\n";
            break;
        default:
            io.err << "ERROR: The registry operation failed (error " << status << ").\n";
            break;
    }
    return kFailed;
}

// A key as the handlers need it: root and sub_key for the registry calls, display for output and
// export. An empty sub_key means the root itself, which Add refuses, and which Delete refuses as a
// whole key.
struct KeyName {
    HKEY root = nullptr;
    std::wstring sub_key;
    std::wstring display;  // the full name as reg.exe prints it
};

// A key name given on the command line; false (usage) when its root is unknown.
bool ParseKey(const std::string& text, KeyName* key) {
    std::wstring wide = platform::Utf8ToWide(text);
    while (wide.size() > 1 && wide.back() == L'\\') wide.pop_back();
    if (!platform::SplitRootKey(wide, &key->root, &key->sub_key)) return false;
    // The display name is built from the root handle, not from the typed text, so the short form
    // HKLM is printed as HKEY_LOCAL_MACHINE.
    key->display = key->root == HKEY_LOCAL_MACHINE ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CLASSES_ROOT";
    if (!key->sub_key.empty()) key->display += L"\\" + key->sub_key;
    return true;
}

// Over-long names get a message of their own before anything is touched.
bool CheckNames(Io& io, const KeyName& key, const std::optional<std::string>& value_name) {
    std::size_t start = 0;
    // Each component between backslashes is measured separately; the path as a whole has no limit
    // here. For "ab\cde" the parts run from 0 to 2 and from 3 to 6. Moving start past the end
    // stops the loop, also for an empty sub_key.
    while (start <= key.sub_key.size()) {
        std::size_t end = key.sub_key.find(L'\\', start);
        if (end == std::wstring::npos) end = key.sub_key.size();
        if (end - start > kMaxKeyNameLength) {
            io.err << "ERROR: A key name is longer than " << kMaxKeyNameLength << " characters.\n";
            return false;
        }
        start = end + 1;
    }
    // The limit applies to wide characters, so the name is converted before it is measured; its
    // UTF-8 form may be longer.
    if (value_name && platform::Utf8ToWide(*value_name).size() > kMaxValueNameLength) {
        io.err << "ERROR: The value name is longer than " << kMaxValueNameLength << " characters.\n";
        return false;
    }
    return true;
}

std::string TypeName(DWORD type) {
    // The index is the type number, so the order of the names must not change. Type 11 gives
    // REG_QWORD; type 12 is past the end and prints as 0xc.
    static const char* const kNames[] = {"REG_NONE",
                                         "REG_SZ",
                                         "REG_EXPAND_SZ",
                                         "REG_BINARY",
                                         "REG_DWORD",
                                         "REG_DWORD_BIG_ENDIAN",
                                         "REG_LINK",
                                         "REG_MULTI_SZ",
                                         "REG_RESOURCE_LIST",
                                         "REG_FULL_RESOURCE_DESCRIPTOR",
                                         "REG_RESOURCE_REQUIREMENTS_LIST",
                                         "REG_QWORD"};
    if (type < std::size(kNames)) return kNames[type];
    return platform::WideToUtf8(platform::FormatW(L"0x%x", type));
}

std::wstring UnitsOf(const std::vector<BYTE>& data) {
    // The division drops an incomplete last character: with a two-byte wchar_t, 5 bytes give 2
    // characters.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t unit = 0;
        // Copied because a byte vector makes no promise that its content may be read as wchar_t.
        std::memcpy(&unit, data.data() + i * sizeof(wchar_t), sizeof(wchar_t));
        text[i] = unit;
    }
    return text;
}

// Puts the first byte lowest, whatever the machine's byte order: 02 01 00 00 gives 0x102. The
// count must not exceed 8, or the shift would leave the 64-bit range. Missing bytes count as zero.
std::uint64_t LittleEndian(const std::vector<BYTE>& data, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count && i < data.size(); ++i)
        value |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    return value;
}

std::string FormatData(DWORD type, const std::vector<BYTE>& data, const std::wstring& separator) {
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::wstring text = UnitsOf(data);
        // Cuts at the first NUL, which removes the stored terminator. Without a NUL, find returns
        // npos and the whole text is kept.
        return platform::WideToUtf8(text.substr(0, text.find(L'\0')));
    }
    if (type == REG_MULTI_SZ) {
        std::wstring units = UnitsOf(data);
        std::wstring joined;
        std::size_t start = 0;
        // An empty string ends the list, so the stored characters a NUL b NUL NUL give two
        // strings. The second half of the condition also means that no part is empty, which makes
        // the test of joined below a sound way to spot the first one.
        while (start < units.size() && units[start] != L'\0') {
            std::size_t end = units.find(L'\0', start);
            // The last string may lack its terminator; it then runs to the end of the data.
            if (end == std::wstring::npos) end = units.size();
            if (!joined.empty()) joined += separator;
            joined += units.substr(start, end - start);
            start = end + 1;
        }
        return platform::WideToUtf8(joined);
    }
    // Numbers are shown as such only when the size fits the type. A REG_DWORD of another size
    // falls through to the hex dump, as do binary data and the big-endian DWORD.
    if (type == REG_DWORD && data.size() == 4) {
        return platform::WideToUtf8(platform::FormatW(L"0x%x", static_cast<DWORD>(LittleEndian(data, 4))));
    }
    if (type == REG_QWORD && data.size() == 8) {
        return platform::WideToUtf8(platform::FormatW(L"0x%I64x", LittleEndian(data, 8)));
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (BYTE b : data) {
        // The high half of the byte comes first, so 0x0A prints as 0A, a pair that EncodeData
        // reads back.
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0xF]);
    }
    return hex;
}

// One value read from a key, with its bytes as stored. An empty name stands for the default value.
struct ValueRow {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Reads values by index until the enumeration reports anything but success, so an error ends the
// list just as its natural end does.
std::vector<ValueRow> ReadValues(HKEY key) {
    std::vector<ValueRow> rows;
    for (DWORD index = 0;; ++index) {
        // The buffer is made anew in each round with room for the longest name, and name_length is
        // set again because the call replaces it with the length it found.
        std::vector<wchar_t> name(kMaxValueNameLength + 1);
        DWORD name_length = static_cast<DWORD>(name.size());
        DWORD size = 0;
        ValueRow row;
        if (RegEnumValueW(key, index, name.data(), &name_length, nullptr, &row.type, nullptr, &size) !=
            ERROR_SUCCESS) {
            break;
        }
        row.name.assign(name.data(), name_length);
        row.data.resize(size);
        // The enumeration gave only the size, so the data is fetched by name in a second call. A
        // value that this call cannot read, for instance because it has grown since, is left out.
        if (RegQueryValueExW(key, row.name.c_str(), nullptr, &row.type, row.data.data(), &size) !=
            ERROR_SUCCESS) {
            continue;
        }
        // The call sets size to the bytes it delivered, which may be fewer than were reserved.
        row.data.resize(size);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Collects the names before anything is done with them, so no enumeration stays open while
// QueryTree goes down into the children.
std::vector<std::wstring> ReadSubkeys(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kMaxKeyNameLength + 1];
        // Set in every round because the call overwrites it: in, the room including the NUL; out,
        // the length without it.
        DWORD length = kMaxKeyNameLength + 1;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

void PrintRow(Io& io, const ValueRow& row, const std::wstring& separator) {
    io.out << "    " << (row.name.empty() ? std::string("(Default)") : platform::WideToUtf8(row.name))
           << "    " << TypeName(row.type) << "    " << FormatData(row.type, row.data, separator) << "\n";
}

// One key of a /s query and everything below it; counts the rows that matched a /v or /ve.
void QueryTree(Io& io, HKEY key, const std::wstring& display, const Options& options,
               const std::wstring& separator, int* matches) {
    // Each key is printed before its children. Without a name filter a key is listed even if it
    // has no values; with one, only keys that hold a match are shown, but the search still goes
    // down through the others.
    std::vector<ValueRow> rows = ReadValues(key);
    if (options.value_name) {
        const std::wstring wanted = platform::Utf8ToWide(*options.value_name);
        std::erase_if(rows,
                      [&](const ValueRow& row) { return !platform::EqualsIgnoreCase(row.name, wanted); });
    }
    if (!options.value_name || !rows.empty()) {
        io.out << platform::WideToUtf8(display) << "\n";
        for (const ValueRow& row : rows) PrintRow(io, row, separator);
        io.out << "\n";
        *matches += static_cast<int>(rows.size());
    }
    for (const std::wstring& name : ReadSubkeys(key)) {
        HKEY child = nullptr;
        // A subkey that cannot be opened is passed over together with all below it, and the rest
        // of the tree is still listed.
        if (RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
        QueryTree(io, child, display + L"\\" + name, options, separator, matches);
        (void)RegCloseKey(child);
    }
}

int Query(Io& io, const KeyName& name, const Options& options) {
    if (!CheckNames(io, name, options.value_name)) return kFailed;
    HKEY key = nullptr;
    if (LONG status = RegOpenKeyExW(name.root, name.sub_key.c_str(), 0, KEY_READ, &key);
        status != ERROR_SUCCESS) {
        return ReportError(io, status);
    }
    // The default separator is two characters, a backslash and a zero, not a NUL.
    const std::wstring separator = options.separator ? platform::Utf8ToWide(*options.separator) : L"\\0";
    int result = kOk;
    if (options.recurse) {
        int matches = 0;
        io.out << "\n";
        QueryTree(io, key, name.display, options, separator, &matches);
        // The count is printed only for a search by name. A plain recursive listing succeeds even
        // if it finds no value.
        if (options.value_name) io.out << "End of search: " << matches << " match(es) found.\n";
        if (options.value_name && matches == 0) result = kFailed;
    } else if (options.value_name) {
        const std::wstring wanted = platform::Utf8ToWide(*options.value_name);
        std::vector<ValueRow> rows = ReadValues(key);
        auto found = std::find_if(rows.begin(), rows.end(), [&](const ValueRow& row) {
            // Value names are compared without regard to case, and an empty wanted name matches
            // the default value.
            return platform::EqualsIgnoreCase(row.name, wanted);
        });
        if (found != rows.end()) {
            io.out << "\n" << platform::WideToUtf8(name.display) << "\n";
            PrintRow(io, *found, separator);
            io.out << "\n";
        } else if (wanted.empty()) {
            io.out << "\n"
                   << platform::WideToUtf8(name.display)
                   << "\n    (Default)    REG_SZ    (value not set)\n\n";
        } else {
            result = ReportError(io, ERROR_FILE_NOT_FOUND);
        }
    } else {
        io.out << "\n";
        std::vector<ValueRow> rows = ReadValues(key);
        if (!rows.empty()) {
            io.out << platform::WideToUtf8(name.display) << "\n";
            for (const ValueRow& row : rows) PrintRow(io, row, separator);
            io.out << "\n";
        }
        // Direct subkeys are listed by full name only; their values need /s.
        for (const std::wstring& sub : ReadSubkeys(key)) {
            io.out << platform::WideToUtf8(name.display + L"\\" + sub) << "\n";
        }
    }
    (void)RegCloseKey(key);
    return result;
}

// Reads decimal digits, or hex digits after 0x, up to max. Signs, spaces and empty text are
// refused, and value is written only on success.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value) {
    if (text.empty()) return false;
    std::size_t pos = 0;
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" is read as decimal and fails at
    // the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        pos = 2;
    }
    std::uint64_t result = 0;
    for (; pos < text.size(); ++pos) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos])));
        int digit = c >= '0' && c <= '9' ? c - '0' : (base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
        // Tests before multiplying, so result cannot wrap. With a max of 4294967295, the text
        // 4294967296 stops at its last digit: 429496729 is greater than (4294967295 - 6) / 10 =
        // 429496728. With a last digit of 5 the quotient is 429496729 and the number passes.
        if (digit < 0 ||
            result > (max - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
            return false;
        }
        result = result * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    *value = result;
    return true;
}

std::vector<BYTE> UnitsToData(const std::wstring& units) {
    std::vector<BYTE> data(units.size() * sizeof(wchar_t));
    // Skipped for empty input, where the vectors' data pointers may be null, which memcpy does not
    // allow.
    if (!data.empty()) std::memcpy(data.data(), units.data(), data.size());
    return data;
}

// The bytes of /d for /t; false with a message when the data does not fit the type.
bool EncodeData(Io& io, const std::string& type_name, const std::string& text, const std::string& separator,
                DWORD* type, std::vector<BYTE>* data) {
    // Type names are accepted in any case, and the capital form is also used in the messages about
    // numbers and hex data.
    const std::string upper = platform::WideToUtf8(platform::ToUpper(platform::Utf8ToWide(type_name)));
    const std::wstring wide = platform::Utf8ToWide(text);
    if (upper == "REG_SZ" || upper == "REG_EXPAND_SZ") {
        *type = upper == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
        *data = UnitsToData(wide + L'\0');
        return true;
    }
    if (upper == "REG_MULTI_SZ") {
        *type = REG_MULTI_SZ;
        const std::wstring sep = platform::Utf8ToWide(separator);
        std::wstring units;
        std::size_t start = 0;
        // Each part gets its own NUL and one more closes the list. With the default separator,
        // a\0b as typed gives a NUL b NUL NUL. Empty text skips the loop and leaves just the
        // closing NUL. An empty separator never splits.
        while (!wide.empty() && start <= wide.size()) {
            std::size_t end = sep.empty() ? std::wstring::npos : wide.find(sep, start);
            if (end == std::wstring::npos) end = wide.size();
            units += wide.substr(start, end - start) + L'\0';
            start = end + sep.size();
            // Needed because start may still equal the size here when the separator is empty, and
            // the loop would then add an empty string.
            if (end == wide.size()) break;
        }
        units += L'\0';
        *data = UnitsToData(units);
        return true;
    }
    if (upper == "REG_DWORD" || upper == "REG_DWORD_LITTLE_ENDIAN" || upper == "REG_DWORD_BIG_ENDIAN" ||
        upper == "REG_QWORD") {
        const bool qword = upper == "REG_QWORD";
        std::uint64_t value = 0;
        // Missing data counts as zero. The upper bound follows the type, so a number over 32 bits
        // is refused for a DWORD instead of being cut.
        if (!ParseNumber(text.empty() ? "0" : text, qword ? UINT64_MAX : 0xFFFFFFFFull, &value)) {
            io.err << "ERROR: Invalid data \"" << text << "\" for " << upper << ": expected a number"
                   << (qword ? "" : " of 32 bits") << " (decimal, or hexadecimal with 0x).\n";
            return false;
        }
        const std::size_t count = qword ? 8 : 4;
        data->clear();
        // Writes the low byte first whatever the machine: 258 becomes 02 01 00 00 as a DWORD, and
        // the reversal below makes that 00 00 01 02 for the big-endian type.
        for (std::size_t i = 0; i < count; ++i) data->push_back(static_cast<BYTE>(value >> (8 * i)));
        *type = qword ? REG_QWORD : REG_DWORD;
        if (upper == "REG_DWORD_BIG_ENDIAN") {
            std::reverse(data->begin(), data->end());
            *type = kRegDwordBigEndian;
        }
        return true;
    }
    if (upper == "REG_BINARY" || upper == "REG_NONE") {
        *type = upper == "REG_BINARY" ? REG_BINARY : REG_NONE;
        data->clear();
        auto digit = [](char c) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
        };
        // Takes two digits per byte, so 0aFF gives 0A and FF. An odd digit at the end is refused,
        // and empty text gives empty data.
        for (std::size_t i = 0; i < text.size(); i += 2) {
            if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) {
                io.err << "ERROR: Invalid data \"" << text << "\" for " << upper
                       << ": expected pairs of hex digits.\n";
                return false;
            }
            data->push_back(static_cast<BYTE>(digit(text[i]) * 16 + digit(text[i + 1])));
        }
        return true;
    }
    io.err << "ERROR: Unknown value type \"" << type_name
           << "\": expected REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY or "
              "REG_NONE.\n";
    return false;
}

int Add(Io& io, const KeyName& name, const Options& options) {
    if (!CheckNames(io, name, options.value_name)) return kFailed;
    // A root cannot be created or written to by add, so a bare root name is refused before any
    // call.
    if (name.sub_key.empty()) return ReportError(io, ERROR_ACCESS_DENIED);
    // Giving only /t or /d still writes a value, namely the default one. With none of the three
    // switches, only the key is created.
    const bool sets_value = options.value_name || options.data || options.type;
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
    // The data is encoded before the key is created, so text that does not fit its type leaves no
    // new key behind.
    if (sets_value && !EncodeData(io, options.type.value_or("REG_SZ"), options.data.value_or(""),
                                  options.separator.value_or("\\0"), &type, &data)) {
        return kFailed;
    }
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise, so adding to an existing key is no
    // error.
    if (LONG status = RegCreateKeyExW(name.root, name.sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
        status != ERROR_SUCCESS) {
        return ReportError(io, status);
    }
    int result = kOk;
    if (sets_value) {
        const std::wstring value = platform::Utf8ToWide(options.value_name.value_or(""));
        const bool exists =
            RegQueryValueExW(key, value.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        // Refusing here leaves nothing half done: a value that exists means the key existed too,
        // so the call above created nothing.
        if (exists && !options.force &&
            !Confirm(io, "Value " + (value.empty() ? std::string("(Default)") : options.value_name.value()) +
                             " exists, overwrite")) {
            (void)RegCloseKey(key);
            return Cancelled(io);
        }
        LONG status =
            RegSetValueExW(key, value.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
        if (status != ERROR_SUCCESS) result = ReportError(io, status);
    }
    (void)RegCloseKey(key);
    if (result == kOk) io.out << kDone << "\n";
    return result;
}

int Delete(Io& io, const KeyName& name, const Options& options) {
    if (!CheckNames(io, name, options.value_name)) return kFailed;
    const std::string display = platform::WideToUtf8(name.display);
    // With no value switch the whole key goes, with everything below it. With /v, /ve or /va the
    // key itself stays.
    if (!options.value_name && !options.all_values) {
        if (name.sub_key.empty()) return ReportError(io, ERROR_ACCESS_DENIED);
        HKEY probe = nullptr;
        // Opened only to learn whether the key exists, so that the user is not asked about a
        // missing key. The handle is closed again before the tree is deleted.
        if (LONG status = RegOpenKeyExW(name.root, name.sub_key.c_str(), 0, KEY_READ, &probe);
            status != ERROR_SUCCESS) {
            return ReportError(io, status);
        }
        (void)RegCloseKey(probe);
        if (!options.force && !Confirm(io, "Permanently delete the registry key " + display))
            return Cancelled(io);
        if (LONG status = RegDeleteTreeW(name.root, name.sub_key.c_str()); status != ERROR_SUCCESS) {
            return ReportError(io, status);
        }
        io.out << kDone << "\n";
        return kOk;
    }
    HKEY key = nullptr;
    // Listing the values needs read access and removing them needs set access, so both are
    // requested.
    if (LONG status = RegOpenKeyExW(name.root, name.sub_key.c_str(), 0, KEY_READ | KEY_SET_VALUE, &key);
        status != ERROR_SUCCESS) {
        return ReportError(io, status);
    }
    std::vector<std::wstring> targets;
    std::string question;
    if (options.all_values) {
        // The names are gathered first because deleting during the enumeration would shift the
        // indexes and skip values.
        for (const ValueRow& row : ReadValues(key)) targets.push_back(row.name);
        question = "Delete all values under the registry key " + display;
    } else {
        targets.push_back(platform::Utf8ToWide(*options.value_name));
        question = "Delete the registry value " +
                   (targets[0].empty() ? std::string("(Default)") : *options.value_name);
    }
    int result = kOk;
    if (!options.force && !Confirm(io, question)) {
        result = Cancelled(io);
    } else {
        for (const std::wstring& target : targets) {
            if (LONG status = RegDeleteValueW(key, target.c_str()); status != ERROR_SUCCESS) {
                result = ReportError(io, status);
                // Stops at the first failure; values deleted before it stay deleted, and the
                // success line is not printed.
                break;
            }
        }
    }
    (void)RegCloseKey(key);
    if (result == kOk) io.out << kDone << "\n";
    return result;
}

int Import(Io& io, const std::string& file) {
    platform::RegFileError error;
    if (!platform::RegImportFile(file, &error)) {
        io.err << "ERROR: " << error.file;
        // A line number is printed only when it is positive; otherwise the message names just the
        // file.
        if (error.line > 0) io.err << ", line " << error.line;
        io.err << ": " << error.message << "\n";
        return kFailed;
    }
    io.out << kDone << "\n";
    return kOk;
}

int Export(Io& io, const KeyName& name, const std::string& file, const Options& options) {
    if (!CheckNames(io, name, std::nullopt)) return kFailed;
    struct stat st {};
    // An existing file is replaced only after a yes or with /y; a path that stat cannot find is
    // written without a question.
    if (::stat(file.c_str(), &st) == 0 && !options.force &&
        !Confirm(io, "File " + file + " already exists. Overwrite")) {
        return Cancelled(io);
    }
    // Export takes the full display name instead of a handle, so a missing key shows up only here,
    // after the question about the file.
    if (LONG status = platform::RegExportKey(name.display, file); status != ERROR_SUCCESS) {
        return ReportError(io, status);
    }
    io.out << kDone << "\n";
    return kOk;
}

int Usage(Io& io) {
    io.err << "ERROR: Invalid syntax.\n" << kUsageText;
    return kUsage;
}

}  // namespace

int RunRegCommand(const std::vector<std::string>& args, const GlobalOptions&, CommandIo& io) {
    // Help that was asked for goes to the normal output with success. The same text after a
    // mistake goes to the error output with kUsage.
    if (!args.empty() && (args[0] == "/?" || args[0] == "-?" || args[0] == "--help")) {
        io.out << kUsageText;
        return kOk;
    }
    if (args.empty()) return Usage(io);
    const std::string operation = Lower(args[0]);
    Options options;
    if ((operation != "query" && operation != "add" && operation != "delete" && operation != "import" &&
         operation != "export") ||
        !ParseOptions(operation, args, &options)) {
        return Usage(io);
    }
    // Import must leave before ParseKey, because its one word is a file path and would be refused
    // as a key name.
    if (operation == "import") return Import(io, options.positional[0]);
    KeyName key;
    if (!ParseKey(options.positional[0], &key)) {
        io.err << "ERROR: Invalid key name \"" << options.positional[0] << "\".\n" << kUsageText;
        return kUsage;
    }
    if (operation == "query") return Query(io, key, options);
    if (operation == "add") return Add(io, key, options);
    if (operation == "delete") return Delete(io, key, options);
    return Export(io, key, options.positional[1], options);
}

}  // namespace zr::cli
