#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "tests/support/temp_root.h"

namespace {

constexpr int kWriters = 8;
constexpr int kValuesEach = 50;
constexpr const wchar_t* kKey = L"Software\\Zerant\\Concurrent";

// One writer process: its own values, and a bump of a shared volatile counter per value.
int WriteValues(const std::string& root, int writer) {
    zr::platform::SetMachineRoot(root);
    for (int i = 0; i < kValuesEach; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != 0) {
            return 1;
        }
        const std::wstring name = L"w" + std::to_wstring(writer) + L"_" + std::to_wstring(i);
        DWORD value = static_cast<DWORD>(writer * 1000 + i);
        LONG status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
        (void)RegCloseKey(key);
        if (status != 0) return 1;
    }
    return 0;
}

TEST(RegistryProcessesTest, ConcurrentWritersFromSeveralProcessesLoseNothing) {
    zr::test::TempRoot root;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(WriteValues(root.Path(), writer));
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int found = 0;
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int i = 0; i < kValuesEach; ++i) {
            const std::wstring name = L"w" + std::to_wstring(writer) + L"_" + std::to_wstring(i);
            DWORD value = 0;
            if (zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kKey, name, &value) == 0 &&
                value == static_cast<DWORD>(writer * 1000 + i)) {
                ++found;
            }
        }
    }
    EXPECT_EQ(found, kWriters * kValuesEach);
}

constexpr const wchar_t* kCounterKey = L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication";

// Runs zrwmi on the root as another program would, its output dropped; its exit status.
int RunZrwmi(const std::string& root, std::vector<std::string> args) {
    args.insert(args.begin(), {zr::test::BuildBinPath("zrwmi"), "--root", root});
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
        std::vector<char*> argv;
        for (std::string& word : args) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `write` in a child process; whether it succeeded there.
bool InChild(const std::function<bool()>& write) {
    const pid_t pid = fork();
    if (pid == 0) _exit(write() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SetDword(const wchar_t* sub_key, const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        0)
        return false;
    const LONG status = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    (void)RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::wstring HostName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    return GetComputerNameExW(ComputerNameDnsHostname, name, &size) ? std::wstring(name, size) : L"";
}

DWORD Counter() {
    DWORD value = 0;
    (void)zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kCounterKey, L"ZR_ProcessorEvent", &value);
    return value;
}

// The files are never looked at for edits by hand here: what another zrwmi changes is known only
// through the root's shared counter, at the very next call, persistent and volatile keys alike.
TEST(RegistryProcessesTest, AChangeByAnotherZrwmiIsSeenAtTheNextCall) {
    if (!std::filesystem::exists(zr::test::BuildBinPath("zrwmi"))) GTEST_SKIP() << "zrwmi is not built";
    zr::test::TempRoot root;
    ASSERT_EQ(RunZrwmi(root.Path(), {"reg", "add",
                                     "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\"
                                     "Parameters",
                                     "/v", "Hostname", "/d", "first", "/f"}),
              0);
    const zr::platform::ScopedHandEditInterval no_hand_edits(std::chrono::hours(1));
    EXPECT_EQ(HostName(), L"first");
    EXPECT_EQ(HostName(), L"first");
    ASSERT_EQ(RunZrwmi(root.Path(), {"reg", "add",
                                     "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\"
                                     "Parameters",
                                     "/v", "Hostname", "/d", "second", "/f"}),
              0);
    EXPECT_EQ(HostName(), L"second");

    const DWORD before = Counter();
    EXPECT_EQ(Counter(), before);
    ASSERT_EQ(RunZrwmi(root.Path(), {"notify"}), 0);
    const DWORD after = Counter();
    EXPECT_NE(after, before);
    ASSERT_EQ(RunZrwmi(root.Path(), {"notify"}), 0);
    EXPECT_NE(Counter(), after);
}

// A sequence file that cannot be trusted is never used nor mended: every call looks at the files,
// so a change by another process is still seen at the next call.
TEST(RegistryProcessesTest, AnUntrustedSequenceFileLeavesEveryCallLookingAtTheFiles) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
    };
    const std::vector<Case> cases = {
        {"of another make",
         [](const std::string& path) {
             std::ofstream(path) << std::string(32, 'x');
             chmod(path.c_str(), 0600);
         }},
        {"of another size",
         [](const std::string& path) {
             std::ofstream(path) << "RREGSEQ1";
             chmod(path.c_str(), 0600);
         }},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"open to others",
         [](const std::string& path) {
             std::ofstream(path) << std::string(32, '\0');
             chmod(path.c_str(), 0644);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zr::test::TempRoot root;
        const std::string folder =
            "/dev/shm/zrwmi-reg-" + std::to_string(geteuid()) + "-" + zr::platform::MachineRootTag();
        if (!std::filesystem::is_directory("/dev/shm"))
            GTEST_SKIP() << "volatile keys are not kept in /dev/shm here";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        c.make(folder + "/changes");
        const zr::platform::ScopedHandEditInterval no_hand_edits(std::chrono::hours(1));
        ASSERT_TRUE(SetDword(L"Software\\Zerant\\WBEM", L"LogLevel", 1));
        DWORD level = 0;
        ASSERT_EQ(
            zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", L"LogLevel", &level), 0);
        ASSERT_TRUE(InChild([] { return SetDword(L"Software\\Zerant\\WBEM", L"LogLevel", 2); }));
        ASSERT_EQ(
            zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", L"LogLevel", &level), 0);
        EXPECT_EQ(level, 2u);
        ASSERT_TRUE(InChild([] { return SetDword(kCounterKey, L"ZR_ProcessorEvent", 9); }));
        EXPECT_EQ(Counter(), 9u);
        EXPECT_EQ(std::filesystem::is_directory(folder + "/changes"), std::string(c.what) == "a folder");
    }
}

// A hive file replaced by hand while a process has the sequence mapped, and the sequence file
// itself removed by hand: both are found once the clock has ticked on, and the next change by
// another process is seen at the next call again.
TEST(RegistryProcessesTest, EditsByHandAreSeenWithinATickAndTheSequenceIsMappedAgain) {
    zr::test::TempRoot root;
    ASSERT_TRUE(SetDword(L"Software\\Zerant\\WBEM", L"LogLevel", 1));
    DWORD level = 0;
    ASSERT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", L"LogLevel", &level),
              0);
    const std::string folder =
        "/dev/shm/zrwmi-reg-" + std::to_string(geteuid()) + "-" + zr::platform::MachineRootTag();
    if (!std::filesystem::exists(folder + "/changes"))
        GTEST_SKIP() << "volatile keys are not kept in /dev/shm here";

    const std::string hive = root.Path() + "/registry/HKLM.reg";
    std::ifstream in(hive, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find("dword:00000001");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 14, "dword:00000003");
    std::ofstream(hive + ".edit", std::ios::binary) << text;
    std::filesystem::rename(hive + ".edit", hive);
    std::filesystem::remove(folder + "/changes");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", L"LogLevel", &level),
              0);
    EXPECT_EQ(level, 3u);

    // The sequence is made and mapped again; from then on only it tells of other processes' changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", L"LogLevel", &level),
              0);
    EXPECT_TRUE(std::filesystem::exists(folder + "/changes"));
    const zr::platform::ScopedHandEditInterval no_hand_edits(std::chrono::hours(1));
    ASSERT_TRUE(InChild([] { return SetDword(L"Software\\Zerant\\WBEM", L"LogLevel", 4); }));
    ASSERT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", L"LogLevel", &level),
              0);
    EXPECT_EQ(level, 4u);
}

