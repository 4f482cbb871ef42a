// CInstanceProviderHelper: the path checker of an instance provider. It decides whether an object
// path text names an instance of the served class.
#pragma once

#include "com/class_factory.h"
#include "com/com_ptr.h"
#include "wmi/wbem_interfaces.h"

namespace zr::wmi {

// The kinds of path a get accepts: an instance reference or a compound key.
inline constexpr ULONGLONG kInstancePathKinds = WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_IS_COMPOUND;

class CInstanceProviderHelper {
  public:
    CInstanceProviderHelper(IWbemServices* ns, IWbemContext* ctx);
    CInstanceProviderHelper(const CInstanceProviderHelper&) = delete;
    CInstanceProviderHelper& operator=(const CInstanceProviderHelper&) = delete;

    // 0 when the path parses, names `class_name` (letter case aside, by the rules of language
    // 1033) and has one of `required_kinds`. WBEM_E_INVALID_PARAMETER without a factory or
    // parser, the parser's status when the text or the class name cannot be read,
    // WBEM_E_NOT_FOUND for another class, WBEM_E_INVALID_OBJECT_PATH for another kind of path.
    [[nodiscard]] HRESULT CheckInstancePath(IClassFactory* path_factory, const wchar_t* path,
                                            const wchar_t* class_name, ULONGLONG required_kinds) const;

  private:
    zr::com::ComPtr<IWbemServices> namespace_;
    zr::com::ComPtr<IWbemContext> context_;
};

// Letter-case-blind comparison of names (class and key names) by the rules of language 1033.
bool EqualNamesIgnoringCase(const wchar_t* a, const wchar_t* b);

}  // namespace zr::wmi
