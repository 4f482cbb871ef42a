/*
 * Brings a process up as a WMI host, lets its providers go again, and finds the schema and
 * provider library from the executable's folder. StartHost fixes the machine root first, since the
 * registry keys and the repository are taken from the root in effect. It then sets the CPUID and
 * SMBIOS inputs, registers the COM classes, loads the repository and, if that is empty, may fill
 * it from the bundled schema. A failing step returns false with a message, and the steps before it
 * are not undone.
 */
#include "host/services/wmi_host.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "com/activation.h"
#include "host/paths/path_parser.h"
#include "host/repository/repository.h"
#include "host/services/locator.h"
#include "host/services/provider_activation.h"
#include "host/services/smbios_source.h"
#include "platform/cpuid.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

#ifndef ZR_SOURCE_DIR
#define ZR_SOURCE_DIR ""
#endif
// Where an installed zrwmi finds the provider library and the schema, relative to its own folder
// (set by the install rules: /usr/bin -> /usr/lib/<triplet>/zrwmi and /usr/share/zrwmi/schema).
#ifndef ZR_INSTALLED_LIBRARY_DIR
#define ZR_INSTALLED_LIBRARY_DIR ""
#endif
#ifndef ZR_INSTALLED_SCHEMA_DIR
#define ZR_INSTALLED_SCHEMA_DIR ""
#endif

