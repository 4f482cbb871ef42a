/*
 * Runs the reg subcommands inside the test process and checks their exit codes, printed text and
 * effect on the registry. The commands and the direct registry calls both work on the current
 * machine root, so a value written by one can be read by the other. A TempRoot declared later in a
 * test switches both to an empty registry, which is how the import tests compare two machines.
 * Exit code 2 stands for arguments that do not parse, 1 for a command that failed or was declined,
 * and 0 for success.
 */
#include "host/cli/reg_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "tests/support/temp_root.h"

namespace {

using zr::test::TempRoot;

struct Result {
    int code;
    std::string out;
    std::string err;
};

// Feeds the command from strings and collects both streams, so no process or terminal is needed.
// The input holds the answers to confirmation prompts; left empty, a prompt meets the end of
// input.
Result Reg(std::vector<std::string> args, const std::string& input = "") {
    zr::cli::StringWriter out;
    zr::cli::StringWriter err;
    zr::cli::StringReader in(input);
    zr::cli::CommandIo io{in, out, err};
    int code = zr::cli::RunRegCommand(args, zr::cli::GlobalOptions{}, io);
    return {code, out.str(), err.str()};
}

constexpr const char* kDone = "The operation completed successfully.\n";
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.\n";

TEST(RegCommandTest, ArgumentsThatDoNotParseGiveTheUsageAndStatusTwo) {
    TempRoot root;
    // These are refused for their form, before any lookup: a missing key or file, /v without a
    // name, an unknown switch, or two switches that exclude each other. HKCU is not an accepted
    // root, so it counts as a usage error and not as a missing key.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", "HKLM\\Software"},
        {"query"},
        {"query", "HKLM\\Software", "/v"},
        {"query", "HKLM\\Software", "/x"},
        {"add", "HKLM\\Software", "/v", "a", "/ve"},
        {"delete", "HKLM\\Software", "/v", "a", "/va"},
        {"export", "HKLM\\Software"},
        {"import"},
        {"query", "HKCU\\Software"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        Result r = Reg(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("zrwmi reg query KEY"), std::string::npos) << r.err;
    }
}

TEST(RegCommandTest, AddThenQueryPrintsAsRegDoes) {
    TempRoot root;
    EXPECT_EQ(
        Reg({"add", "HKLM\\Software\\Zerant\\WBEM", "/v", "LogLevel", "/t", "REG_DWORD", "/d", "2", "/f"})
            .out,
        kDone);
    // Without /t the type is REG_SZ, as the listing below shows. The trailing backslash belongs to
    // the data and must come back unchanged.
    EXPECT_EQ(Reg({"add", "HKLM\\Software\\Zerant\\WBEM", "/v", "LogFolder", "/d", "C:\\logs\\", "/f"}).code,
              0);
    // The argument holds a backslash followed by the digit 0, which parts the two strings; it is
    // not a null character.
    EXPECT_EQ(
        Reg({"add", "HKLM\\Software\\Zerant\\WBEM", "/v", "Names", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"})
            .code,
        0);
    EXPECT_EQ(
        Reg({"add", "HKLM\\Software\\Zerant\\WBEM", "/v", "Blob", "/t", "REG_BINARY", "/d", "01ab", "/f"})
            .code,
        0);
    // Adds a key without values, so that the listing has a subkey to name.
    EXPECT_EQ(Reg({"add", "HKLM\\Software\\Zerant\\WBEM\\ServerLOGGING", "/f"}).code, 0);

    Result all = Reg({"query", "HKLM\\Software\\Zerant\\WBEM"});
    EXPECT_EQ(all.code, 0);
    // Values appear in the order they were added. The number 2 is printed as 0x2 and the bytes
    // 01ab in capitals, while the subkey is named by its full path after an empty line.
    EXPECT_EQ(all.out,
              "\nHKEY_LOCAL_MACHINE\\Software\\Zerant\\WBEM\n"
              "    LogLevel    REG_DWORD    0x2\n"
              "    LogFolder    REG_SZ    C:\\logs\\\n"
              "    Names    REG_MULTI_SZ    a\\0b\n"
              "    Blob    REG_BINARY    01AB\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\Software\\Zerant\\WBEM\\ServerLOGGING\n");

    // Root and value name are matched without regard to case, but the output shows the full root
    // name and the value name as stored.
    Result one = Reg({"query", "hklm\\Software\\Zerant\\WBEM", "/v", "loglevel"});
    EXPECT_EQ(one.out, "\nHKEY_LOCAL_MACHINE\\Software\\Zerant\\WBEM\n    LogLevel    REG_DWORD    0x2\n\n");

    DWORD level = 0;
    // Reads the value past the command, which shows that "2" was stored as a number and not as
    // text.
    EXPECT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", L"LogLevel", &level),
              0);
    EXPECT_EQ(level, 2u);

    Result missing = Reg({"query", "HKLM\\Software\\Zerant\\WBEM", "/v", "Nope"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, kNotFound);
}

TEST(RegCommandTest, BadDataAndOverLongNamesChangeNothing) {
    TempRoot root;
    // Each limit is tested one step beyond: 4294967296 is 2^32, one more than a DWORD holds; 16384
    // and 256 characters are one over the limits of 16383 and 255 that the messages name; and
    // three hex digits leave half a byte.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"unknown type",
         {"add", "HKLM\\Software\\X", "/v", "a", "/t", "REG_FLOAT", "/d", "1", "/f"},
         "REG_FLOAT"},
        {"dword too big",
         {"add", "HKLM\\Software\\X", "/v", "a", "/t", "REG_DWORD", "/d", "4294967296", "/f"},
         "REG_DWORD"},
        {"odd binary", {"add", "HKLM\\Software\\X", "/v", "a", "/t", "REG_BINARY", "/d", "abc", "/f"}, "hex"},
        {"long value name",
         {"add", "HKLM\\Software\\X", "/v", std::string(16384, 'v'), "/d", "1", "/f"},
         "16383"},
        {"long key name", {"add", "HKLM\\Software\\" + std::string(256, 'k'), "/f"}, "255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = Reg(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Several rows above tried to add to this key. It still does not exist, so data and names are
    // checked before the key is created.
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\X"}).code, 1);
}

TEST(RegCommandTest, DeleteAsksUnlessForcedAndRemovesValuesOrKeys) {
    TempRoot root;
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\D\\Sub", "/v", "a", "/d", "1", "/f"}).code, 0);
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\D\\Sub", "/v", "b", "/d", "2", "/f"}).code, 0);

    // Without /f the command asks first. Declining counts as failure, with code 1, and the value
    // stays.
    Result declined = Reg({"delete", "HKLM\\Software\\D\\Sub", "/v", "a"}, "n\n");
    EXPECT_EQ(declined.code, 1);
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\D\\Sub", "/v", "a"}).code, 0);

    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\D\\Sub", "/v", "a"}, "yes\n").code, 0);
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\D\\Sub", "/v", "a"}).code, 1);
    // Value a is already gone, so this shows that /va removes b without naming it.
    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\D\\Sub", "/va", "/f"}).code, 0);
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\D\\Sub", "/v", "b"}).code, 1);

    // The key still has a subkey, and a forced delete takes the whole tree. Deleting it again
    // fails because nothing is left to find.
    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\D", "/f"}).out, kDone);
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\D"}).err, kNotFound);
    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\D", "/f"}).code, 1);
}

// Every key and value below `key` as text, to compare two registries.
std::string Dump(HKEY key, const std::wstring& name) {
    std::string out = std::string(name.begin(), name.end()) + "\n";
    // Any nonzero result ends the loop, not just the end of the list. Value names must therefore
    // stay under 256 characters and data within 1024 bytes, or the dump stops early.
    for (DWORD i = 0;; ++i) {
        wchar_t value[256];
        // The call replaces both lengths with the actual ones, so they are set to the buffer sizes
        // again on every pass.
        DWORD length = 256;
        DWORD type = 0;
        BYTE data[1024];
        DWORD size = sizeof data;
        if (RegEnumValueW(key, i, value, &length, nullptr, &type, data, &size) != 0) break;
        // The name's length excludes the terminator. Type and raw bytes are written out, so two
        // values that print alike but differ in type or in a trailing null still compare as
        // different.
        out += "  " + std::string(value, value + length) + " type " + std::to_string(type) + " bytes";
        for (DWORD b = 0; b < size; ++b) out += " " + std::to_string(data[b]);
        out += "\n";
    }
    for (DWORD i = 0;; ++i) {
        wchar_t sub[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, sub, &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, sub, 0, KEY_READ, &child) != 0) break;
        // Recurses with the full path as the new prefix, so each key in the text is named from the
        // starting key down and a subkey in the wrong place shows up.
        out += Dump(child, name + L"\\" + std::wstring(sub, length));
        (void)RegCloseKey(child);
    }
    return out;
}

// A key that cannot be opened gives a fixed marker, which lets tests compare for absence in the
// same way as for content.
std::string DumpKey(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != 0) return "(missing)";
    std::string text = Dump(key, path);
    (void)RegCloseKey(key);
    return text;
}

TEST(RegCommandTest, AnExportImportsBackIntoAnotherRootWithTheSameKeysAndValues) {
    TempRoot first;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\Round", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    // Writes exactly the characters given and adds no terminator, so each length below counts it:
    // "default" has 7 characters and is passed as 8. The list of one and two takes 9, with a null
    // after each string and one more to end the list. The emoji counts as a single wchar_t, which
    // needs a 32-bit wchar_t.
    auto set = [&](const wchar_t* name, DWORD type, const std::wstring& text) {
        std::vector<BYTE> bytes((text.size()) * sizeof(wchar_t));
        std::memcpy(bytes.data(), text.data(), bytes.size());
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), 0);
    };
    set(L"", REG_SZ, std::wstring(L"default", 8));
    set(L"Quote \"and\" back\\slash", REG_SZ, std::wstring(L"C:\\Path \"q\"\\", 13));
    set(L"Lines", REG_SZ, std::wstring(L"two\r\nlines", 11));
    set(L"Expand", REG_EXPAND_SZ, std::wstring(L"%SystemRoot%\\x", 15));
    set(L"Multi", REG_MULTI_SZ, std::wstring(L"one\0two\0\0", 9));
    set(L"Unicode \u00e9\u4e2d", REG_SZ, std::wstring(L"\u00fc\U0001F600", 3));
    set(L"Empty", REG_SZ, std::wstring(L"", 1));
    std::vector<BYTE> blob(100);
    // Values wrap at 256, so byte 36 is 252 and byte 37 is 3. The 100 bytes are all different, and
    // a lost or swapped one changes the dump.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<BYTE>(i * 7);
    ASSERT_EQ(RegSetValueExW(key, L"Blob", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())), 0);
    // The top bit is set, so treating the number as signed on the way out or back would show.
    DWORD dword = 0xDEADBEEF;
    ASSERT_EQ(RegSetValueExW(key, L"Dword", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dword), 4), 0);
    ULONGLONG qword = 0x0123456789ABCDEFull;
    ASSERT_EQ(RegSetValueExW(key, L"Qword", 0, REG_QWORD, reinterpret_cast<BYTE*>(&qword), 8), 0);
    (void)RegCloseKey(key);
    // A key without values or subkeys still has to be written to the file, or the import would
    // lose it.
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Zerant\\Round\\Empty key", "/f"}).code, 0);
    ASSERT_EQ(
        Reg({"add", "HKLM\\Software\\Zerant\\Round\\Sub", "/v", "n", "/t", "REG_DWORD", "/d", "0x10", "/f"})
            .code,
        0);
    // Taken while the first root is still current; after the switch the same path is looked up in
    // the other registry.
    const std::string expected = DumpKey(L"Software\\Zerant\\Round");

    const std::string file = first.Path() + "/round.reg";
    Result exported = Reg({"export", "HKLM\\Software\\Zerant\\Round", file});
    ASSERT_EQ(exported.code, 0) << exported.err;
    // The file exists and /f is absent, so the command asks. After "no" it reports 1, and the
    // import below works from the file of the first export.
    EXPECT_EQ(Reg({"export", "HKLM\\Software\\Zerant\\Round", file}, "no\n").code, 1);  // exists: asks

    // The first root stays alive in its own variable, so the exported file inside it can still be
    // read after the switch.
    TempRoot second;
    // Shows that the new registry starts without the key, so a match at the end can only come from
    // the import.
    ASSERT_EQ(DumpKey(L"Software\\Zerant\\Round"), "(missing)");
    Result imported = Reg({"import", file});
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(DumpKey(L"Software\\Zerant\\Round"), expected);
}

