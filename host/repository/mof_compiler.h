// The MOF compiler: `#pragma namespace`, class declarations with qualifiers, properties of every
// CIM intrinsic type, references, arrays and defaults, `instance of` with aliases, comments and
// string concatenation. Compiles into repository data in place; callers give it a copy and keep
// the copy only when the compile succeeds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/repository/repository_data.h"

namespace zr::host {

// WBEM_S_NO_ERROR, or the first error: *error reads "FILE:LINE:COLUMN: message" and the status is
// WBEM_E_INVALID_SYNTAX for malformed text, WBEM_E_INVALID_SUPERCLASS, WBEM_E_INVALID_CLASS,
// WBEM_E_NOT_FOUND (an unknown property), WBEM_E_TYPE_MISMATCH (a value of the wrong type),
// WBEM_E_ILLEGAL_NULL (an instance without a key) or WBEM_E_INVALID_OPERATION (an instance of an
// abstract class). start_ns is the namespace before the first pragma.
[[nodiscard]] HRESULT CompileMof(RepositoryData* data, std::wstring_view text, const std::string& file_name,
                                 const std::wstring& start_ns, std::string* error);

// How many ancestors a class may have. Redefining a class re-derives its descendants level by
// level, so the chain is bounded; a deeper one fails with WBEM_E_INVALID_SUPERCLASS.
inline constexpr std::size_t kMaxDerivationDepth = 1024;

// The namespace a MOF compiles into before its first `#pragma namespace`.
inline constexpr const wchar_t* kDefaultMofNamespace = L"root\\default";

}  // namespace zr::host
