#include "module/static_objects.h"

#include "inventory/processor_collection_list.h"
#include "inventory/processor_inventory.h"
#include "log/common_log.h"
#include "log/trace.h"
#include "smbios/smbios_table.h"

namespace zr::module {

namespace {

// An object installed through its folder's hook from its construction to its destruction.
template <typename T, void (*Install)(T*)>
struct Installed {
    T object;
    Installed() { Install(&object); }
    ~Installed() { Install(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

void InstallModule(CZRWmiProcModule* module);

// Members are built in declaration order and destroyed in reverse.
struct StaticObjects {
    Installed<zr::inventory::CProcessorCollectionList, zr::inventory::InstallCollectionList> collections;
    Installed<zr::log::CCommonLog, zr::log::InstallTraceLog> trace_log;
    Installed<CZRWmiProcModule, InstallModule> module;
    Installed<zr::inventory::CProcessorInventory, zr::inventory::InstallInventory> inventory;
    Installed<zr::smbios::CSmbiosTable, zr::smbios::InstallSmbiosTable> smbios_table;
};

CZRWmiProcModule* installed_module = nullptr;
// A plain pointer, so that only the load and unload hooks build and destroy the objects (no
// destructor of its own registered by the library's static initialisation).
StaticObjects* objects = nullptr;

void InstallModule(CZRWmiProcModule* module) {
    installed_module = module;
}

}  // namespace

void BuildStaticObjects() {
    if (objects == nullptr) objects = new StaticObjects();
}

void DestroyStaticObjects() {
    delete objects;
    objects = nullptr;
}

CZRWmiProcModule* Module() {
    return installed_module;
}

}  // namespace zr::module