// Lines apply in order: a deleted key takes its values and subkeys, a key made again starts empty,
// and a root key or path spelt in another case names the same key.
TEST(RegCommandTest, AnImportAppliesItsLinesInOrder) {
    TempRoot root;
    // Key A gets v and the subkey B, then its deletion takes both. A\C brings A back with q and
    // gone. The lower-case path then finds that same A and sets w to 2 there, and the last block
    // removes gone. What remains is w in A and q in A\C.
    const std::string changes = root.WriteFile(
        "changes.reg",
        "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Imp\\A]\n\"v\"=\"one\"\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Imp\\A\\B]\n\"x\"=dword:1\n[-HKEY_LOCAL_MACHINE\\Software\\Imp\\A]\n"
        "[HKLM\\Software\\Imp\\A\\C]\n\"q\"=\"a\\\\b\\\"c\\d\"\n\"gone\"=\"1\"\n[hklm\\SOFTWARE\\imp\\a]\n"
        "\"w\"=dword:2\n[HKEY_LOCAL_MACHINE\\Software\\Imp\\A\\C]\n\"gone\"=-\n");
    // States that end result directly. Importing it into an empty registry must give the same
    // dump, including the case of the key names.
    const std::string net = root.WriteFile(
        "net.reg",
        "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Imp\\A]\n\"w\"=dword:2\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Imp\\A\\C]\n\"q\"=\"a\\\\b\\\"c\\d\"\n");
    Result imported = Reg({"import", changes});
    ASSERT_EQ(imported.code, 0) << imported.err;
    const std::string applied = DumpKey(L"Software\\Imp");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Imp\\A\\C", 0, KEY_READ, &key), 0);
    wchar_t text[16] = {};
    DWORD size = sizeof text;
    // In the file a doubled backslash stands for one and a backslash before a quote for the quote,
    // while a backslash before any other character, here d, is kept. The result is a\b"c\d.
    EXPECT_EQ(RegQueryValueExW(key, L"q", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), 0);
    EXPECT_EQ(std::wstring(text), L"a\\b\"c\\d");
    (void)RegCloseKey(key);

    TempRoot other;
    ASSERT_EQ(Reg({"import", net}).code, 0);
    EXPECT_EQ(applied, DumpKey(L"Software\\Imp"));
}

