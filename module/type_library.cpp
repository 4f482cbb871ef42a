// The type library, resource "TYPELIB" 1: the library line, then one coclass per class of the
// table, named after its provider class, with the table's help text.
#include <cstdint>
#include <string>
#include <vector>

#include "module/class_table.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace zr::module {

namespace {

std::string Utf8(const std::wstring& text) {
    return zr::platform::WideToUtf8(text);
}

std::string BuildTypeLibrary() {
    std::string text = "library " + Utf8(kModuleId) + " 1.0 409 ZRWmiProc|ZRWmiProc 1.0 Type Library\n";
    for (const ClassEntry& entry : ClassTable()) {
        text += "coclass " + Utf8(entry.clsid) + " " + Utf8(entry.provider_class) + "|" +
                Utf8(entry.help_text) + "\n";
    }
    return text;
}

}  // namespace

void AppendTypeLibrary(std::vector<ZrResourceEntry>* entries) {
    static const std::string library = BuildTypeLibrary();
    entries->push_back(ZrResourceEntry{0, L"TYPELIB", 1, nullptr, 1033,
                                       reinterpret_cast<const std::uint8_t*>(library.data()),
                                       static_cast<std::uint32_t>(library.size())});
}

}  // namespace zr::module
