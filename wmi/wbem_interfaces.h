// The WMI interfaces the provider serves and calls, with WMI's names, methods and flag values.
// The host (the WMI stand-in) implements the called ones; the provider implements the served ones.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "com/variant.h"

using CIMTYPE = LONG;
enum : CIMTYPE {
    CIM_ILLEGAL = 0xFFF,
    CIM_EMPTY = 0,
    CIM_SINT8 = 16,
    CIM_UINT8 = 17,
    CIM_SINT16 = 2,
    CIM_UINT16 = 18,
    CIM_SINT32 = 3,
    CIM_UINT32 = 19,
    CIM_SINT64 = 20,
    CIM_UINT64 = 21,
    CIM_REAL32 = 4,
    CIM_REAL64 = 5,
    CIM_BOOLEAN = 11,
    CIM_STRING = 8,
    CIM_DATETIME = 101,
    CIM_REFERENCE = 102,
    CIM_CHAR16 = 103,
    CIM_OBJECT = 13,
    CIM_FLAG_ARRAY = 0x2000,
};

// Flags.
constexpr LONG WBEM_FLAG_RETURN_WBEM_COMPLETE = 0;
constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr LONG WBEM_FLAG_USE_AMENDED_QUALIFIERS = 0x20000;
constexpr LONG WBEM_FLAG_DEEP = 0;  // CreateInstanceEnum, CreateClassEnum
constexpr LONG WBEM_FLAG_SHALLOW = 0x1;
constexpr LONG WBEM_FLAG_ALWAYS = 0;
constexpr LONG WBEM_FLAG_NONSYSTEM_ONLY = 0x40;
constexpr LONG WBEM_FLAG_SYSTEM_ONLY = 0x30;
constexpr LONG WBEM_FLAG_KEYS_ONLY = 0x4;
constexpr LONG WBEM_FLAG_LOCAL_ONLY = 0x10;
constexpr LONG WBEM_FLAG_NO_FLAVORS = 0x20;  // GetObjectText
constexpr LONG WBEM_STATUS_COMPLETE = 0;
constexpr LONG WBEM_STATUS_PROGRESS = 2;
constexpr LONG WBEM_INFINITE = static_cast<LONG>(0xFFFFFFFF);
// Property flavours returned by Get.
constexpr LONG WBEM_FLAVOR_ORIGIN_LOCAL = 0;
constexpr LONG WBEM_FLAVOR_ORIGIN_PROPAGATED = 0x20;
constexpr LONG WBEM_FLAVOR_ORIGIN_SYSTEM = 0x40;
// __GENUS values.
constexpr LONG WBEM_GENUS_CLASS = 1;
constexpr LONG WBEM_GENUS_INSTANCE = 2;

