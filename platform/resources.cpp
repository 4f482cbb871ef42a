// Module handles and their resources. A module is found among the code registered by file name
// (RegisterStaticModule), then among the loaded shared objects, whose exported
// `ZrGetModuleResources` publishes the table. Module and resource handles stay valid for the
// life of the process.
#include "platform/resources.h"

#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/posix/resources.inc"
#include "platform/text.h"

struct ZrModule {
    bool is_static = false;
    std::wstring file_name;  // static modules
    std::string path;        // loaded objects; empty for the main program
    const ZrModuleResources* static_resources = nullptr;
    // Loaded objects: the table last found, and the unload count it was found at.
    const ZrModuleResources* found_resources = nullptr;
    unsigned long long found_at_unloads = 0;
    // The handles given out for the entries of the table `interned_for`, by entry index, so that
    // finding a resource again costs no search of every handle.
    const ZrModuleResources* interned_for = nullptr;
    std::vector<ZrResource*> interned;
};

struct ZrResource {
    const std::uint8_t* data;
    std::uint32_t size;
};

namespace zr::platform {
namespace {

struct ModuleTable {
    std::mutex mutex;
    std::vector<std::unique_ptr<ZrModule>> modules;
    ZrModule main_program;
    std::map<std::tuple<const ZrResourceEntry*, const std::uint8_t*, std::uint32_t>,
             std::unique_ptr<ZrResource>>
        resources;
};

ModuleTable& Table() {
    static ModuleTable table;
    return table;
}

std::wstring BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return Utf8ToWide(slash == std::string::npos ? path : path.substr(slash + 1));
}

bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix) {
    return text.size() >= suffix.size() && EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// "X.dll" is found as X.dll, X.so or libX.so.
std::vector<std::wstring> FileNameCandidates(std::wstring_view name) {
    std::wstring stem(name);
    if (EndsWithIgnoreCase(stem, L".dll")) {
        stem.resize(stem.size() - 4);
    } else if (EndsWithIgnoreCase(stem, L".so")) {
        stem.resize(stem.size() - 3);
    }
    return {std::wstring(name), stem + L".dll", stem + L".so", L"lib" + stem + L".so"};
}

HMODULE LoadedModule(const std::string& path) {
    ModuleTable& table = Table();
    std::lock_guard lock(table.mutex);
    for (auto& m : table.modules) {
        if (!m->is_static && m->path == path) return m.get();
    }
    auto module = std::make_unique<ZrModule>();
    module->path = path;
    table.modules.push_back(std::move(module));
    return table.modules.back().get();
}

const ZrModuleResources* ResourcesOf(HMODULE module) {
    ModuleTable& table = Table();
    if (module == nullptr) module = &table.main_program;
    if (module->is_static) {
        std::lock_guard lock(table.mutex);
        return module->static_resources;
    }
    // A module loads every string it shows through here: the table is looked up in the loaded
    // objects again only when one was unloaded since it was found. Counted before the look-up, so an
    // unload during it leaves a count that no longer matches.
    const unsigned long long unloads = UnloadCount();
    if (unloads != ~0ULL) {
        std::lock_guard lock(table.mutex);
        if (module->found_resources != nullptr && module->found_at_unloads == unloads)
            return module->found_resources;
    }
    const ZrModuleResources* resources = ExportedResources(module->path);
    if (resources != nullptr && unloads != ~0ULL) {
        std::lock_guard lock(table.mutex);
        module->found_resources = resources;
        module->found_at_unloads = unloads;
    }
    return resources;
}

// A type or name asked for (an integer id, "#123", or a text) against one entry's.
bool Matches(LPCWSTR wanted, std::uintptr_t id, const wchar_t* text) {
    if (IS_INTRESOURCE(wanted)) return id != 0 && id == reinterpret_cast<std::uintptr_t>(wanted);
    std::wstring_view w(wanted);
    if (w.size() > 1 && w[0] == L'#') {
        std::uintptr_t n = 0;
        for (wchar_t c : w.substr(1)) {
            if (c < L'0' || c > L'9' || n > 0xFFFF) return false;
            n = n * 10 + static_cast<std::uintptr_t>(c - L'0');
        }
        return id != 0 && id == n;
    }
    return id == 0 && text != nullptr && EqualsIgnoreCase(w, text);
}

HRSRC InternResource(HMODULE module, const ZrModuleResources* resources, std::uint32_t index) {
    ModuleTable& table = Table();
    if (module == nullptr) module = &table.main_program;
    const ZrResourceEntry* entry = &resources->entries[index];
    std::lock_guard lock(table.mutex);
    if (module->interned_for != resources) {
        module->interned.assign(resources->count, nullptr);
        module->interned_for = resources;
    }
    // A table at the same place with other bytes (a module loaded anew) gets handles of its own.
    ZrResource*& known = module->interned[index];
    if (known != nullptr && known->data == entry->data && known->size == entry->size) return known;
    auto key = std::make_tuple(entry, entry->data, entry->size);
    auto& slot = table.resources[key];
    if (!slot) slot = std::make_unique<ZrResource>(ZrResource{entry->data, entry->size});
    known = slot.get();
    return known;
}

}  // namespace

