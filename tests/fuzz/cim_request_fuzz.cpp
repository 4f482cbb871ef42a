// CIM-XML requests: the reader over any bytes, the WMI path text of every instance name it reads
// (which must parse back to the same keys, so no client text reshapes a path), and the operation
// run against the provider.
#include <cstdint>
#include <cstdlib>

#include "host/cimxml/cim_operations.h"
#include "host/cimxml/cim_request.h"
#include "host/paths/object_path.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void CheckRoundTrip(const zr::host::ObjectPath& path) {
    if (path.class_name.empty()) return;
    zr::host::ObjectPath back;
    std::wstring why;
    if (!zr::host::ParseObjectPath(zr::cimxml::ReferenceText(path), &back, &why) ||
        !zr::host::PathsEqualForLookup(back, path) || back.keys.size() != path.keys.size()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    static_cast<void>(zr::fuzz::ZrxServices());
    static zr::cimxml::CimOperations* operations = new zr::cimxml::CimOperations();
    zr::cimxml::CimRequest request;
    std::string error;
    if (zr::cimxml::ParseCimRequest(zr::fuzz::Bytes(data, size), &request, &error) !=
        zr::cimxml::ParseStatus::kOk)
        return 0;
    for (const auto& [name, param] : request.params) {
        if (param.kind == zr::cimxml::CimParam::Kind::kInstanceName) CheckRoundTrip(param.path);
    }
    static_cast<void>(operations->Execute(request));
    return 0;
}
