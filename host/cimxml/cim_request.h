// One CIM-XML operation request (a SIMPLEREQ with an IMETHODCALL) read from its XML text: the
// method, the namespace and the parameters, with instance names turned into WMI object paths.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/paths/object_path.h"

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

// Bounds of one request's references: how deep they nest, and how much WMI path text they make
// in all (each level escapes the text inside it again, so that text doubles with every level).
inline constexpr unsigned kMaxReferenceDepth = 16;
inline constexpr std::size_t kMaxReferenceText = std::size_t{1} << 20;

enum class ParseStatus {
    kOk,
    kNotWellFormed,  // not XML at all (a NUL character included)
    kNotValid,       // XML, but not a CIM operation request
    kMultipleRequests,
};

// On kOk, *request holds the request; otherwise *error says what is wrong (and message_id is set
// when the message got that far). Names (classes, keys, namespaces) must be names and numeric
// keys numbers, so nothing a client writes can change the structure of the WMI path text; a
// reference parameter naming another host is refused.
[[nodiscard]] ParseStatus ParseCimRequest(std::string_view body, CimRequest* request, std::string* error);

// The WMI path text of a reference: "\\HOST\root\zrx:Class.K=\"v\"" when host and namespace are
// known, "root\zrx:Class..." with only a namespace, else the relative path.
std::wstring ReferenceText(const zr::host::ObjectPath& path);

}  // namespace zr::cimxml