namespace zr::host {
namespace {

#ifdef _WIN32
constexpr char kProviderLibraryName[] = "ZRWmiProc.dll";

// The folder of the running executable; empty when it cannot be told.
std::filesystem::path ExecutableFolder() {
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    // On truncation GetModuleFileNameW returns the buffer size, so a length that fills the buffer
    // counts as failure and a cut-off path is not used.
    if (length == 0 || length >= std::size(buffer)) return {};
    return std::filesystem::path(std::wstring(buffer, length)).parent_path();
}
#else
constexpr char kProviderLibraryName[] = "ZRWmiProc.so";

// The folder of the running executable; empty when it cannot be told.
std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    // The link names the real binary, so a start through a symbolic link in another folder still
    // gives the folder where the program lies.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}
#endif

}  // namespace

bool StartHost(const HostOptions& options, std::string* error) {
    if (!options.root.empty()) {
        std::error_code ec;
        // A root in use, the usual case, is seen in one look.
        if (!std::filesystem::is_directory(options.root, ec)) {
            // The result is ignored and the folder tested again, so a folder that another process
            // made in the meantime is accepted too.
            std::filesystem::create_directories(options.root, ec);
            if (!std::filesystem::is_directory(options.root, ec)) {
                *error = "cannot use the machine root " + options.root;
                return false;
            }
        }
        // Comes before SetMachineRoot, so a root that fails the owner check is not put into
        // effect.
        if (!options.checked_by_caller && !zr::platform::CheckMachineRootOwner(options.root, error))
            return false;
        zr::platform::SetMachineRoot(options.root);
    }
    PrepareMachineRoot();
    if (!options.cpuid_file.empty() && !zr::platform::UseCpuidDump(options.cpuid_file, error)) return false;
    if (!options.smbios_file.empty() && !options.checked_by_caller) {
        // Loaded only to report a bad file at start; the image is dropped, and SmbiosInstance
        // reads the file again. A file that parses to an empty table passes here.
        std::optional<SmbiosTableImage> image;
        if (!LoadSmbiosTable(options.smbios_file, &image, error)) return false;
    }
    // Runs for an empty option too, which clears a path set by an earlier start.
    SetSmbiosFile(options.smbios_file);
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (HRESULT hr = RegisterPathParserClass(); FAILED(hr)) {
        *error = "cannot register the path parser: " + HresultText(hr);
        return false;
    }
    if (HRESULT hr = RegisterLocatorClasses(); FAILED(hr)) {
        *error = "cannot register the locator: " + HresultText(hr);
        return false;
    }
    Repository& repository = Repository::Instance();
    std::string load_error;
    if (FAILED(repository.Load(zr::platform::MachineRoot(), &load_error))) {
        *error = "cannot load the repository: " + load_error;
        return false;
    }
    // IsEmpty has meaning only after Load. A root that already holds something is not compiled
    // again, so its contents stay as they were loaded.
    if (options.first_use_setup && repository.IsEmpty()) {
        std::string schema_error;
        if (FAILED(repository.CompileMofPath(BundledSchemaPath(), &schema_error))) {
            *error = "cannot compile the bundled schema: " + schema_error;
            return false;
        }
#ifndef _WIN32
        // A missing provider library only means that requests for its classes fail to load it;
        // `zrwmi register` registers it later. On Windows regsvr32 registers it.
        std::string register_error;
        (void)CallProviderLibraryExport(ProviderLibraryPath(), "DllRegisterServer", &register_error);
#endif
    }
    return true;
}

// Acts on the root in effect at the call, so a chosen root must be set before it. A failure on one
// key does not keep the other from being tried.
void PrepareMachineRoot() {
    for (const wchar_t* key : {L"SOFTWARE\\Zerant\\WBEM", L"SOFTWARE\\Zerant\\WBEM\\Server"}) {
        (void)zr::platform::RegMakeKeyPersistent(HKEY_LOCAL_MACHINE, key);
    }
}

// Reads the registry at each call. A LogFolder value that is missing or cannot be read gives no
// warning.
std::vector<std::string> MachineRootWarnings() {
    std::vector<std::string> warnings;
    std::wstring folder;
    if (zr::platform::RegGetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zerant\\WBEM", L"LogFolder", &folder) ==
            ERROR_SUCCESS &&
        zr::platform::IsPosixPath(folder)) {
        warnings.push_back("the LogFolder value \"" + zr::platform::WideToUtf8(folder) +
                           "\" under HKLM\\SOFTWARE\\Zerant\\WBEM is a POSIX path; the module log takes a "
                           "Windows folder (such as C:\\Logs\\) and is written to its default folder "
                           "(system32\\wbem\\logs in the Windows directory) instead");
    }
    return warnings;
}

void StopHost() {
    // Providers go first: COM frees a library only when it says it can unload, which it refuses
    // while its objects are still held.
    ProviderCache::Instance().ReleaseAll();
    CoFreeUnusedLibraries();
}

HRESULT CompileMofFile(const std::string& posix_path, std::string* error) {
    return Repository::Instance().CompileMofPath(posix_path, error);
}

// The first two places count only if the folder exists. The last is returned untested, so a
// missing schema shows up when the caller compiles it.
std::string BundledSchemaPath() {
    const std::filesystem::path folder = ExecutableFolder();
    std::error_code ec;
    // With an unknown folder the joined paths would be relative and would be looked up in the
    // current directory, so both lookups are skipped.
    if (!folder.empty()) {
        if (std::filesystem::is_directory(folder / "schema", ec)) return (folder / "schema").string();
        // Folds the ".." parts by text alone: /usr/bin joined with ../share/zrwmi/schema becomes
        // /usr/share/zrwmi/schema.
        const std::filesystem::path installed = (folder / ZR_INSTALLED_SCHEMA_DIR).lexically_normal();
        // Joining an empty setting gives the executable's own folder, which exists and would pass
        // for the schema, hence the test for emptiness.
        if (!std::string_view(ZR_INSTALLED_SCHEMA_DIR).empty() &&
            std::filesystem::is_directory(installed, ec))
            return installed.string();
    }
    return (std::filesystem::path(ZR_SOURCE_DIR) / "schema").string();
}

// A library beside the executable wins over the installed one. Without an install setting the path
// beside is returned even if no file is there, and the loader reports it.
std::string ProviderLibraryPath() {
    const std::filesystem::path folder = ExecutableFolder();
    const std::filesystem::path beside = folder / kProviderLibraryName;
    std::error_code ec;
    if (std::string_view(ZR_INSTALLED_LIBRARY_DIR).empty() || std::filesystem::exists(beside, ec))
        return beside.string();
    return (folder / ZR_INSTALLED_LIBRARY_DIR / kProviderLibraryName).lexically_normal().string();
}

}  // namespace zr::host