// An edit that leaves the file's state (size, time, file) as it was, as an edit in the tick of the
// last change can: done in place, with the file's time put back.
void EditKeepingTheState(const std::string& file, const std::string& from, const std::string& to) {
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    io.seekp(static_cast<std::streamoff>(at));
    io << to;
    io.close();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// The tick of the clock that files are stamped by.
std::int64_t WallTick() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

DWORD ReadLogLevel() {
    DWORD level = 0;
    EXPECT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", L"LogLevel", &level),
              0);
    return level;
}

TEST(RegistryProcessesTest, AnEditInTheTickOfThisProcesssWriteIsSeenThoughTheFileLooksTheSame) {
    // The read after the write within the tick the file was stamped in is the case at hand: a tick
    // that ends between them makes the file's state trustworthy again, so the write is made afresh.
    bool in_one_tick = false;
    for (int attempt = 0; !in_one_tick && attempt < 100; ++attempt) {
        zr::test::TempRoot root;
        const std::string hive = root.Path() + "/registry/HKLM.reg";
        ASSERT_TRUE(SetDword(L"Software\\Zerant\\WBEM", L"LogLevel", 1));
        ASSERT_EQ(ReadLogLevel(), 1u);
        struct stat written {};
        ASSERT_EQ(stat(hive.c_str(), &written), 0);
        if (std::int64_t{written.st_mtim.tv_sec} * 1000000000 + written.st_mtim.tv_nsec < WallTick())
            continue;
        in_one_tick = true;
        EditKeepingTheState(hive, "dword:00000001", "dword:00000003");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_EQ(ReadLogLevel(), 3u);
    }
    EXPECT_TRUE(in_one_tick) << "no read fell in the tick of the write before it";
}

TEST(RegistryProcessesTest, AnEditOfAFileReadInTheTickOfItsChangeIsSeenThoughTheFileLooksTheSame) {
    zr::test::TempRoot root;
    const std::string hive = root.Path() + "/registry/HKLM.reg";
    root.WriteFile("registry/HKLM.reg",
                   "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Zerant\\WBEM]\n"
                   "\"LogLevel\"=dword:00000001\n");
    // Changed "now" as far as any reader can tell, whenever it reads.
    timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, hive.c_str(), times, 0), 0);
    ASSERT_EQ(ReadLogLevel(), 1u);
    EditKeepingTheState(hive, "dword:00000001", "dword:00000003");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(ReadLogLevel(), 3u);
}

}  // namespace
