// The WMI stand-in, as a program starts it: the machine root, the built-in classes of the COM layer
// (the path parser and the locators), the repository of namespaces compiled from MOF, the built-in
// SMBIOS source, and providers activated through their __Win32Provider registration.
// Clients then use it exactly as a WMI client does: CoCreateInstance(CLSID_WbemLocator) ->
// ConnectServer -> CreateInstanceEnum, GetObject, ExecQuery.
#pragma once

#include <string>
#include <vector>

#include "com/com_types.h"

namespace zr::host {

struct HostOptions {
    std::string root;         // --root; empty: the platform default
    std::string smbios_file;  // --smbios: a raw table or a `dmidecode --dump-bin` file
    std::string cpuid_file;   // --cpuid: a `cpuid -r -1` dump
    // On first use of a root the bundled schema is compiled and the provider registered.
    bool first_use_setup = true;
    // The caller has checked the root's owner and read the --smbios file already (the tool
    // does, to say why a file yields nothing): StartHost does not look at them again.
    bool checked_by_caller = false;
};

// False with a one-line message when the root or a configured file cannot be used.
[[nodiscard]] bool StartHost(const HostOptions& options, std::string* error);
// Releases every provider (their libraries are unloaded once they allow it).
void StopHost();

// Makes the keys that installing the product leaves in the registry (HKLM\SOFTWARE\Zerant\WBEM and
// its Server key) persistent in the root in effect: on a fresh root before anything creates the
// volatile change counter below them, and on a root where they exist as volatile keys only, so
// that settings written under them survive a restart. StartHost does it; failures (a root that
// cannot be written) are left to the commands that write.
void PrepareMachineRoot();
// Settings of the root that cannot take effect as written, each a sentence for the person.
std::vector<std::string> MachineRootWarnings();

// Compiles a MOF file into the root's repository; nothing changes on an error, which names file,
// line and column.
[[nodiscard]] HRESULT CompileMofFile(const std::string& posix_path, std::string* error);

// Where the bundled schema and the provider library are found: beside the zrwmi executable (a
// build folder), else where the install rules put them relative to it, else (the schema) under
// the source tree.
std::string BundledSchemaPath();
std::string ProviderLibraryPath();

}  // namespace zr::host
