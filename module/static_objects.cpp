#include "module/static_objects.h"

#include "inventory/processor_collection_list.h"
#include "inventory/processor_inventory.h"
#include "log/common_log.h"
#include "log/trace.h"
#include "smbios/smbios_table.h"

namespace zr::module {

namespace {

// The process's trace sink from its construction to its destruction.
struct TraceSink {
    zr::log::CCommonLog log;
    TraceSink() { zr::log::InstallTraceLog(&log); }
    ~TraceSink() { zr::log::InstallTraceLog(nullptr); }
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;
};

// Members are built in declaration order and destroyed in reverse. An object may be handed one
// declared after it: it keeps the address and uses it only once requests come.
struct StaticObjects {
    zr::inventory::CProcessorCollectionList collections{&inventory};
    TraceSink trace;
    CZRWmiProcModule module{trace.log, zr::provider::ProviderEnvironment{&inventory, &collections}};
    zr::inventory::CProcessorInventory inventory{smbios_table};
    zr::smbios::CSmbiosTable smbios_table;
};

// A plain pointer, so that only the load and unload hooks build and destroy the objects (no
// destructor of its own registered by the library's static initialisation).
StaticObjects* objects = nullptr;

}  // namespace

void BuildStaticObjects() {
    if (objects == nullptr) objects = new StaticObjects();
}

void DestroyStaticObjects() {
    delete objects;
    objects = nullptr;
}

CZRWmiProcModule* Module() {
    return objects != nullptr ? &objects->module : nullptr;
}

}  // namespace zr::module