TEST(RegCommandTest, AMalformedFileNamesFileAndLineAndWritesNothing) {
    TempRoot root;
    struct Case {
        const char* what;
        std::string text;
        int line;
        const char* message;
    } cases[] = {
        {"unknown type",
         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Imp]\n\"a\"=dword:1\n"
         "\"b\"=float:1.5\n",
         5, "unknown value type"},
        {"no header", "[HKEY_LOCAL_MACHINE\\Software\\Imp]\n", 1, "Windows Registry Editor Version 5.00"},
        {"bad hex",
         "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Imp]\n\"a\"=hex:01,zz\n", 3,
         "hex"},
        {"long key name",
         "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Imp]\n[HKEY_LOCAL_MACHINE\\" +
             std::string(256, 'k') + "]\n",
         3, "255"},
        {"long value name",
         "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\Imp]\n\"" +
             std::string(16384, 'v') + "\"=\"x\"\n",
         3, "16383"},
        {"unknown root", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software]\n", 2,
         "unknown root"},
        {"unknown root after known ones",
         "Windows Registry Editor Version "
         "5.00\n[HKEY_LOCAL_MACHINE\\Software\\Imp]\n[HKLM\\Software\\Imp\\A]\n"
         "[HKLM\\Software\\Imp\\B]\n[HKXX\\Software]\n",
         5, "unknown root"},
        {"no root after a known one", "Windows Registry Editor Version 5.00\n[HKLM\\Software\\Imp]\n[]\n", 3,
         "unknown root"},
    };
    // The rows share one root and one file name, which works only because no row may leave
    // anything in the registry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = root.WriteFile("bad.reg", c.text);
        Result r = Reg({"import", file});
        EXPECT_EQ(r.code, 1);
        // The message starts its position with the path as given on the command line, followed by
        // the line number.
        EXPECT_NE(r.err.find(file + ", line " + std::to_string(c.line) + ":"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Many rows have a valid key, and the first also a valid value, before the bad line. The
        // key is still missing afterwards, so the whole file is checked before the first change is
        // written.
        EXPECT_EQ(DumpKey(L"Software\\Imp"), "(missing)");
    }
}

}  // namespace