// Path parser.
constexpr ULONG WBEMPATH_CREATE_ACCEPT_RELATIVE = 0x1;
constexpr ULONG WBEMPATH_CREATE_ACCEPT_ABSOLUTE = 0x2;
constexpr ULONG WBEMPATH_CREATE_ACCEPT_ALL = 0x4;
constexpr ULONG WBEMPATH_TREAT_SINGLE_IDENT_AS_NS = 0x8;
constexpr ULONG WBEMPATH_NO_ESCAPE = 0x1;           // GetText flags
constexpr ULONG WBEMPATH_GET_RELATIVE_ONLY = 0x2;
constexpr ULONG WBEMPATH_GET_SERVER_TOO = 0x4;
constexpr ULONG WBEMPATH_GET_SERVER_AND_NAMESPACE_ONLY = 0x8;
constexpr ULONG WBEMPATH_GET_NAMESPACE_ONLY = 0x10;
constexpr ULONG WBEMPATH_GET_ORIGINAL = 0x20;
// GetInfo bits.
constexpr ULONGLONG WBEMPATH_INFO_ANON_LOCAL_MACHINE = 0x1;
constexpr ULONGLONG WBEMPATH_INFO_HAS_MACHINE_NAME = 0x2;
constexpr ULONGLONG WBEMPATH_INFO_IS_CLASS_REF = 0x4;
constexpr ULONGLONG WBEMPATH_INFO_IS_INST_REF = 0x8;
constexpr ULONGLONG WBEMPATH_INFO_HAS_SUBSCOPES = 0x10;
constexpr ULONGLONG WBEMPATH_INFO_IS_COMPOUND = 0x20;
constexpr ULONGLONG WBEMPATH_INFO_HAS_V2_REF_PATHS = 0x40;
constexpr ULONGLONG WBEMPATH_INFO_HAS_IMPLIED_KEY = 0x80;
constexpr ULONGLONG WBEMPATH_INFO_CONTAINS_SINGLETON = 0x100;
constexpr ULONGLONG WBEMPATH_INFO_V1_COMPLIANT = 0x200;
constexpr ULONGLONG WBEMPATH_INFO_V2_COMPLIANT = 0x400;
constexpr ULONGLONG WBEMPATH_INFO_CIM_COMPLIANT = 0x800;
constexpr ULONGLONG WBEMPATH_INFO_IS_SINGLETON = 0x1000;
constexpr ULONGLONG WBEMPATH_INFO_IS_PARENT = 0x2000;
constexpr ULONGLONG WBEMPATH_INFO_SERVER_NAMESPACE_ONLY = 0x4000;
constexpr ULONGLONG WBEMPATH_INFO_NATIVE_PATH = 0x8000;
constexpr ULONGLONG WBEMPATH_INFO_WMI_PATH = 0x10000;
constexpr ULONGLONG WBEMPATH_INFO_PATH_HAD_SERVER = 0x20000;

struct IWbemQualifierSet;
struct IWbemCallResult;
struct IWbemServices;

struct IWbemContext : IUnknown {
    static constexpr IID kIid{0x44aca674, 0xe8fc, 0x11d0, {0xa0, 0x7c, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20}};
    virtual HRESULT SetValue(LPCWSTR name, LONG flags, VARIANT* value) = 0;
    virtual HRESULT GetValue(LPCWSTR name, LONG flags, VARIANT* value) = 0;
};

