// The registration script, resource "REGISTRY" 101: the module's keys under HKEY_CLASSES_ROOT,
// UTF-8, one item per line, %APPID% standing for the module's identifier:
//   key PATH|DEFAULT VALUE       a key with its default value (everything below it is removed at
//                                unregistration)
//   key PATH                     the same, without a default value
//   value PATH|NAME|TEXT         a string value of a key written by a line before
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/resources.h"

namespace zr::module {

namespace {

constexpr std::string_view kScript =
    "key AppID\\%APPID%|ZRWmiProc\n"
    "key AppID\\ZRWmiProc.DLL\n"
    "value AppID\\ZRWmiProc.DLL|AppID|%APPID%\n";

}  // namespace

void AppendRegistryScript(std::vector<ZrResourceEntry>* entries) {
    entries->push_back(ZrResourceEntry{0, L"REGISTRY", 101, nullptr, 1033,
                                       reinterpret_cast<const std::uint8_t*>(kScript.data()),
                                       static_cast<std::uint32_t>(kScript.size())});
}

}  // namespace zr::module
