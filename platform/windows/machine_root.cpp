// The folder of zrwmi's repository on Windows. The registry, drive C: and kernel objects are the
// machine's own there, so the root holds only the repository and needs no mapping.
#include <windows.h>

#include <string>

#include "platform/machine_root.h"
#include "platform/text.h"

namespace zr::platform {

namespace {

std::string& Root() {
    static auto* root = new std::string();
    return *root;
}

std::string FromEnvironment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
    if (length == 0 || length >= std::size(buffer)) return {};
    return WideToUtf8(std::wstring(buffer, length));
}

}  // namespace

void SetMachineRoot(const std::string& dir) {
    Root() = dir;
}

// The root set above, else %ZRWMI_ROOT%, else %LOCALAPPDATA%\zrwmi; created when missing.
const std::string& MachineRoot() {
    std::string& root = Root();
    if (root.empty()) {
        root = FromEnvironment(L"ZRWMI_ROOT");
        if (root.empty()) root = FromEnvironment(L"LOCALAPPDATA") + "\\zrwmi";
    }
    (void)CreateDirectoryW(Utf8ToWide(root).c_str(), nullptr);
    return root;
}

// The folder's access control list decides who may use it.
bool CheckMachineRootOwner(const std::string&, std::string*) {
    return true;
}

}  // namespace zr::platform
