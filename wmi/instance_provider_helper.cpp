/*
 * Checks an object path in stages: a new parser reads the text, then the class name is compared,
 * then the kind of path. The first stage that fails decides the status.
 */
#include "wmi/instance_provider_helper.h"

#include <new>
#include <vector>

namespace zr::wmi {

namespace {

// Upper-casing of language 1033: the Latin letters, and the Latin-1 letters with their
// upper-case forms; other characters compare as they are.
wchar_t FoldEnUs(wchar_t c) {
    if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - L'a' + L'A');
    // 0xE9 becomes 0xC9. 0xF7 is the division sign, which would otherwise match the multiplication
    // sign 0xD7; 0xFF stays out because its capital lies outside Latin-1.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<wchar_t>(c - 0x20);
    return c;
}

}  // namespace

bool EqualNamesIgnoringCase(const wchar_t* a, const wchar_t* b) {
    // Two nulls are equal; null and an empty name are not.
    if (a == nullptr || b == nullptr) return a == b;
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (FoldEnUs(*a) != FoldEnUs(*b)) return false;
    }
    // Equal only if both ended together, so "Foo" differs from "FooBar".
    return *a == *b;
}

CInstanceProviderHelper::CInstanceProviderHelper(IWbemServices* ns, IWbemContext* ctx)
    : namespace_(ns), context_(ctx) {}

HRESULT CInstanceProviderHelper::CheckInstancePath(IClassFactory* path_factory, const wchar_t* path,
                                                   const wchar_t* class_name,
                                                   ULONGLONG required_kinds) const {
    if (path_factory == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    zr::com::ComPtr<IWbemPath> parser;
    if (FAILED(path_factory->CreateInstance(nullptr, __uuidof(IWbemPath), parser.PutVoid())) || !parser) {
        return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    }
    HRESULT hr = parser->SetText(WBEMPATH_CREATE_ACCEPT_ALL, path);
    if (FAILED(hr)) return hr;

    // The class name is part of the path, so the path's length plus a terminator is room enough:
    // 11 characters for Foo.Id="1".
    std::size_t length = 0;
    while (path != nullptr && path[length] != 0) ++length;
    std::vector<wchar_t> name;
    try {
        name.assign(length + 1, 0);
    } catch (const std::bad_alloc&) {
        return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
    }
    ULONG size = static_cast<ULONG>(name.size());
    hr = parser->GetClassName(&size, name.data());
    if (FAILED(hr)) return hr;
    if (!EqualNamesIgnoringCase(name.data(), class_name)) return zr::com::WbemHr(WBEM_E_NOT_FOUND);

    ULONGLONG info = 0;
    hr = parser->GetInfo(0, &info);
    if (FAILED(hr)) return hr;
    // One matching bit is enough; required_kinds of 0 rejects every path.
    if ((info & required_kinds) == 0) return zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

}  // namespace zr::wmi
