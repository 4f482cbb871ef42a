#include "module/static_objects.h"

#include <memory>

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
std::unique_ptr<StaticObjects> objects;

void InstallModule(CZRWmiProcModule* module) {
    installed_module = module;
}

}  // namespace

void BuildStaticObjects() {
    if (!objects) objects = std::make_unique<StaticObjects>();
}

void DestroyStaticObjects() {
    objects.reset();
}

CZRWmiProcModule* Module() {
    return installed_module;
}

}  // namespace zr::module
