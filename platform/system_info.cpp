// Local time, the Windows directory, the computer name with its buffer protocol, and the
// processor architecture of the operating system.
//
// A machine root may carry its own name in the registry, as Windows keeps it:
//   HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters "Hostname" and "Domain"
//   HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName "ComputerName" (NetBIOS)
// Without them the names come from the host system.
#include "platform/system_info.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <set>

#include "platform/posix/system_info.inc"
#include "platform/registry.h"
#include "platform/text.h"

namespace zr::platform {
namespace {

constexpr wchar_t kWindowsDirectory[] = L"C:\\Windows";
constexpr wchar_t kTcpipKey[] = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr wchar_t kComputerNameKey[] = L"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
constexpr std::size_t kNetBiosMaxLength = 15;

std::atomic<ComputerNameSource*> g_name_source{nullptr};
std::atomic<int> g_architecture_override{-1};

struct HostNames {
    std::wstring host;    // the first label
    std::wstring domain;  // may be empty
};

// The host system's names are fixed for the life of the process, as Windows reads the
// computer name once at start.
const HostNames& OsNames() {
    static const HostNames names = [] {
        HostNames n;
        std::string full = PosixHostName();
        std::string host = full.substr(0, full.find('.'));
        std::string domain =
            full.find('.') == std::string::npos ? PosixDnsDomain(host) : full.substr(full.find('.') + 1);
        n.host = Utf8ToWide(host);
        n.domain = Utf8ToWide(domain);
        return n;
    }();
    return names;
}

// The names a machine root sets for itself, read in one look at the hive: this runs for every
// object path a provider forms.
struct RegistryNames {
    std::vector<RegStringRead> reads;
    const RegStringRead& hostname() const { return reads[0]; }
    const RegStringRead& domain() const { return reads[1]; }
    const RegStringRead* computer_name() const { return reads.size() > 2 ? &reads[2] : nullptr; }
};

RegistryNames ReadRegistryNames(bool with_netbios) {
    RegistryNames names;
    names.reads.push_back({kTcpipKey, L"Hostname", ERROR_FILE_NOT_FOUND, {}});
    names.reads.push_back({kTcpipKey, L"Domain", ERROR_FILE_NOT_FOUND, {}});
    if (with_netbios) names.reads.push_back({kComputerNameKey, L"ComputerName", ERROR_FILE_NOT_FOUND, {}});
    RegGetStrings(HKEY_LOCAL_MACHINE, &names.reads);
    return names;
}

HostNames EffectiveNames(const RegistryNames& registry) {
    HostNames names;
    const RegStringRead& host = registry.hostname();
    const RegStringRead& domain = registry.domain();
    if (host.status == ERROR_SUCCESS && !host.data.empty()) {
        names.host = host.data.substr(0, host.data.find(L'.'));
        if (domain.status == ERROR_SUCCESS) names.domain = domain.data;
        return names;
    }
    names = OsNames();
    if (domain.status == ERROR_SUCCESS) names.domain = domain.data;  // the host's own domain otherwise
    return names;
}

std::wstring NetBiosFrom(const std::wstring& name) {
    std::wstring cut = name.substr(0, name.find(L'.'));
    if (cut.size() > kNetBiosMaxLength) cut.resize(kNetBiosMaxLength);
    return ToUpper(cut);
}

[[nodiscard]] bool NameFromRegistry(COMPUTER_NAME_FORMAT format, std::wstring* name, DWORD* error) {
    const bool netbios_format = format == ComputerNameNetBIOS || format == ComputerNamePhysicalNetBIOS;
    const RegistryNames registry = ReadRegistryNames(netbios_format);
    HostNames names = EffectiveNames(registry);
    switch (format) {
        case ComputerNameNetBIOS:
        case ComputerNamePhysicalNetBIOS: {
            const RegStringRead* computer_name = registry.computer_name();
            const bool set = computer_name->status == ERROR_SUCCESS && !computer_name->data.empty();
            *name = NetBiosFrom(set ? computer_name->data : names.host);
            break;
        }
        case ComputerNameDnsHostname:
        case ComputerNamePhysicalDnsHostname:
            *name = names.host;
            break;
        case ComputerNameDnsDomain:
        case ComputerNamePhysicalDnsDomain:
            *name = names.domain;
            return true;  // a machine outside any domain has an empty one
        case ComputerNameDnsFullyQualified:
        case ComputerNamePhysicalDnsFullyQualified:
            *name = names.domain.empty() ? names.host : names.host + L"." + names.domain;
            break;
        default:
            *error = ERROR_INVALID_PARAMETER;
            return false;
    }
    if (name->empty()) {
        *error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    return true;
}

// The answer of each format as worked out from one state of the hive: providers ask for the name
// for every object path they form, and it changes only with the hive. Kept per thread, so that
// asking takes no lock; stamps are never reused, so one of another root never matches.
struct KnownName {
    std::uint64_t stamp = 0;             // RegHiveStamp when it was worked out; 0: not known
    const std::wstring* name = nullptr;  // null: not found, for `error`
    DWORD error = ERROR_SUCCESS;
};
constexpr std::size_t kFormatCount = ComputerNamePhysicalDnsFullyQualified + 1;
thread_local KnownName t_known[kFormatCount];  // trivial: no set-up or clean-up per thread

// Names are kept once per process for the threads' entries to point at; a machine has few.
const std::wstring* KeptName(std::wstring name) {
    static std::mutex mutex;
    static auto* kept = new std::set<std::wstring>();
    std::lock_guard guard(mutex);
    return &*kept->insert(std::move(name)).first;
}

// The name of the format (in *scratch, or kept), or null with the error.
[[nodiscard]] const std::wstring* NameOfFormat(COMPUTER_NAME_FORMAT format, std::wstring* scratch,
                                               DWORD* error) {
    if (ComputerNameSource* source = g_name_source.load(std::memory_order_acquire))
        return source->Get(format, scratch, error) ? scratch : nullptr;
    const auto index = static_cast<std::size_t>(format);
    if (index >= kFormatCount) return NameFromRegistry(format, scratch, error) ? scratch : nullptr;
    // Taken before the name is worked out: a change in between gives a newer stamp, never a stale name.
    const std::uint64_t stamp = RegHiveStamp(HKEY_LOCAL_MACHINE);
    // Read as a copy: each look at a thread-local of a shared library is a call, and the compiler
    // would make it again for every use of a reference.
    KnownName known = t_known[index];
    if (stamp == 0 || known.stamp != stamp) {
        DWORD failure = ERROR_SUCCESS;
        const bool found = NameFromRegistry(format, scratch, &failure);
        known = KnownName{stamp, found ? KeptName(*scratch) : nullptr, failure};
        t_known[index] = known;
    }
    const std::wstring* name = known.name;
    if (name == nullptr) *error = known.error;
    return name;
}

}  // namespace

ScopedComputerNameOverride::ScopedComputerNameOverride(ComputerNameSource* source)
    : previous_(g_name_source.exchange(source)) {}

ScopedComputerNameOverride::~ScopedComputerNameOverride() {
    g_name_source.store(previous_);
}

ScopedArchitectureOverride::ScopedArchitectureOverride(WORD architecture)
    : previous_(g_architecture_override.exchange(architecture)) {}

ScopedArchitectureOverride::~ScopedArchitectureOverride() {
    g_architecture_override.store(previous_);
}

}  // namespace zr::platform

void GetLocalTime(SYSTEMTIME* time) {
    if (time != nullptr) zr::platform::PosixLocalTime(time);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    constexpr UINT kLength = static_cast<UINT>(std::size(zr::platform::kWindowsDirectory) - 1);
    if (buffer == nullptr || size < kLength + 1) return kLength + 1;
    std::wmemcpy(buffer, zr::platform::kWindowsDirectory, kLength + 1);
    return kLength;
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, DWORD* size) {
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring scratch;
    DWORD error = ERROR_SUCCESS;
    const std::wstring* name = zr::platform::NameOfFormat(format, &scratch, &error);
    if (name == nullptr) {
        SetLastError(error == ERROR_SUCCESS ? ERROR_INVALID_FUNCTION : error);
        return FALSE;
    }
    const auto needed = static_cast<DWORD>(name->size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(buffer, name->c_str(), needed * sizeof(wchar_t));
    *size = needed - 1;
    return TRUE;
}

void GetNativeSystemInfo(SYSTEM_INFO* info) {
    if (info == nullptr) return;
    // The machine's architecture and page size cannot change while a process runs: asked once. The
    // number of processors can (one taken offline), so it is asked each time.
    static const WORD native_architecture = zr::platform::PosixArchitecture();
    static const DWORD page_size = zr::platform::PosixPageSize();
    *info = SYSTEM_INFO{};
    int forced = zr::platform::g_architecture_override.load();
    info->wProcessorArchitecture = forced >= 0 ? static_cast<WORD>(forced) : native_architecture;
    info->dwPageSize = page_size;
    info->dwNumberOfProcessors = zr::platform::PosixProcessorCount();
}
