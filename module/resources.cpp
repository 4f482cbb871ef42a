#include "module/resources.h"

#include <vector>

namespace zr::module {

void AppendStringTable(std::vector<ZrResourceEntry>* entries);
void AppendRegistryScript(std::vector<ZrResourceEntry>* entries);
void AppendTypeLibrary(std::vector<ZrResourceEntry>* entries);

const ZrModuleResources* ModuleResources() {
    static const std::vector<ZrResourceEntry> entries = [] {
        std::vector<ZrResourceEntry> e;
        AppendStringTable(&e);
        AppendRegistryScript(&e);
        AppendTypeLibrary(&e);
        return e;
    }();
    static const ZrModuleResources resources{entries.data(), static_cast<std::uint32_t>(entries.size())};
    return &resources;
}

void RegisterModuleResourcesForTests() {
    zr::platform::RegisterStaticModule(L"ZRWmiProc.dll", ModuleResources());
}

}  // namespace zr::module