void RegisterStaticModule(const std::wstring& file_name, const ZrModuleResources* resources) {
    ModuleTable& table = Table();
    std::lock_guard lock(table.mutex);
    for (auto& m : table.modules) {
        if (m->is_static && EqualsIgnoreCase(m->file_name, file_name)) {
            m->static_resources = resources;
            return;
        }
    }
    auto module = std::make_unique<ZrModule>();
    module->is_static = true;
    module->file_name = file_name;
    module->static_resources = resources;
    table.modules.push_back(std::move(module));
}

}  // namespace zr::platform

HMODULE GetModuleHandleW(LPCWSTR module_name) {
    using namespace zr::platform;
    if (module_name == nullptr) return &Table().main_program;
    {
        std::lock_guard lock(Table().mutex);
        for (auto& m : Table().modules) {
            if (m->is_static && EqualsIgnoreCase(m->file_name, module_name)) return m.get();
        }
    }
    std::vector<std::wstring> candidates = FileNameCandidates(module_name);
    for (const std::string& path : LoadedObjectPaths()) {
        std::wstring base = BaseName(path);
        for (const std::wstring& candidate : candidates) {
            if (EqualsIgnoreCase(base, candidate)) return LoadedModule(RealPath(path));
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    using namespace zr::platform;
    // Code registered by file name lives in the main program's file.
    std::string path =
        module == nullptr || module->is_static || module->path.empty() ? MainProgramPath() : module->path;
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::wstring wide = Utf8ToWide(path);
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (wide.size() + 1 > size) {
        // Windows truncates, terminates and reports the buffer as full.
        std::wmemcpy(buffer, wide.c_str(), size - 1);
        buffer[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
    return static_cast<DWORD>(wide.size());
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language) {
    using namespace zr::platform;
    const ZrModuleResources* resources = ResourcesOf(module);
    if (resources == nullptr || resources->entries == nullptr || resources->count == 0) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    if (type == nullptr || name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool type_found = false;
    bool name_found = false;
    for (std::uint32_t i = 0; i < resources->count; ++i) {
        const ZrResourceEntry& e = resources->entries[i];
        if (!Matches(type, e.type_id, e.type_name)) continue;
        type_found = true;
        if (!Matches(name, e.name_id, e.name_name)) continue;
        name_found = true;
        if (e.language == language) return InternResource(module, resources, i);
    }
    SetLastError(!type_found   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                 : !name_found ? ERROR_RESOURCE_NAME_NOT_FOUND
                               : ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    static const std::uint8_t kEmpty = 0;
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Resources are read-only, as the loader maps them on Windows; the handle is untyped there.
    return const_cast<std::uint8_t*>(resource->data != nullptr ? resource->data : &kEmpty);
}

LPVOID LockResource(HGLOBAL data) {
    return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return resource->size;
}
