// ASSOCIATORS OF and REFERENCES OF, computed from the instances of the association classes of a
// namespace, as WMI answers them when no provider serves association queries itself. This is the
// one place association queries are answered: the host's ExecQuery, zrwmi and the CIM-XML endpoint
// all come here.
//
// The computation uses only the IWbemServices of the namespace: every class carrying the
// [Association] qualifier (directly or through a superclass) is enumerated, and an association
// instance takes part when one of its reference properties names the source object. Paths are
// compared as WMI does: class and key names without regard to case, key values exactly, the
// server ("." or this machine) and the namespace may be present on one side and absent on the
// other. The source object is fetched first (WBEM_E_NOT_FOUND when it does not exist); for
// ASSOCIATORS OF each object at the other end is fetched by its path through the same services
// and returned once, and an end that does not resolve (WBEM_E_NOT_FOUND, or an empty or
// malformed reference) is left out.
//
// Query text:
//   ASSOCIATORS OF {path} [WHERE { AssocClass = C | ResultClass = C | ResultRole = P | Role = P
//                                  | ClassDefsOnly }]
//   REFERENCES OF {path}  [WHERE { ResultClass = C | AssocClass = C | Role = P | ClassDefsOnly }]
// Keywords and values are names without quotes, keywords without regard to case, each at most once.
// In REFERENCES OF, ResultClass and AssocClass both name the association class (given both, both
// must hold).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "com/com_ptr.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

struct AssociationFilter {
    // ASSOCIATORS OF: the class of the object at the other end; REFERENCES OF: the class of the
    // association. A class matches itself and every class derived from it. Empty: any.
    std::wstring result_class;
    // The class of the association (and classes derived from it). Empty: any.
    std::wstring assoc_class;
    // The reference property of the association that names the source object. Empty: any.
    std::wstring role;
    // ASSOCIATORS OF only: the reference property that names the object at the other end.
    std::wstring result_role;
    // The class definitions of the results (each class once) instead of the results.
    bool class_defs_only = false;
};

struct AssociationQuery {
    bool references = false;   // REFERENCES OF; otherwise ASSOCIATORS OF
    std::wstring object_path;  // the text between the braces, trimmed
    AssociationFilter filter;
};

// True when the text begins with the word ASSOCIATORS or REFERENCES (without regard to case): the
// text is then an association query, well formed or not.
bool IsAssociationQuery(std::wstring_view text);

// WBEM_E_INVALID_QUERY with a one-line message for text that is not a well-formed association
// query (an object path that does not parse, or is no instance path, included); `query` is
// untouched then.
[[nodiscard]] HRESULT ParseAssociationQuery(std::wstring_view text, AssociationQuery* query,
                                            std::string* message);

// The objects associated with the object at object_path, each once, in the order the association
// classes and their instances came. WBEM_E_INVALID_OBJECT_PATH for text that is no instance path,
// the status of the source's GetObject when it cannot be fetched, the status of an association
// class's enumeration when it fails. `objects` is untouched on failure.
[[nodiscard]] HRESULT Associators(IWbemServices* services, const std::wstring& object_path,
                                  const AssociationFilter& filter,
                                  std::vector<zr::com::ComPtr<IWbemClassObject>>* objects);

// The association instances that name the object at object_path; failures as for Associators.
[[nodiscard]] HRESULT References(IWbemServices* services, const std::wstring& object_path,
                                 const AssociationFilter& filter,
                                 std::vector<zr::com::ComPtr<IWbemClassObject>>* objects);

// Runs a parsed query: Associators or References.
[[nodiscard]] HRESULT RunAssociationQuery(IWbemServices* services, const AssociationQuery& query,
                                          std::vector<zr::com::ComPtr<IWbemClassObject>>* objects);

}  // namespace zr::host
