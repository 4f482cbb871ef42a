// Type libraries: ITypeLib, ITypeInfo and IProvideClassInfo with Windows' full method lists, and
// LoadTypeLib, RegisterTypeLib and UnRegisterTypeLib. On Linux a type library is a resource
// "TYPELIB" 1 of its module in a small text form of our own, UTF-8, one item per line:
//   library {LIBID} MAJOR.MINOR LCID-in-hex NAME|HELP TEXT
//   coclass {CLSID} NAME|HELP TEXT
// (for example "library {A1D5...} 1.0 409 ZRWmiProc|ZRWmiProc 1.0 Type Library"). The stand-in
// serves what describing a coclass needs (documentation, attributes, lookup by GUID); the other
// members answer E_NOTIMPL. Structures that only those members take (FUNCDESC, VARDESC,
// DISPPARAMS, EXCEPINFO, ITypeComp) are declared without their fields.
#pragma once

#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/unknown.h"
#include "com/variant.h"

#ifdef _WIN32
#include <ocidl.h>
#include <oleauto.h>
#else

using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using MEMBERID = LONG;
using DISPID = LONG;
using HREFTYPE = DWORD;
constexpr MEMBERID MEMBERID_NIL = -1;

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };
enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
    TKIND_ALIAS = 6,
    TKIND_UNION = 7,
    TKIND_MAX = 8,
};
enum INVOKEKIND {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8,
};

struct ARRAYDESC;
struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;
        ARRAYDESC* lpadesc;
        HREFTYPE hreftype;
    };
    VARTYPE vt;
};
struct IDLDESC {
    std::uintptr_t dwReserved;
    USHORT wIDLFlags;
};
struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;
    IDLDESC idldescType;
};
struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};
struct FUNCDESC;
struct VARDESC;
struct DISPPARAMS;
struct EXCEPINFO;
struct ITypeComp;
struct ITypeLib;

struct ITypeInfo : IUnknown {
    // Of the coclass: guid, lcid and typekind TKIND_COCLASS; released by ReleaseTypeAttr.
    virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
    virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
    virtual HRESULT GetVarDesc(UINT index, VARDESC** desc) = 0;
    virtual HRESULT GetNames(MEMBERID member_id, BSTR* names, UINT max_names, UINT* count) = 0;
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref_type) = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* member_ids) = 0;
    virtual HRESULT Invoke(void* instance, MEMBERID member_id, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* arg_error) = 0;
    // Name and help text of the described coclass (member MEMBERID_NIL).
    virtual HRESULT GetDocumentation(MEMBERID member_id, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                     BSTR* help_file) = 0;
    virtual HRESULT GetDllEntry(MEMBERID member_id, INVOKEKIND kind, BSTR* dll_name, BSTR* name,
                                WORD* ordinal) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE ref_type, ITypeInfo** info) = 0;
    virtual HRESULT AddressOfMember(MEMBERID member_id, INVOKEKIND kind, void** address) = 0;
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT GetMops(MEMBERID member_id, BSTR* mops) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
    virtual void ReleaseVarDesc(VARDESC* desc) = 0;
};
ZR_UUID_DECL(ITypeInfo, 0x00020401, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
    // LIBID, version and locale; released by ReleaseTLibAttr.
    virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
    virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
    virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc_string, DWORD* help_context,
                                     BSTR* help_file) = 0;
    virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
    virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* member_ids,
                             USHORT* found) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;
};
ZR_UUID_DECL(ITypeLib, 0x00020402, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
};
ZR_UUID_DECL(IProvideClassInfo, 0xB196B283, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07)

// Loads the type library of a module file (resource "TYPELIB" 1 of the loaded module with that path).
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib);
// Writes TypeLib\{libid}\MAJOR.MINOR (help text), ...\LCID\linux64 (path), FLAGS and HELPDIR,
// as Windows does.
HRESULT RegisterTypeLib(ITypeLib* lib, LPOLESTR full_path, LPOLESTR help_dir);
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

#endif  // _WIN32