struct IWbemClassObject : IUnknown {
    static constexpr IID kIid{0xdc12a681, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
    virtual HRESULT GetQualifierSet(IWbemQualifierSet** set) = 0;
    // value receives the automation form of the property (uint8 VT_UI1; sint8, sint16 VT_I2;
    // uint16, sint32, uint32 VT_I4; 64-bit VT_BSTR; boolean VT_BOOL; string, datetime and
    // reference VT_BSTR; real32 VT_R4, real64 VT_R8; arrays VT_ARRAY of those; unset VT_NULL).
    // System properties: __CLASS, __RELPATH, __PATH, __SERVER, __NAMESPACE, __GENUS,
    // __SUPERCLASS, __DYNASTY, __DERIVATION, __PROPERTY_COUNT.
    virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
    // type 0: the value is converted to the declared type (WBEM_E_TYPE_MISMATCH when it cannot be,
    // the property left as it was); WBEM_E_NOT_FOUND for a property the class does not have
    // (on an instance). On a class definition, Put with a type adds a property.
    virtual HRESULT Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) = 0;
    virtual HRESULT Delete(LPCWSTR name) = 0;
    virtual HRESULT GetNames(LPCWSTR qualifier_name, LONG flags, VARIANT* qualifier_value, SAFEARRAY** names) = 0;
    virtual HRESULT BeginEnumeration(LONG flags) = 0;
    virtual HRESULT Next(LONG flags, BSTR* name, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
    virtual HRESULT EndEnumeration() = 0;
    virtual HRESULT GetPropertyQualifierSet(LPCWSTR property, IWbemQualifierSet** set) = 0;
    virtual HRESULT Clone(IWbemClassObject** copy) = 0;
    // The MOF text of the object ("instance of X\n{\n\tP = v;\n};\n").
    virtual HRESULT GetObjectText(LONG flags, BSTR* text) = 0;
    virtual HRESULT SpawnDerivedClass(LONG flags, IWbemClassObject** new_class) = 0;
    virtual HRESULT SpawnInstance(LONG flags, IWbemClassObject** instance) = 0;
    virtual HRESULT CompareTo(LONG flags, IWbemClassObject* other) = 0;  // WBEM_S_NO_ERROR when equal, WBEM_S_DIFFERENT 0x40003 otherwise
    virtual HRESULT GetPropertyOrigin(LPCWSTR name, BSTR* class_name) = 0;
    virtual HRESULT InheritsFrom(LPCWSTR ancestor) = 0;  // S_OK or WBEM_S_FALSE
};
constexpr HRESULT WBEM_S_DIFFERENT = 0x40003;

struct IWbemQualifierSet : IUnknown {
    static constexpr IID kIid{0xdc12a680, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
    virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, LONG* flavor) = 0;
    virtual HRESULT Put(LPCWSTR name, VARIANT* value, LONG flavor) = 0;
    virtual HRESULT Delete(LPCWSTR name) = 0;
    virtual HRESULT GetNames(LONG flags, SAFEARRAY** names) = 0;
};

struct IWbemObjectSink : IUnknown {
    static constexpr IID kIid{0x7c857801, 0x7381, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
    virtual HRESULT Indicate(LONG count, IWbemClassObject** objects) = 0;
    virtual HRESULT SetStatus(LONG flags, HRESULT result, BSTR param, IWbemClassObject* object) = 0;
};

struct IEnumWbemClassObject : IUnknown {
    static constexpr IID kIid{0x027947e1, 0xd731, 0x11ce, {0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
    virtual HRESULT Reset() = 0;
    // WBEM_S_NO_ERROR when count objects came back; WBEM_S_FALSE when fewer (the end);
    // WBEM_S_TIMEDOUT when the time-out (ms; WBEM_INFINITE) passed first; a failure status when the
    // producer failed.
    virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
    virtual HRESULT NextAsync(ULONG count, IWbemObjectSink* sink) = 0;
    virtual HRESULT Clone(IEnumWbemClassObject** copy) = 0;
    virtual HRESULT Skip(LONG timeout, ULONG count) = 0;
};

struct IWbemServices : IUnknown {
    static constexpr IID kIid{0x9556dc99, 0x828c, 0x11cf, {0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7}};
    virtual HRESULT OpenNamespace(const BSTR ns, LONG flags, IWbemContext* ctx, IWbemServices** services,
                                  IWbemCallResult** result) = 0;
    virtual HRESULT CancelAsyncCall(IWbemObjectSink* sink) = 0;
    virtual HRESULT QueryObjectSink(LONG flags, IWbemObjectSink** sink) = 0;
    virtual HRESULT GetObject(const BSTR path, LONG flags, IWbemContext* ctx, IWbemClassObject** object,
                              IWbemCallResult** result) = 0;
    virtual HRESULT GetObjectAsync(const BSTR path, LONG flags, IWbemContext* ctx, IWbemObjectSink* sink) = 0;
    virtual HRESULT PutClass(IWbemClassObject* object, LONG flags, IWbemContext* ctx, IWbemCallResult** result) = 0;
    virtual HRESULT PutClassAsync(IWbemClassObject* object, LONG flags, IWbemContext* ctx,
                                  IWbemObjectSink* sink) = 0;
    virtual HRESULT DeleteClass(const BSTR cls, LONG flags, IWbemContext* ctx, IWbemCallResult** result) = 0;
    virtual HRESULT DeleteClassAsync(const BSTR cls, LONG flags, IWbemContext* ctx, IWbemObjectSink* sink) = 0;
    virtual HRESULT CreateClassEnum(const BSTR superclass, LONG flags, IWbemContext* ctx,
                                    IEnumWbemClassObject** e) = 0;
    virtual HRESULT CreateClassEnumAsync(const BSTR superclass, LONG flags, IWbemContext* ctx,
                                         IWbemObjectSink* sink) = 0;
    virtual HRESULT PutInstance(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                                IWbemCallResult** result) = 0;
    virtual HRESULT PutInstanceAsync(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                                     IWbemObjectSink* sink) = 0;
    virtual HRESULT DeleteInstance(const BSTR path, LONG flags, IWbemContext* ctx, IWbemCallResult** result) = 0;
    virtual HRESULT DeleteInstanceAsync(const BSTR path, LONG flags, IWbemContext* ctx,
                                        IWbemObjectSink* sink) = 0;
    virtual HRESULT CreateInstanceEnum(const BSTR cls, LONG flags, IWbemContext* ctx,
                                       IEnumWbemClassObject** e) = 0;
    virtual HRESULT CreateInstanceEnumAsync(const BSTR cls, LONG flags, IWbemContext* ctx,
                                            IWbemObjectSink* sink) = 0;
    virtual HRESULT ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                              IEnumWbemClassObject** e) = 0;
    virtual HRESULT ExecQueryAsync(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                                   IWbemObjectSink* sink) = 0;
    virtual HRESULT ExecNotificationQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                                          IEnumWbemClassObject** e) = 0;
    virtual HRESULT ExecNotificationQueryAsync(const BSTR language, const BSTR query, LONG flags,
                                               IWbemContext* ctx, IWbemObjectSink* sink) = 0;
    virtual HRESULT ExecMethod(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx,
                               IWbemClassObject* in_params, IWbemClassObject** out_params,
                               IWbemCallResult** result) = 0;
    virtual HRESULT ExecMethodAsync(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx,
                                    IWbemClassObject* in_params, IWbemObjectSink* sink) = 0;
};

struct IWbemProviderInitSink : IUnknown {
    static constexpr IID kIid{0x1be41571, 0x91dd, 0x11d1, {0xae, 0xb2, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20}};
    virtual HRESULT SetStatus(LONG status, LONG flags) = 0;
};

struct IWbemProviderInit : IUnknown {
    static constexpr IID kIid{0x1be41572, 0x91dd, 0x11d1, {0xae, 0xb2, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20}};
    virtual HRESULT Initialize(LPWSTR user, LONG flags, LPWSTR ns, LPWSTR locale, IWbemServices* services,
                               IWbemContext* ctx, IWbemProviderInitSink* init_sink) = 0;
};

struct IWbemLocator : IUnknown {
    static constexpr IID kIid{0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
    // WBEM_E_INVALID_NAMESPACE for a namespace the repository does not have.
    virtual HRESULT ConnectServer(const BSTR ns, const BSTR user, const BSTR password, const BSTR locale,
                                  LONG security_flags, const BSTR authority, IWbemContext* ctx,
                                  IWbemServices** services) = 0;
};

struct IWbemPathKeyList : IUnknown {
    static constexpr IID kIid{0x9ae62877, 0x7544, 0x4bb0, {0xaa, 0x26, 0xa1, 0x38, 0x24, 0x65, 0x9e, 0xd6}};
    virtual HRESULT GetCount(ULONG* count) = 0;
    virtual HRESULT SetKey(LPCWSTR name, ULONG flags, ULONG cim_type, void* value) = 0;
    virtual HRESULT SetKey2(LPCWSTR name, ULONG flags, ULONG cim_type, VARIANT* value) = 0;
    virtual HRESULT GetKey(ULONG index, ULONG flags, ULONG* name_buf_size, LPWSTR name_buf, ULONG* key_val_size,
                           void* key_val, ULONG* cim_type) = 0;
    // name_buf_size: in, the buffer's size in characters; out, the characters needed including the
    // NUL. value receives the key value (VT_BSTR for strings and references, VT_I4 or VT_BSTR for
    // numbers, VT_BOOL); cim_type the apparent type (CIM_STRING for a quoted value, CIM_SINT32 or
    // CIM_UINT64 ... for numbers, CIM_BOOLEAN, CIM_REFERENCE for an embedded path).
    virtual HRESULT GetKey2(ULONG index, ULONG flags, ULONG* name_buf_size, LPWSTR name_buf, VARIANT* value,
                            ULONG* cim_type) = 0;
    virtual HRESULT RemoveKey(LPCWSTR name, ULONG flags) = 0;
    virtual HRESULT RemoveAllKeys(ULONG flags) = 0;
    virtual HRESULT MakeSingleton(BOOL set) = 0;
    virtual HRESULT GetInfo(ULONG flags, ULONGLONG* status) = 0;
    virtual HRESULT GetText(LONG flags, ULONG* buf_length, LPWSTR text) = 0;
};

struct IWbemPath : IUnknown {
    static constexpr IID kIid{0x3bc15af2, 0x736c, 0x477e, {0x9e, 0x51, 0x23, 0x8a, 0xf8, 0x66, 0x7d, 0xcc}};
    // WBEM_E_INVALID_PARAMETER for text that does not parse.
    virtual HRESULT SetText(ULONG mode, LPCWSTR path) = 0;
    // buf_length in characters, in: capacity; out: needed including the NUL.
    virtual HRESULT GetText(LONG flags, ULONG* buf_length, LPWSTR text) = 0;
    virtual HRESULT GetInfo(ULONG request_flags, ULONGLONG* response) = 0;
    virtual HRESULT SetServer(LPCWSTR name) = 0;
    virtual HRESULT GetServer(ULONG* buf_length, LPWSTR name) = 0;
    virtual HRESULT GetNamespaceCount(ULONG* count) = 0;
    virtual HRESULT SetNamespaceAt(ULONG index, LPCWSTR name) = 0;
    virtual HRESULT GetNamespaceAt(ULONG index, ULONG* buf_length, LPWSTR name) = 0;
    virtual HRESULT RemoveNamespaceAt(ULONG index) = 0;
    virtual HRESULT RemoveAllNamespaces() = 0;
    virtual HRESULT GetScopeCount(ULONG* count) = 0;
    virtual HRESULT SetClassName(LPCWSTR name) = 0;
    // WBEM_E_INVALID_OBJECT_PATH when the path has no class; WBEM_E_BUFFER_TOO_SMALL when the
    // buffer is too small.
    virtual HRESULT GetClassName(ULONG* buf_length, LPWSTR name) = 0;
    virtual HRESULT GetKeyList(IWbemPathKeyList** out) = 0;
    virtual HRESULT CreateClassPart(LONG flags, LPCWSTR name) = 0;
    virtual HRESULT DeleteClassPart(LONG flags) = 0;
    virtual BOOL IsRelative(LPWSTR machine, LPWSTR ns) = 0;
    virtual BOOL IsLocal(LPCWSTR machine) = 0;
    virtual BOOL IsSameClassName(LPCWSTR name) = 0;
};
constexpr HRESULT WBEM_E_BUFFER_TOO_SMALL = MakeHresult(0x8004103C);

// Interface identifiers under the names the platform's headers give them.
inline constexpr IID IID_IWbemClassObject = IWbemClassObject::kIid;
inline constexpr IID IID_IWbemObjectSink = IWbemObjectSink::kIid;
inline constexpr IID IID_IWbemServices = IWbemServices::kIid;
inline constexpr IID IID_IWbemProviderInit = IWbemProviderInit::kIid;
inline constexpr IID IID_IWbemProviderInitSink = IWbemProviderInitSink::kIid;
inline constexpr IID IID_IWbemLocator = IWbemLocator::kIid;
inline constexpr IID IID_IEnumWbemClassObject = IEnumWbemClassObject::kIid;
inline constexpr IID IID_IWbemPath = IWbemPath::kIid;
inline constexpr IID IID_IWbemPathKeyList = IWbemPathKeyList::kIid;
inline constexpr IID IID_IWbemContext = IWbemContext::kIid;
inline constexpr IID IID_IWbemQualifierSet = IWbemQualifierSet::kIid;
