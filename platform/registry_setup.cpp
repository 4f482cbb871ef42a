// Keys a root must hold as an installer leaves them, whatever made the root first.
#include "platform/registry.h"
#include "platform/registry_hive.h"

namespace zr::platform {

LONG RegMakeKeyPersistent(HKEY root, const std::wstring& sub_key) {
    if (root != HKEY_LOCAL_MACHINE && root != HKEY_CLASSES_ROOT) return ERROR_INVALID_HANDLE;
    const reg::HiveId hive =
        root == HKEY_LOCAL_MACHINE ? reg::HiveId::kLocalMachine : reg::HiveId::kClassesRoot;
    std::vector<std::wstring> names;
    if (LONG status = reg::SplitKeyPath(sub_key, &names); status != ERROR_SUCCESS) return status;
    // Most roots have the keys already: that needs no write.
    bool in_place = false;
    LONG status = reg::ReadHive(hive, [&](const reg::RegKeyNode& tree) -> LONG {
        const reg::RegKeyNode* node = &tree;
        for (const std::wstring& name : names) {
            node = node->FindSubkey(name);
            if (node == nullptr || node->is_volatile) return ERROR_SUCCESS;
        }
        in_place = true;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS || in_place) return status;
    return reg::WriteHive(hive, [&](reg::RegKeyNode& tree) -> LONG {
        reg::RegKeyNode* node = &tree;
        for (const std::wstring& name : names) {
            bool created = false;
            node = node->AddSubkey(name, false, &created);
            // Its values go to the persistent store with it; volatile subkeys stay volatile.
            node->is_volatile = false;
        }
        return ERROR_SUCCESS;
    });
}

}  // namespace zr::platform
