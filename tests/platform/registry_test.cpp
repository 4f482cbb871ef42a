/*
 * Exercises the registry calls and the helpers built on them against a temporary machine root,
 * made before the first registry call of each test. Keys and values go in through the API, through
 * a .reg import or as a hive file written straight into the root's registry folder, and come out
 * through the API, the file's text or a forked child. Tests that write a hive file do so before
 * the first call that reads it, or wait for the clock to tick on after an edit. Statuses are cast
 * to LONG because the calls return a signed type.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/machine_root.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"

namespace {

using zr::test::TempRoot;

constexpr const wchar_t* kWbem = L"Software\\Zerant\\WBEM";

// The bytes of a string value with its terminating NUL, as REG_SZ data is stored: 7 characters
// give 8 units of sizeof(wchar_t) bytes.
std::vector<BYTE> Units(const std::wstring& text) {
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

// Makes or opens a key below HKEY_LOCAL_MACHINE with full access; the caller closes it. A failure
// is recorded but does not stop the test, which then goes on with whatever handle is returned,
// null if the call set none.
HKEY Create(const wchar_t* path, DWORD options = REG_OPTION_NON_VOLATILE, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key,
                              disposition),
              static_cast<LONG>(ERROR_SUCCESS));
    return key;
}

// An ASSERT in a helper leaves only the helper: the test is marked as failed but goes on after the
// call.
void SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    std::vector<BYTE> bytes = Units(text);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
              static_cast<LONG>(ERROR_SUCCESS));
}

void SetDword(HKEY key, const wchar_t* name, DWORD value) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              static_cast<LONG>(ERROR_SUCCESS));
}

// The file's bytes with no line end translated, so that two reads can be compared exactly. A file
// that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RegistryTest, QueryFollowsTheSizeProtocol) {
    TempRoot root;
    HKEY key = Create(kWbem);
    SetString(key, L"LogFolder", L"C:\\logs");
    // "C:\logs" has 7 characters and the NUL makes 8; sizes in this protocol are bytes, not
    // characters.
    const DWORD needed = 8 * sizeof(wchar_t);

    DWORD type = 0;
    DWORD size = 0;
    // With no buffer the call is a question about the size and succeeds, unlike the call with a
    // short buffer below.
    EXPECT_EQ(RegQueryValueExW(key, L"LogFolder", nullptr, &type, nullptr, &size),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, REG_SZ);

    // Room for 3 of the 8 characters. The call must still report the type and the full size, and
    // the x marks show that no part of the data was copied.
    wchar_t small[3] = {L'x', L'x', L'x'};
    size = sizeof small;
    type = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"LogFolder", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(small[0], L'x');

    // Exactly as large as the data, so the NUL fits too and the string built from the buffer ends
    // where it should.
    wchar_t exact[8];
    size = sizeof exact;
    EXPECT_EQ(RegQueryValueExW(key, L"LogFolder", nullptr, &type, reinterpret_cast<BYTE*>(exact), &size),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(exact), L"C:\\logs");

    // A mark: a value that does not exist must leave the caller's size alone.
    size = 123;
    EXPECT_EQ(RegQueryValueExW(key, L"Missing", nullptr, &type, nullptr, &size),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(size, 123u);
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Nobody", 0, KEY_READ, &missing),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(RegCloseKey(key), static_cast<LONG>(ERROR_SUCCESS));
}

TEST(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
    TempRoot root;
    HKEY key = Create(kWbem);
    SetDword(key, L"LogLevel", 2);
    SetDword(key, L"LOGLEVEL", 4);  // the same value: its name keeps the first case
    (void)RegCloseKey(key);

    DWORD level = 0;
    EXPECT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\zerant\\wbem", L"loglevel", &level),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(level, 4u);

    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\ZERANT", 0, KEY_READ, &parent),
              static_cast<LONG>(ERROR_SUCCESS));
    wchar_t name[32];
    // Going in, the length is the buffer's room in characters; coming out, it is the name's length
    // without the NUL. It has to be set again before the buffer is reused.
    DWORD length = 32;
    ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(name, length), L"WBEM");
    (void)RegCloseKey(parent);

    HKEY wbem = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWbem, 0, KEY_READ, &wbem), static_cast<LONG>(ERROR_SUCCESS));
    length = 32;
    DWORD size = 0;
    ASSERT_EQ(RegEnumValueW(wbem, 0, name, &length, nullptr, nullptr, nullptr, &size),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(name, length), L"LogLevel");
    // Nothing at index 1 proves that the two spellings wrote one value and did not leave two side
    // by side.
    EXPECT_EQ(RegEnumValueW(wbem, 1, name, &length, nullptr, nullptr, nullptr, &size),
              static_cast<LONG>(ERROR_NO_MORE_ITEMS));
    (void)RegCloseKey(wbem);
}

TEST(RegistryTest, EnumerationSortsKeysAndReportsShortBuffers) {
    TempRoot root;
    // Created out of order on purpose, so that the sorted result cannot be the order of creation.
    for (const wchar_t* path : {L"Software\\E\\beta", L"Software\\E\\Alpha", L"Software\\E\\gamma"}) {
        (void)RegCloseKey(Create(path));
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\E", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_SUCCESS));
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16];
        // Set anew on every round, because the call overwrites it with the length of the name
        // found.
        DWORD length = 16;
        LONG status = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
        ASSERT_EQ(status, static_cast<LONG>(ERROR_SUCCESS));
        names.emplace_back(name, length);
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma"}));
    wchar_t tiny[5];
    DWORD length = 5;  // "Alpha" needs 6 with its NUL
    EXPECT_EQ(RegEnumKeyExW(key, 0, tiny, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_MORE_DATA));
    (void)RegCloseKey(key);
}

TEST(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
    TempRoot root;
    (void)RegCloseKey(Create(kWbem));
    HKEY read = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWbem, 0, KEY_READ, &read), static_cast<LONG>(ERROR_SUCCESS));
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(read, L"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              static_cast<LONG>(ERROR_ACCESS_DENIED));
    // The value x was never stored, so ERROR_ACCESS_DENIED in place of ERROR_FILE_NOT_FOUND shows
    // that the handle's rights are checked before the value is looked up.
    EXPECT_EQ(RegDeleteValueW(read, L"x"), static_cast<LONG>(ERROR_ACCESS_DENIED));
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExW(read, L"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              static_cast<LONG>(ERROR_ACCESS_DENIED));
    (void)RegCloseKey(read);

    // The right to set values does not bring the right to read them: even asking for a size is
    // refused.
    HKEY write_only = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWbem, 0, KEY_SET_VALUE, &write_only),
              static_cast<LONG>(ERROR_SUCCESS));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(write_only, L"x", nullptr, nullptr, nullptr, &size),
              static_cast<LONG>(ERROR_ACCESS_DENIED));
    (void)RegCloseKey(write_only);
    // A closed handle is no longer known, so a second close is reported as an error and does not
    // pass silently.
    EXPECT_EQ(RegCloseKey(write_only), static_cast<LONG>(ERROR_INVALID_HANDLE));
}

TEST(RegistryTest, CreateReportsTheDispositionAndVolatileKeysStayOutOfTheHiveFile) {
    TempRoot root;
    DWORD disposition = 0;
    HKEY persistent = Create(kWbem, REG_OPTION_NON_VOLATILE, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    SetDword(persistent, L"LogLevel", 3);
    HKEY counter =
        Create(L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication", REG_OPTION_VOLATILE, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    SetDword(counter, L"ZR_ProcessorEvent", 7);
    (void)RegCloseKey(counter);
    (void)RegCloseKey(Create(kWbem, REG_OPTION_VOLATILE, &disposition));
    // The option counts only when a key is made. Asking for a volatile key where a persistent one
    // exists opens the persistent one, and its LogLevel is still found in the hive file below.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    // A persistent key cannot live below a volatile one.
    HKEY child = nullptr;
    // The parent would vanish with the volatile keys and leave its persistent child without a
    // place, so the call is refused.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication\\Sub",
                              0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              static_cast<LONG>(ERROR_CHILD_MUST_BE_VOLATILE));
    (void)RegCloseKey(persistent);

    const std::string hive = ReadFile(root.Path() + "/registry/HKLM.reg");
    EXPECT_TRUE(hive.starts_with("Windows Registry Editor Version 5.00"));
    EXPECT_NE(hive.find("\"LogLevel\"=dword:00000003"), std::string::npos) << hive;
    // Neither the key's name nor its value's may appear, so not even an empty heading for the
    // volatile key is written out.
    EXPECT_EQ(hive.find("ZR_ProcIndication"), std::string::npos) << hive;
    EXPECT_EQ(hive.find("ZR_ProcessorEvent"), std::string::npos) << hive;

    // Another process of the same machine sees the volatile value, as a restart of the host would.
    pid_t child_pid = fork();
    ASSERT_GE(child_pid, 0);
    if (child_pid == 0) {
        zr::platform::SetMachineRoot(root.Path());
        DWORD value = 0;
        LONG status = zr::platform::RegGetDword(HKEY_LOCAL_MACHINE,
                                                L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication",
                                                L"ZR_ProcessorEvent", &value);
        // _exit ends the child without running destructors or the rest of the tests, so the
        // child's copy of the TempRoot never cleans up what the parent still uses. The outcome
        // travels back as the exit status.
        _exit(status == 0 && value == 7 ? 0 : 1);
    }
    int wait_status = 0;
    waitpid(child_pid, &wait_status, 0);
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
}

TEST(RegistryTest, VolatileKeysOfARemovedRootAreSweptWhenAnotherRootMakesItsOwn) {
    std::string first_folder;
    {
        TempRoot first;
        (void)RegCloseKey(Create(L"Software\\Gone", REG_OPTION_VOLATILE));
        // The tag must be taken while the first root is the current one: the folder's name is made
        // from the user id and that tag, and is needed after the root is gone.
        first_folder =
            "/dev/shm/zrwmi-reg-" + std::to_string(geteuid()) + "-" + zr::platform::MachineRootTag();
        if (!std::filesystem::exists(first_folder))
            GTEST_SKIP() << "volatile keys are not kept in /dev/shm here";
    }
    // Making a volatile key for the second root is what sweeps the first one's folder; no call
    // asks for the sweep.
    TempRoot second;
    (void)RegCloseKey(Create(L"Software\\Here", REG_OPTION_VOLATILE));
    EXPECT_FALSE(std::filesystem::exists(first_folder));
}

TEST(RegistryTest, DeleteKeyRefusesSubkeysAndDeleteTreeRemovesThem) {
    TempRoot root;
    (void)RegCloseKey(Create(L"Software\\T\\A\\B"));
    // Opened before the deletion and kept, to see below what a handle says once its key is gone.
    HKEY a = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\T\\A", 0, KEY_READ, &a),
              static_cast<LONG>(ERROR_SUCCESS));
    // A still holds B, and this call removes only keys without subkeys.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\T\\A"), static_cast<LONG>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\T"), static_cast<LONG>(ERROR_SUCCESS));
    DWORD size = 0;
    // A handle to a deleted key says so.
    EXPECT_EQ(RegQueryValueExW(a, L"", nullptr, nullptr, nullptr, &size),
              static_cast<LONG>(ERROR_KEY_DELETED));
    (void)RegCloseKey(a);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\T", 0, KEY_READ, &gone),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\T"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST(RegistryTest, OverLongAndMalformedNamesAreRefused) {
    TempRoot root;
    HKEY key = Create(kWbem);
    struct Case {
        const char* what;
        std::wstring key_name;
        std::wstring value_name;
    } cases[] = {
        {"key name of 256", L"Software\\" + std::wstring(256, L'k'), L"v"},
        {"empty key name", L"Software\\\\X", L"v"},
        {"value name of 16384", L"Software\\Ok", std::wstring(16384, L'v')},
        {"line break in a value name", L"Software\\Ok", L"a\nb"},
        {"line break in a key name", L"Software\\A\rB", L"v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HKEY created = nullptr;
        // One status serves both steps: a bad key name is refused here, while a bad value name
        // gets a key first and is refused when the value is set. Either way the answer must be
        // ERROR_INVALID_PARAMETER.
        LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.key_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &created, nullptr);
        if (status == static_cast<LONG>(ERROR_SUCCESS)) {
            DWORD one = 1;
            status =
                RegSetValueExW(created, c.value_name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
            (void)RegCloseKey(created);
        }
        EXPECT_EQ(status, static_cast<LONG>(ERROR_INVALID_PARAMETER));
    }
    (void)RegCloseKey(Create((L"Software\\" + std::wstring(255, L'k')).c_str()));
    // Data of a string type must be whole characters.
    BYTE odd[3] = {1, 2, 3};
    // Three bytes are not a whole number of wchar_t units, so the data cannot be a string.
    EXPECT_EQ(RegSetValueExW(key, L"odd", 0, REG_SZ, odd, 3), static_cast<LONG>(ERROR_INVALID_PARAMETER));
    (void)RegCloseKey(key);
}

// A path of count keys all named k: Levels(3) is k\k\k.
std::wstring Levels(std::size_t count) {
    std::wstring path;
    for (std::size_t i = 0; i < count; ++i) path += (i == 0 ? L"k" : L"\\k");
    return path;
}

TEST(RegistryTest, KeysAreAtMost512LevelsDeepHoweverTheyAreMade) {
    TempRoot root;
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Levels(513).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              static_cast<LONG>(ERROR_INVALID_PARAMETER));
    // From a handle at level 500, 13 more levels would reach 513 and are refused, while 12 more
    // reach 512, the deepest allowed.
    HKEY deep = Create(Levels(500).c_str());
    EXPECT_EQ(
        RegCreateKeyExW(deep, Levels(13).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        static_cast<LONG>(ERROR_INVALID_PARAMETER))
        << "the depth counts from the hive's root, not from the handle";
    ASSERT_EQ(
        RegCreateKeyExW(deep, Levels(12).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        static_cast<LONG>(ERROR_SUCCESS));
    SetString(key, L"v", L"at the bottom");
    (void)RegCloseKey(key);
    (void)RegCloseKey(deep);

    // The deepest key goes out to the hive file and is read back by another process.
    const std::string hive = root.Path() + "/registry/HKLM.reg";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        zr::platform::SetMachineRoot(root.Path());
        std::wstring text;
        // The child opens the key by its full path of 512 levels, so the limit must let the
        // deepest key be read as well as made.
        _exit(zr::platform::RegGetString(HKEY_LOCAL_MACHINE, Levels(512), L"v", &text) == 0 &&
                      text == L"at the bottom"
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Taken before the import, to show at the end that a refused file changes nothing in the hive.
    const std::string before = ReadFile(hive);
    const std::string deep_file =
        root.WriteFile("deep.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" +
                                       zr::platform::WideToUtf8(Levels(513)) + "]\n\"v\"=\"x\"\n");
    zr::platform::RegFileError error;
    EXPECT_FALSE(zr::platform::RegImportFile(deep_file, &error));
    EXPECT_EQ(error.line, 3);
    EXPECT_NE(error.message.find("513 levels deep, more than the 512 a key may have (error 87)"),
              std::string::npos)
        << error.message;
    // The name has 513 letters and 512 backslashes, 1025 characters, so a message below 300 cannot
    // hold all of it.
    EXPECT_LT(error.message.size(), 300u) << "the name is cut short in the message";
    EXPECT_EQ(ReadFile(hive), before);
}

TEST(RegistryTest, AHiveHoldingAKeyTooDeepIsRefusedNamedAndKept) {
    TempRoot root;
    std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Ok]\n\"v\"=\"1\"\n\n";
    text += "[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 20000; ++i) text += "\\a";
    text += "]\n";
    const std::string path = root.WriteFile("registry/HKLM.reg", text);
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    // Software\Ok stands before the bad line and is well formed, yet it is not found: a hive that
    // fails to parse reads as empty, not as the part read so far.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ok", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // Writing would replace the file with a hive that lacks what could not be read, so the change
    // is refused and the file stays as it was.
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWbem, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        static_cast<LONG>(ERROR_BADDB));
    const std::string report = testing::internal::GetCapturedStderr();
    const std::string failure = zr::platform::RegLastFailureText();
    for (const std::string& said : {report, failure}) {
        EXPECT_NE(said.find(path + ", line 6"), std::string::npos) << said;
        EXPECT_NE(said.find("20000 levels deep"), std::string::npos) << said;
    }
    EXPECT_NE(failure.find("nothing was written"), std::string::npos) << failure;
    EXPECT_EQ(ReadFile(path), text);
    // The other hive is untouched by it.
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        static_cast<LONG>(ERROR_SUCCESS));
    (void)RegCloseKey(key);
}

TEST(RegistryTest, AHiveThatCannotBeParsedIsReportedOnceReadsEmptyAndIsNeverOverwritten) {
    TempRoot root;
    const std::string broken =
        "Windows Registry Editor Version "
        "5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Zerant\\WBEM]\n\"LogLevel\"=qword:1\n";
    const std::string path = root.WriteFile("registry/HKLM.reg", broken);

    testing::internal::CaptureStderr();
    DWORD level = 0;
    EXPECT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kWbem, L"LogLevel", &level),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWbem, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        static_cast<LONG>(ERROR_BADDB));
    // A read after the refused write: it must again find nothing, and must not add a second report
    // to the captured output.
    EXPECT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kWbem, L"LogLevel", &level),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    const std::string report = testing::internal::GetCapturedStderr();

    EXPECT_NE(report.find(path), std::string::npos) << report;
    EXPECT_NE(report.find("line 4"), std::string::npos) << report;
    // The first and the last place of the path are the same only if it occurs once; that it occurs
    // at all was checked above.
    EXPECT_EQ(report.find(path), report.rfind(path)) << "reported more than once: " << report;
    EXPECT_EQ(ReadFile(path), broken);
}

// An edit by hand moves no shared counter: it is seen once the clock has ticked on (4 ms on most
// kernels, 10 ms at most).
TEST(RegistryTest, AHiveReplacedByHandIsReadAgainWithinATickOfTheClock) {
    TempRoot root;
    HKEY key = Create(kWbem);
    SetDword(key, L"LogLevel", 2);
    (void)RegCloseKey(key);
    DWORD level = 0;
    // Read once before the edit, so the last read must notice the change and cannot pass by being
    // the first look at the file.
    ASSERT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kWbem, L"LogLevel", &level), 0);
    const std::string hive = root.Path() + "/registry/HKLM.reg";
    std::string text = ReadFile(hive);
    const std::size_t at = text.find("dword:00000002");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 14, "dword:00000005");  // the same size, as a bump of a counter is
    // The temporary stream is closed at the end of this statement, so the text is complete on disk
    // before the rename puts it in the hive's place in one step.
    std::ofstream(hive + ".edit", std::ios::binary) << text;
    std::filesystem::rename(hive + ".edit", hive);
    // Longer than two ticks of 10 ms, so at least one tick has passed on the slowest clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kWbem, L"LogLevel", &level), 0);
    EXPECT_EQ(level, 5u);
}

// A hive file is read a line at a time: line ends of either kind, UTF-8 that does not decode,
// escapes, names in any case and keys out of order read as they always did, and a key of many
// values finds each of them in any case, before and after one is deleted.
TEST(RegistryTest, AHiveFileWrittenByHandReadsLineByLine) {
    TempRoot root;
    std::filesystem::create_directories(root.Path() + "/registry");
    // Key a comes back under a second heading in another case and with the short root name. The
    // literal is split before "e]" because a hex escape would take the e as another digit.
    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Z\\b]\r\n"
        "\"Cut\"=\"x\xe2\x82\"\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Z\\a]\r\n"
        "\"Quoted\"=\"say \\\"hi\\\" \\\\ back \\x\"\r\n"
        "\"\xc3\xa9t\xc3\xa9\"=\"summer\"\n"
        "[hklm\\software\\z\\A]\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Z\\Gr\xc3\xb6\xc3\x9f"
        "e]\n"
        "@=\"default\"\n";
    // With the default value this key holds 13 values, listed in the order of the file: the
    // default at index 0, V0 at 1 and V3 at 4.
    for (int i = 0; i < 12; ++i) text += "\"V" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\n";
    // A third heading for key a adds to it and does not replace it, and the last line counts
    // although no line break ends it.
    text += "[HKEY_LOCAL_MACHINE\\Software\\Z\\a]\n\"Last\"=\"\xe2\x82\"";
    std::ofstream(root.Path() + "/registry/HKLM.reg", std::ios::binary) << text;

    struct Case {
        const wchar_t* key;
        const wchar_t* value;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"Software\\Z\\B", L"cut", L"x\uFFFD"},
        {L"Software\\Z\\a", L"QUOTED", L"say \"hi\" \\ back \\x"},
        {L"Software\\Z\\A", L"\u00C9T\u00C9", L"summer"},
        {L"Software\\Z\\a", L"last", L"\uFFFD"},
        {L"SOFTWARE\\z\\GR\u00D6\u00DFE", L"", L"default"},
        {L"Software\\Z\\Gr\u00F6\u00DFe", L"v0", L"0"},
        {L"Software\\Z\\Gr\u00F6\u00DFe", L"v11", L"11"},
    };
    for (const Case& c : cases) {
        std::wstring data;
        EXPECT_EQ(zr::platform::RegGetString(HKEY_LOCAL_MACHINE, c.key, c.value, &data),
                  static_cast<LONG>(ERROR_SUCCESS))
            << zr::platform::WideToUtf8(c.key) << " " << zr::platform::WideToUtf8(c.value);
        EXPECT_EQ(data, c.expected) << zr::platform::WideToUtf8(c.value);
    }

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Z", 0, KEY_READ, &key),
              static_cast<LONG>(ERROR_SUCCESS));
    std::vector<std::wstring> names;
    wchar_t name[32];
    for (DWORD i = 0, length = 32;
         RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = 32) {
        names.emplace_back(name, length);
    }
    (void)RegCloseKey(key);
    // The file gives b before a and has three headings for a; the list is sorted, holds a once,
    // and shows the spelling of its first heading.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"b", L"Gr\u00F6\u00DFe"}));

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Z\\GR\u00D6\u00DFE", 0, KEY_ALL_ACCESS, &key),
              static_cast<LONG>(ERROR_SUCCESS));
    ASSERT_EQ(RegDeleteValueW(key, L"v3"), static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(RegDeleteValueW(key, L"V3"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    DWORD length = 32;
    // Index 4 was V3; with it gone the later values move up by one, so V4 is found there.
    ASSERT_EQ(RegEnumValueW(key, 4, name, &length, nullptr, nullptr, nullptr, nullptr),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(std::wstring(name, length), L"V4");
    (void)RegCloseKey(key);
    // One value just behind the gap, the last one and one before it: lookups by name must still be
    // right after the others have moved.
    for (const wchar_t* value : {L"v4", L"V11", L"v2"}) {
        std::wstring data;
        EXPECT_EQ(
            zr::platform::RegGetString(HKEY_LOCAL_MACHINE, L"Software\\Z\\Gr\u00F6\u00DFe", value, &data),
            static_cast<LONG>(ERROR_SUCCESS))
            << zr::platform::WideToUtf8(value);
    }
}

TEST(RegistryTest, OlderRegedit4FilesImportAsWindows1252) {
    TempRoot root;
    // "caf\xe9" in Windows-1252; hex(2) data of such files is 8-bit text too.
    const std::string file =
        root.WriteFile("old.reg",
                       "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Old]\r\n\"Name\"=\"caf\xe9\"\r\n"
                       "\"Path\"=hex(2):25,57,49,4e,44,49,52,25,00\r\n");
    zr::platform::RegFileError error;
    ASSERT_TRUE(zr::platform::RegImportFile(file, &error)) << error.message;
    std::wstring text;
    ASSERT_EQ(zr::platform::RegGetString(HKEY_LOCAL_MACHINE, L"Software\\Old", L"Name", &text), 0);
    // The byte e9 followed by a quote is not valid UTF-8, so this result needs the file to be read
    // as Windows-1252.
    EXPECT_EQ(text, L"caf\u00e9");
    ASSERT_EQ(zr::platform::RegGetString(HKEY_LOCAL_MACHINE, L"Software\\Old", L"Path", &text), 0);
    // The nine bytes are eight characters and a NUL, one byte each. The text comes back as it was
    // stored, with the variable's name not replaced by its value.
    EXPECT_EQ(text, L"%WINDIR%");
}

TEST(RegistryTest, ScopedFailureFailsEveryCallWhileItLives) {
    TempRoot root;
    (void)RegCloseKey(Create(kWbem));
    {
        // The key exists, so only this object can cause the failures. Both the raw call and the
        // helper must return its status, and calls work again once its block ends.
        zr::platform::ScopedRegistryFailure failure(ERROR_CANTREAD);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWbem, 0, KEY_READ, &key),
                  static_cast<LONG>(ERROR_CANTREAD));
        std::wstring text;
        EXPECT_EQ(zr::platform::RegGetString(HKEY_LOCAL_MACHINE, kWbem, L"x", &text),
                  static_cast<LONG>(ERROR_CANTREAD));
    }
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWbem, 0, KEY_READ, &key), static_cast<LONG>(ERROR_SUCCESS));
    (void)RegCloseKey(key);
}

TEST(RegistryTest, RootsAreKeptApart) {
    TempRoot first;
    HKEY key = Create(kWbem);
    SetDword(key, L"LogLevel", 1);
    (void)RegCloseKey(key);
    TempRoot second;  // now the process's root
    DWORD level = 0;
    // The same path under the second root finds nothing, although the first root still holds the
    // value.
    EXPECT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kWbem, L"LogLevel", &level),
              static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // The first root is still alive, so its files are there to return to. The value must come back
    // as written, not as the miss just seen under the second root.
    zr::platform::SetMachineRoot(first.Path());
    EXPECT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kWbem, L"LogLevel", &level),
              static_cast<LONG>(ERROR_SUCCESS));
    EXPECT_EQ(level, 1u);
}

}  // namespace
