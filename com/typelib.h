// Type libraries: registration under HKEY_CLASSES_ROOT\TypeLib as Windows writes it, and a type-info
// object enough for IProvideClassInfo. A type library is a resource "TYPELIB" 1 of its module, in a
// small text form of our own, UTF-8, one item per line:
//   library {LIBID} MAJOR.MINOR LCID-in-hex NAME|HELP TEXT
//   coclass {CLSID} NAME|HELP TEXT
// (for example "library {A1D5...} 1.0 409 ZRWmiProc|ZRWmiProc 1.0 Type Library").
#pragma once

#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/unknown.h"

struct ITypeInfo : IUnknown {
    static constexpr IID kIid{0x00020401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    // Name and help text of the described coclass.
    virtual HRESULT GetDocumentation(LONG member_id, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                     BSTR* help_file) = 0;
    // The coclass identifier.
    virtual HRESULT GetGuid(GUID* guid) = 0;
};

struct ITypeLib : IUnknown {
    static constexpr IID kIid{0x00020402, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) = 0;
    virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                     BSTR* help_file) = 0;
    virtual HRESULT GetLibId(GUID* libid, WORD* major, WORD* minor, LCID* lcid) = 0;
};

struct IProvideClassInfo : IUnknown {
    static constexpr IID kIid{0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
};

// Loads the type library of a module file (resource "TYPELIB" 1 of the loaded module with that path).
HRESULT LoadTypeLib(LPCWSTR module_path, ITypeLib** lib);
// Writes TypeLib\{libid}\MAJOR.MINOR (help text), ...\LCID\linux64 (path), FLAGS and HELPDIR,
// as Windows does.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCWSTR full_path, LPCWSTR help_dir);
HRESULT UnRegisterTypeLib(const GUID& libid, WORD major, WORD minor, LCID lcid);
