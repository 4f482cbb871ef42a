// One CIM-XML operation request (a SIMPLEREQ with an IMETHODCALL) read from its XML text: the
// method, the namespace and the parameters, with instance names turned into WMI object paths.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/object_path.h"

namespace zr::cimxml {

struct CimParam {
    enum class Kind { kNull, kValue, kValueArray, kClassName, kInstanceName };
    Kind kind = Kind::kNull;
    std::wstring text;                // kValue: the value's text; kClassName: the class name
    std::vector<std::wstring> array;  // kValueArray
    zr::host::ObjectPath path;        // kInstanceName (namespace empty)
};

struct CimRequest {
    std::string message_id;
    std::wstring method;  // the IMETHODCALL's NAME, or the METHODCALL's for an extrinsic call
    bool intrinsic = true;
    std::wstring ns;  // NAMESPACE names joined by "\" ("root\zrx"), as the client wrote them
    std::vector<std::pair<std::wstring, CimParam>> params;

    // The parameter of that name (without regard to case), or null.
    const CimParam* Find(std::wstring_view name) const;
};

enum class ParseStatus {
    kOk,
    kNotWellFormed,  // not XML at all
    kNotValid,       // XML, but not a CIM operation request
    kMultipleRequests,
};

// On kOk, *request holds the request; otherwise *error says what is wrong (and message_id is set
// when the message got that far).
[[nodiscard]] ParseStatus ParseCimRequest(std::string_view body, CimRequest* request, std::string* error);

// The WMI path text of a reference: "\\HOST\root\zrx:Class.K=\"v\"" when host and namespace are
// known, "root\zrx:Class..." with only a namespace, else the relative path.
std::wstring ReferenceText(const zr::host::ObjectPath& path);

}  // namespace zr::cimxml
