/*
 * Checks the calls that report computer names, processor architecture, the Windows directory and
 * local time. The name tests open a temporary root, and most then write host, domain or NetBIOS
 * values to the registry and read the result back through GetComputerNameExW. The root must be
 * opened before the first registry write. Scoped overrides replace the name source or the
 * architecture for one block, and the usual answer must return when the block ends.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cwchar>
#include <string>

#include "platform/registry.h"
#include "tests/support/temp_root.h"

namespace zr::platform {
namespace {

void SetString(const wchar_t* key, const wchar_t* value, const std::wstring& text) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and covers the terminator: "node7" is stored as 6 wide characters.
    ASSERT_EQ(RegSetValueExW(h, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

constexpr wchar_t kTcpip[] = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr wchar_t kComputerName[] = L"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

std::wstring NameOf(COMPUTER_NAME_FORMAT format) {
    wchar_t buffer[256];
    DWORD size = 256;
    EXPECT_TRUE(GetComputerNameExW(format, buffer, &size)) << GetLastError();
    // On success size changes from the buffer's capacity to the length without the terminator.
    EXPECT_EQ(size, std::wcslen(buffer));
    return std::wstring(buffer, size);
}

TEST(ComputerName, BufferProtocol) {
    zr::test::TempRoot root;
    SetString(kTcpip, L"Hostname", L"node7");
    SetString(kTcpip, L"Domain", L"lab.example.org");
    const std::wstring fqdn = L"node7.lab.example.org";

    DWORD size = 0;
    SetLastError(0);
    // A null buffer with size 0 asks for the room needed: 21 characters plus the terminator, so
    // 22.
    EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, fqdn.size() + 1);

    wchar_t small[5] = {L'x', L'x', L'x', L'x', L'x'};
    // The call before left 22 in size, so it is set back to the true capacity.
    size = 5;
    EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsFullyQualified, small, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, fqdn.size() + 1);

    // Exactly 22 places, the smallest buffer that works; size then comes back as 21.
    std::wstring exact(fqdn.size() + 1, L'?');
    size = static_cast<DWORD>(exact.size());
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, exact.data(), &size));
    EXPECT_EQ(size, fqdn.size());
    EXPECT_EQ(std::wstring(exact.c_str()), fqdn);

    EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsHostname, exact.data(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    size = 10;
    EXPECT_FALSE(GetComputerNameExW(static_cast<COMPUTER_NAME_FORMAT>(42), exact.data(), &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ComputerName, FormatsFromTheRootsRegistry) {
    struct Case {
        const wchar_t* hostname;
        const wchar_t* domain;   // null: no value
        const wchar_t* netbios;  // null: no value
        std::wstring fqdn, host, dns_domain, netbios_name;
    };
    // Without a domain the full name has no trailing dot. The NetBIOS name is the host name in
    // capitals, cut to 15 characters as in A-VERY-LONG-HOS, unless a stored computer name takes
    // its place.
    const Case cases[] = {
        {L"node7", L"lab.example.org", nullptr, L"node7.lab.example.org", L"node7", L"lab.example.org",
         L"NODE7"},
        {L"standalone", nullptr, nullptr, L"standalone", L"standalone", L"", L"STANDALONE"},
        {L"a-very-long-host-name-indeed", L"x.org", nullptr, L"a-very-long-host-name-indeed.x.org",
         L"a-very-long-host-name-indeed", L"x.org", L"A-VERY-LONG-HOS"},
        {L"web", L"x.org", L"Legacy01", L"web.x.org", L"web", L"x.org", L"LEGACY01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostname);
        // A new root per case keeps the Domain value of one case from showing up in the next,
        // which has none.
        zr::test::TempRoot root;
        SetString(kTcpip, L"Hostname", c.hostname);
        if (c.domain) SetString(kTcpip, L"Domain", c.domain);
        if (c.netbios) SetString(kComputerName, L"ComputerName", c.netbios);
        EXPECT_EQ(NameOf(ComputerNameDnsFullyQualified), c.fqdn);
        EXPECT_EQ(NameOf(ComputerNamePhysicalDnsFullyQualified), c.fqdn);
        EXPECT_EQ(NameOf(ComputerNameDnsHostname), c.host);
        EXPECT_EQ(NameOf(ComputerNameDnsDomain), c.dns_domain);
        EXPECT_EQ(NameOf(ComputerNameNetBIOS), c.netbios_name);
    }
}

// The name is remembered between calls only while the hive stands still: a change by this process
// or by another one shows at the next call.
TEST(ComputerName, FollowsChangesOfTheHive) {
    zr::test::TempRoot root;
    SetString(kTcpip, L"Hostname", L"first");
    EXPECT_EQ(NameOf(ComputerNameDnsHostname), L"first");
    EXPECT_EQ(NameOf(ComputerNameNetBIOS), L"FIRST");
    SetString(kTcpip, L"Hostname", L"second");
    EXPECT_EQ(NameOf(ComputerNameDnsHostname), L"second");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        HKEY h = nullptr;
        const std::wstring text = L"third";
        // The child reports through its exit code, since a failed gtest check here would be
        // recorded only in the child's memory.
        const bool set =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTcpip, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                            nullptr) == ERROR_SUCCESS &&
            RegSetValueExW(h, L"Hostname", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        // _exit ends the child without unwinding the stack or running exit handlers, so root's
        // destructor does not run here while the parent still uses the root.
        _exit(set ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(NameOf(ComputerNameDnsHostname), L"third");
    EXPECT_EQ(NameOf(ComputerNameNetBIOS), L"THIRD");
}

TEST(ComputerName, HostSystemNamesAreConsistent) {
    zr::test::TempRoot root;
    // No names are written in this test, so the values depend on the machine and only their
    // relations can be checked.
    std::wstring host = NameOf(ComputerNameDnsHostname);
    std::wstring fqdn = NameOf(ComputerNameDnsFullyQualified);
    std::wstring netbios = NameOf(ComputerNameNetBIOS);
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(host.find(L'.'), std::wstring::npos);
    EXPECT_EQ(fqdn.substr(0, host.size()), host);
    EXPECT_LE(netbios.size(), 15u);
}

// Refuses one format with its own error and answers the others with a fixed text, so a test can
// see both outcomes reach the caller.
class FixedNames : public ComputerNameSource {
  public:
    bool Get(COMPUTER_NAME_FORMAT format, std::wstring* name, DWORD* error) override {
        if (format == ComputerNameDnsFullyQualified) {
            *error = ERROR_NOT_SUPPORTED;
            return false;
        }
        *name = L"fixed";
        return true;
    }
};

TEST(ComputerName, OverrideAnswersWhileItLives) {
    zr::test::TempRoot root;
    SetString(kTcpip, L"Hostname", L"fromregistry");
    FixedNames names;
    {
        // names is declared outside this block so that it outlives the override that was given its
        // address.
        ScopedComputerNameOverride override(&names);
        wchar_t buffer[64];
        DWORD size = 64;
        EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsFullyQualified, buffer, &size));
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(NameOf(ComputerNameDnsHostname), L"fixed");
    }
    EXPECT_EQ(NameOf(ComputerNameDnsHostname), L"fromregistry");
}

TEST(SystemInfo, ArchitectureAndOverride) {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
#if defined(__x86_64__)
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#elif defined(__aarch64__)
    EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_ARM64);
#endif
    EXPECT_GT(info.dwPageSize, 0u);
    EXPECT_GT(info.dwNumberOfProcessors, 0u);
    const WORD real = info.wProcessorArchitecture;
    {
        ScopedArchitectureOverride ia64(PROCESSOR_ARCHITECTURE_IA64);
        GetNativeSystemInfo(&info);
        EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_IA64);
    }
    GetNativeSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, real);
}

TEST(SystemInfo, WindowsDirectoryAndLocalTime) {
    wchar_t buffer[64];
    EXPECT_EQ(GetWindowsDirectoryW(buffer, 64), 10u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Windows");
    // The path has 10 characters; in a buffer of 10 the terminator does not fit, and the result is
    // the size needed, 11.
    EXPECT_EQ(GetWindowsDirectoryW(buffer, 10), 11u);

    SYSTEMTIME t{};
    GetLocalTime(&t);
    // The time comes from the machine's clock, so only ranges are checked; wDayOfWeek runs from 0
    // for Sunday to 6.
    EXPECT_GE(t.wYear, 2020);
    EXPECT_TRUE(t.wMonth >= 1 && t.wMonth <= 12);
    EXPECT_TRUE(t.wDay >= 1 && t.wDay <= 31);
    EXPECT_LE(t.wDayOfWeek, 6);
    EXPECT_LE(t.wHour, 23);
    EXPECT_LE(t.wMinute, 59);
    EXPECT_LE(t.wSecond, 59);
    EXPECT_LE(t.wMilliseconds, 999);
}

}  // namespace
}  // namespace zr::platform
