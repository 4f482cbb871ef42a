// The WMI interfaces the provider serves and calls, with WMI's names, methods (every one, in
// Windows' order) and flag values. The host (the WMI stand-in) implements the called ones; the
// provider implements the served ones. A Windows build takes them from the SDK headers.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "com/variant.h"

#ifdef _WIN32
#include <wbemcli.h>
#include <wbemprov.h>
#include <wmiutils.h>

// mingw-w64's wmiutils.h gives these two no __uuidof.
ZR_UUID_DECL(IWbemPath, 0x3bc15af2, 0x736c, 0x477e, 0x9e, 0x51, 0x23, 0x8a, 0xf8, 0x66, 0x7d, 0xcc)
ZR_UUID_DECL(IWbemPathKeyList, 0x9ae62877, 0x7544, 0x4bb0, 0xaa, 0x26, 0xa1, 0x38, 0x24, 0x65, 0x9e, 0xd6)
#else

using CIMTYPE = LONG;
using boolean = unsigned char;  // the MIDL type of IWbemPathKeyList::MakeSingleton
// A CIM type is not the vt of the variant that carries the value, though some numbers agree:
// CIM_UINT32 (19) travels as VT_I4 and CIM_UINT64 (21) as VT_BSTR. Code that reads a value has to
// test vt, not the CIM type.
enum CIMTYPE_ENUMERATION {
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
    // Combined with the element type by OR: an array of strings is 0x2000 | 8 = 0x2008.
    CIM_FLAG_ARRAY = 0x2000,
};

// The values of the __GENUS system property, which tell a class definition from an instance.
enum WBEM_GENUS_TYPE { WBEM_GENUS_CLASS = 1, WBEM_GENUS_INSTANCE = 2 };
// Several names stand for 0, the absence of another flag. They document a call but cannot be
// tested: flags & WBEM_FLAG_BIDIRECTIONAL is 0 whatever flags holds; test the opposite bit,
// WBEM_FLAG_FORWARD_ONLY, instead.
enum WBEM_GENERIC_FLAG_TYPE {
    WBEM_FLAG_RETURN_IMMEDIATELY = 0x10,
    WBEM_FLAG_RETURN_WBEM_COMPLETE = 0,
    WBEM_FLAG_BIDIRECTIONAL = 0,
    // Lets the enumerator drop objects once delivered, at the price of Reset and Clone, which need
    // them again.
    WBEM_FLAG_FORWARD_ONLY = 0x20,
    WBEM_FLAG_NO_ERROR_OBJECT = 0x40,
    WBEM_FLAG_RETURN_ERROR_OBJECT = 0,
    WBEM_FLAG_SEND_STATUS = 0x80,
    WBEM_FLAG_DONT_SEND_STATUS = 0,
    // Asks that the objects of a query naming just some properties still carry the system
    // properties that locate them, such as __PATH.
    WBEM_FLAG_ENSURE_LOCATABLE = 0x100,
    WBEM_FLAG_DIRECT_READ = 0x200,
    WBEM_FLAG_SEND_ONLY_SELECTED = 0,
    WBEM_RETURN_WHEN_COMPLETE = 0,
    // The same bit as WBEM_FLAG_RETURN_IMMEDIATELY, so either name gives the same call.
    WBEM_RETURN_IMMEDIATELY = 0x10,
    WBEM_MASK_RESERVED_FLAGS = 0x1F000,
    WBEM_FLAG_USE_AMENDED_QUALIFIERS = 0x20000,
    WBEM_FLAG_STRONG_VALIDATION = 0x100000,
};
// Goes into the flags argument of IWbemObjectSink::SetStatus, not into its result: COMPLETE ends
// the call, PROGRESS reports on one still running.
enum WBEM_STATUS_TYPE {
    WBEM_STATUS_COMPLETE = 0,
    WBEM_STATUS_REQUIREMENTS = 1,
    WBEM_STATUS_PROGRESS = 2,
};
// WBEM_INFINITE does not fit a signed 32-bit integer; passed as the LONG time-out of
// IEnumWbemClassObject::Next it becomes -1.
enum WBEM_TIMEOUT_TYPE { WBEM_NO_WAIT = 0, WBEM_INFINITE = 0xFFFFFFFF };
// Three separate fields rather than free bits: compare after applying the field's mask. In the
// origin field 0x10 | 0x20 is 0x30, so LOCAL_ONLY with PROPAGATED_ONLY means SYSTEM_ONLY and not
// both; in the primary field 1 | 2 likewise means IF_IDENTICAL.
enum WBEM_CONDITION_FLAG_TYPE {
    WBEM_FLAG_ALWAYS = 0,
    WBEM_FLAG_ONLY_IF_TRUE = 0x1,
    WBEM_FLAG_ONLY_IF_FALSE = 0x2,
    WBEM_FLAG_ONLY_IF_IDENTICAL = 0x3,
    WBEM_MASK_PRIMARY_CONDITION = 0x3,
    WBEM_FLAG_KEYS_ONLY = 0x4,
    WBEM_FLAG_REFS_ONLY = 0x8,
    WBEM_FLAG_LOCAL_ONLY = 0x10,
    WBEM_FLAG_PROPAGATED_ONLY = 0x20,
    WBEM_FLAG_SYSTEM_ONLY = 0x30,
    WBEM_FLAG_NONSYSTEM_ONLY = 0x40,
    WBEM_MASK_CONDITION_ORIGIN = 0x70,
    WBEM_FLAG_CLASS_OVERRIDES_ONLY = 0x100,
    WBEM_FLAG_CLASS_LOCAL_AND_OVERRIDES = 0x200,
    WBEM_MASK_CLASS_CONDITION = 0x300,
};
// Fields packed into one LONG, each read through its mask. A flavor of 0x23 gives 0x3 under the
// propagation mask (instances and derived classes), 0 under the permissions mask (overridable) and
// 0x20 under the origin mask (propagated).
enum WBEM_FLAVOR_TYPE {
    WBEM_FLAVOR_DONT_PROPAGATE = 0,
    WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE = 0x1,
    WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS = 0x2,
    WBEM_FLAVOR_MASK_PROPAGATION = 0xF,
    WBEM_FLAVOR_OVERRIDABLE = 0,
    WBEM_FLAVOR_NOT_OVERRIDABLE = 0x10,
    WBEM_FLAVOR_MASK_PERMISSIONS = 0x10,
    WBEM_FLAVOR_ORIGIN_LOCAL = 0,
    WBEM_FLAVOR_ORIGIN_PROPAGATED = 0x20,
    WBEM_FLAVOR_ORIGIN_SYSTEM = 0x40,
    WBEM_FLAVOR_MASK_ORIGIN = 0x60,
    WBEM_FLAVOR_NOT_AMENDED = 0,
    WBEM_FLAVOR_AMENDED = 0x80,
    WBEM_FLAVOR_MASK_AMENDED = 0x80,
};
// DEEP is 0 and thus the default of class and instance enumerations; SHALLOW has to be asked for.
// PROTOTYPE belongs to ExecQuery and asks for the shape of the result instead of its objects.
enum WBEM_QUERY_FLAG_TYPE { WBEM_FLAG_DEEP = 0, WBEM_FLAG_SHALLOW = 1, WBEM_FLAG_PROTOTYPE = 2 };
enum WBEM_TEXT_FLAG_TYPE { WBEM_FLAG_NO_FLAVORS = 0x1 };  // GetObjectText
// Returned by IWbemProviderInit implementations and their callers.
enum WBEM_EXTRA_RETURN_CODES {
    WBEM_S_INITIALIZED = 0,
    // This and the other WBEM_S_ codes pass SUCCEEDED, so a caller that must tell limited from
    // full service has to compare the value itself.
    WBEM_S_LIMITED_SERVICE = 0x43001,
    WBEM_S_INDIRECTLY_UPDATED = 0x43002,
    WBEM_S_SUBJECT_TO_SDS = 0x43003,
    // The top bit is set, so as a signed 32-bit HRESULT the value is negative and FAILED holds.
    // The enumerator itself is a positive number: convert it to HRESULT before comparing.
    WBEM_E_RETRY_LATER = 0x80043001,
    WBEM_E_RESOURCE_CONTENTION = 0x80043002,
};

// Path parser.
enum tag_WBEM_PATH_STATUS_FLAG {
    // Bits of the 64-bit answer of IWbemPath::GetInfo. Several can be set at once, so test them
    // one by one instead of comparing the whole value.
    WBEMPATH_INFO_ANON_LOCAL_MACHINE = 0x1,
    WBEMPATH_INFO_HAS_MACHINE_NAME = 0x2,
    WBEMPATH_INFO_IS_CLASS_REF = 0x4,
    WBEMPATH_INFO_IS_INST_REF = 0x8,
    WBEMPATH_INFO_HAS_SUBSCOPES = 0x10,
    WBEMPATH_INFO_IS_COMPOUND = 0x20,
    WBEMPATH_INFO_HAS_V2_REF_PATHS = 0x40,
    WBEMPATH_INFO_HAS_IMPLIED_KEY = 0x80,
    WBEMPATH_INFO_CONTAINS_SINGLETON = 0x100,
    WBEMPATH_INFO_V1_COMPLIANT = 0x200,
    WBEMPATH_INFO_V2_COMPLIANT = 0x400,
    WBEMPATH_INFO_CIM_COMPLIANT = 0x800,
    WBEMPATH_INFO_IS_SINGLETON = 0x1000,
    WBEMPATH_INFO_IS_PARENT = 0x2000,
    WBEMPATH_INFO_SERVER_NAMESPACE_ONLY = 0x4000,
    WBEMPATH_INFO_NATIVE_PATH = 0x8000,
    WBEMPATH_INFO_WMI_PATH = 0x10000,
    WBEMPATH_INFO_PATH_HAD_SERVER = 0x20000,
};
// For the mode argument of IWbemPath::SetText. ACCEPT_ALL is a bit of its own (4), not the union
// of RELATIVE and ABSOLUTE, which would be 3.
enum tag_WBEM_PATH_CREATE_FLAG {
    WBEMPATH_CREATE_ACCEPT_RELATIVE = 0x1,
    WBEMPATH_CREATE_ACCEPT_ABSOLUTE = 0x2,
    WBEMPATH_CREATE_ACCEPT_ALL = 0x4,
    // Settles the one ambiguous case: a lone identifier could be a class or a namespace, and this
    // bit makes it a namespace.
    WBEMPATH_TREAT_SINGLE_IDENT_AS_NS = 0x8,
};
// For the flags of IWbemPath::GetText, to choose how much comes back: for \\S\root\ZRX:C.K="1" the
// relative form is C.K="1".
enum tag_WBEM_GET_TEXT_FLAGS {
    WBEMPATH_COMPRESSED = 0x1,
    WBEMPATH_GET_RELATIVE_ONLY = 0x2,
    WBEMPATH_GET_SERVER_TOO = 0x4,
    WBEMPATH_GET_SERVER_AND_NAMESPACE_ONLY = 0x8,
    WBEMPATH_GET_NAMESPACE_ONLY = 0x10,
    WBEMPATH_GET_ORIGINAL = 0x20,
};
enum tag_WBEM_GET_KEY_FLAGS { WBEMPATH_TEXT = 0x1, WBEMPATH_QUOTEDTEXT = 0x2 };

struct IWbemQualifierSet;
// An incomplete type in this header: a pointer to it can be passed on, but nothing can be called
// through it.
struct IWbemCallResult;
struct IWbemServices;

// The order of the virtual methods fixes their vtable slots, here and in the interfaces below.
// Adding, moving or removing one shifts those after it, and a caller and an implementer built from
// different orders would then call the wrong method.
struct IWbemContext : IUnknown {
    virtual HRESULT Clone(IWbemContext** copy) = 0;
    // The array passes to the caller, who destroys it with SafeArrayDestroy.
    virtual HRESULT GetNames(LONG flags, SAFEARRAY** names) = 0;
    virtual HRESULT BeginEnumeration(LONG flags) = 0;
    // Each successful step hands over a name to free with SysFreeString and a value to clear with
    // VariantClear. The position is kept in the context object, so two loops over one context
    // disturb each other.
    virtual HRESULT Next(LONG flags, BSTR* name, VARIANT* value) = 0;
    virtual HRESULT EndEnumeration() = 0;
    virtual HRESULT SetValue(LPCWSTR name, LONG flags, VARIANT* value) = 0;
    virtual HRESULT GetValue(LPCWSTR name, LONG flags, VARIANT* value) = 0;
    virtual HRESULT DeleteValue(LPCWSTR name, LONG flags) = 0;
    virtual HRESULT DeleteAll() = 0;
};
// Gives the interface the IID that QueryInterface is asked for. The digits are the identity: one
// wrong digit and both sides still compile, but the query finds no interface.
ZR_UUID_DECL(IWbemContext, 0x44aca674, 0xe8fc, 0x11d0, 0xa0, 0x7c, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20)

struct IWbemClassObject : IUnknown {
    // The set comes back with a reference that the caller releases.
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
    // On a class definition this removes the property; on an instance the property remains and
    // goes back to its default.
    virtual HRESULT Delete(LPCWSTR name) = 0;
    // The flags take one primary condition and one origin: WBEM_FLAG_ALWAYS |
    // WBEM_FLAG_NONSYSTEM_ONLY (0x40) lists the names without the __ ones. qualifier_value matters
    // for IF_IDENTICAL.
    virtual HRESULT GetNames(LPCWSTR qualifier_name, LONG flags, VARIANT* qualifier_value,
                             SAFEARRAY** names) = 0;
    // Sets the object's own cursor back to the start; enumerate a Clone when two walks are needed
    // at once.
    virtual HRESULT BeginEnumeration(LONG flags) = 0;
    // The end is reported as WBEM_S_NO_MORE_DATA, a success code: a loop that stops only on FAILED
    // would not end.
    virtual HRESULT Next(LONG flags, BSTR* name, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
    virtual HRESULT EndEnumeration() = 0;
    virtual HRESULT GetPropertyQualifierSet(LPCWSTR property, IWbemQualifierSet** set) = 0;
    virtual HRESULT Clone(IWbemClassObject** copy) = 0;
    // The MOF text of the object ("instance of X\n{\n\tP = v;\n};\n").
    virtual HRESULT GetObjectText(LONG flags, BSTR* text) = 0;
    virtual HRESULT SpawnDerivedClass(LONG flags, IWbemClassObject** new_class) = 0;
    // Works on a class definition, not on an instance. The new object exists in memory alone until
    // it is handed on, for example to PutInstance or to a sink.
    virtual HRESULT SpawnInstance(LONG flags, IWbemClassObject** instance) = 0;
    // Both answers pass SUCCEEDED; compare with WBEM_S_NO_ERROR to learn whether the objects are
    // equal.
    virtual HRESULT CompareTo(
        LONG flags,
        IWbemClassObject* other) = 0;  // WBEM_S_NO_ERROR when equal, WBEM_S_DIFFERENT 0x40003 otherwise
    // Names the class that introduced the property, which may be an ancestor; the caller frees the
    // string.
    virtual HRESULT GetPropertyOrigin(LPCWSTR name, BSTR* class_name) = 0;
    // WBEM_S_FALSE is a success code too, so a "no" shows only in a comparison with S_OK.
    virtual HRESULT InheritsFrom(LPCWSTR ancestor) = 0;  // S_OK or WBEM_S_FALSE
    // Methods: the stand-in's classes have none; these answer WBEM_E_NOT_SUPPORTED (enumeration
    // of an empty list: WBEM_S_NO_MORE_DATA).
    virtual HRESULT GetMethod(LPCWSTR name, LONG flags, IWbemClassObject** in_signature,
                              IWbemClassObject** out_signature) = 0;
    // In-parameters and out-parameters are each described by a class object whose properties are
    // the parameters.
    virtual HRESULT PutMethod(LPCWSTR name, LONG flags, IWbemClassObject* in_signature,
                              IWbemClassObject* out_signature) = 0;
    virtual HRESULT DeleteMethod(LPCWSTR name) = 0;
    virtual HRESULT BeginMethodEnumeration(LONG flags) = 0;
    virtual HRESULT NextMethod(LONG flags, BSTR* name, IWbemClassObject** in_signature,
                               IWbemClassObject** out_signature) = 0;
    virtual HRESULT EndMethodEnumeration() = 0;
    virtual HRESULT GetMethodQualifierSet(LPCWSTR method, IWbemQualifierSet** set) = 0;
    virtual HRESULT GetMethodOrigin(LPCWSTR method, BSTR* class_name) = 0;
};
ZR_UUID_DECL(IWbemClassObject, 0xdc12a681, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24)

struct IWbemQualifierSet : IUnknown {
    virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, LONG* flavor) = 0;
    // Unlike IWbemClassObject::Put, there are no flags and no CIM type: the last argument is the
    // flavor, and the variant's vt decides the qualifier's type.
    virtual HRESULT Put(LPCWSTR name, VARIANT* value, LONG flavor) = 0;
    virtual HRESULT Delete(LPCWSTR name) = 0;
    virtual HRESULT GetNames(LONG flags, SAFEARRAY** names) = 0;
    virtual HRESULT BeginEnumeration(LONG flags) = 0;
    // Ends with WBEM_S_NO_MORE_DATA, as the property enumeration does; name and value are the
    // caller's to free.
    virtual HRESULT Next(LONG flags, BSTR* name, VARIANT* value, LONG* flavor) = 0;
    virtual HRESULT EndEnumeration() = 0;
};
ZR_UUID_DECL(IWbemQualifierSet, 0xdc12a680, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24)

struct IWbemObjectSink : IUnknown {
    // May come many times for one call, each with a batch. The array and its references stay the
    // sender's, so a sink that keeps an object past the return must AddRef it.
    virtual HRESULT Indicate(LONG count, IWbemClassObject** objects) = 0;
    // The final call, with WBEM_STATUS_COMPLETE, carries the outcome in result and is due after a
    // failure too: without it the receiver goes on waiting. No Indicate may follow it.
    virtual HRESULT SetStatus(LONG flags, HRESULT result, BSTR param, IWbemClassObject* object) = 0;
};
ZR_UUID_DECL(IWbemObjectSink, 0x7c857801, 0x7381, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24)

struct IEnumWbemClassObject : IUnknown {
    // Needs an enumerator made without WBEM_FLAG_FORWARD_ONLY.
    virtual HRESULT Reset() = 0;
    // WBEM_S_NO_ERROR when count objects came back; WBEM_S_FALSE when fewer (the end);
    // WBEM_S_TIMEDOUT when the time-out (ms; WBEM_INFINITE) passed first; a failure status when the
    // producer failed.
    virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
    // Returns without waiting; the objects arrive at the sink, followed by its SetStatus.
    virtual HRESULT NextAsync(ULONG count, IWbemObjectSink* sink) = 0;
    virtual HRESULT Clone(IEnumWbemClassObject** copy) = 0;
    virtual HRESULT Skip(LONG timeout, ULONG count) = 0;
};
ZR_UUID_DECL(IEnumWbemClassObject, 0x027947e1, 0xd731, 0x11ce, 0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01)

struct IWbemServices : IUnknown {
    // const BSTR makes the pointer constant, not the text, and the string remains the caller's. It
    // must be a real BSTR with its length prefix; a plain wide literal has none. ns is relative to
    // the namespace of this object: from root, "ZRX" opens root\ZRX.
    virtual HRESULT OpenNamespace(const BSTR ns, LONG flags, IWbemContext* ctx, IWbemServices** services,
                                  IWbemCallResult** result) = 0;
    // The call to cancel is identified by its sink, so pass the same pointer that started it.
    virtual HRESULT CancelAsyncCall(IWbemObjectSink* sink) = 0;
    virtual HRESULT QueryObjectSink(LONG flags, IWbemObjectSink** sink) = 0;
    // A null path gives an empty class definition, the starting point for a new class.
    virtual HRESULT GetObject(const BSTR path, LONG flags, IWbemContext* ctx, IWbemClassObject** object,
                              IWbemCallResult** result) = 0;
    // The Async forms return a status for the request alone; the object and the final status go to
    // the sink, which has to stay alive until then.
    virtual HRESULT GetObjectAsync(const BSTR path, LONG flags, IWbemContext* ctx, IWbemObjectSink* sink) = 0;
    virtual HRESULT PutClass(IWbemClassObject* object, LONG flags, IWbemContext* ctx,
                             IWbemCallResult** result) = 0;
    virtual HRESULT PutClassAsync(IWbemClassObject* object, LONG flags, IWbemContext* ctx,
                                  IWbemObjectSink* sink) = 0;
    virtual HRESULT DeleteClass(const BSTR cls, LONG flags, IWbemContext* ctx, IWbemCallResult** result) = 0;
    virtual HRESULT DeleteClassAsync(const BSTR cls, LONG flags, IWbemContext* ctx,
                                     IWbemObjectSink* sink) = 0;
    // WBEM_FLAG_SHALLOW gives the immediate subclasses, WBEM_FLAG_DEEP those at every depth.
    virtual HRESULT CreateClassEnum(const BSTR superclass, LONG flags, IWbemContext* ctx,
                                    IEnumWbemClassObject** e) = 0;
    virtual HRESULT CreateClassEnumAsync(const BSTR superclass, LONG flags, IWbemContext* ctx,
                                         IWbemObjectSink* sink) = 0;
    virtual HRESULT PutInstance(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                                IWbemCallResult** result) = 0;
    virtual HRESULT PutInstanceAsync(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                                     IWbemObjectSink* sink) = 0;
    // The path must identify one instance, so it carries the class and its key values.
    virtual HRESULT DeleteInstance(const BSTR path, LONG flags, IWbemContext* ctx,
                                   IWbemCallResult** result) = 0;
    virtual HRESULT DeleteInstanceAsync(const BSTR path, LONG flags, IWbemContext* ctx,
                                        IWbemObjectSink* sink) = 0;
    // WBEM_FLAG_DEEP, the default, includes instances of derived classes; WBEM_FLAG_SHALLOW leaves
    // them out.
    virtual HRESULT CreateInstanceEnum(const BSTR cls, LONG flags, IWbemContext* ctx,
                                       IEnumWbemClassObject** e) = 0;
    virtual HRESULT CreateInstanceEnumAsync(const BSTR cls, LONG flags, IWbemContext* ctx,
                                            IWbemObjectSink* sink) = 0;
    // The language is "WQL". With WBEM_FLAG_RETURN_IMMEDIATELY a success here may come before the
    // query has run, so its errors can surface first in the enumerator's Next.
    virtual HRESULT ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                              IEnumWbemClassObject** e) = 0;
    virtual HRESULT ExecQueryAsync(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                                   IWbemObjectSink* sink) = 0;
    // Events have no natural end: Next with WBEM_INFINITE blocks until one arrives, so a caller
    // that must be able to stop uses a finite time-out.
    virtual HRESULT ExecNotificationQuery(const BSTR language, const BSTR query, LONG flags,
                                          IWbemContext* ctx, IEnumWbemClassObject** e) = 0;
    virtual HRESULT ExecNotificationQueryAsync(const BSTR language, const BSTR query, LONG flags,
                                               IWbemContext* ctx, IWbemObjectSink* sink) = 0;
    // path names an instance, or the class for a static method. in_params is an instance spawned
    // from the in_signature that IWbemClassObject::GetMethod returns.
    virtual HRESULT ExecMethod(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx,
                               IWbemClassObject* in_params, IWbemClassObject** out_params,
                               IWbemCallResult** result) = 0;
    virtual HRESULT ExecMethodAsync(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx,
                                    IWbemClassObject* in_params, IWbemObjectSink* sink) = 0;
};
ZR_UUID_DECL(IWbemServices, 0x9556dc99, 0x828c, 0x11cf, 0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7)

struct IWbemProviderInitSink : IUnknown {
    // status takes WBEM_S_INITIALIZED or a failure code. The host waits for this report; the
    // return value of Initialize does not replace it.
    virtual HRESULT SetStatus(LONG status, LONG flags) = 0;
};
ZR_UUID_DECL(IWbemProviderInitSink, 0x1be41571, 0x91dd, 0x11d1, 0xae, 0xb2, 0x00, 0xc0, 0x4f, 0xb6, 0x88,
             0x20)

struct IWbemProviderInit : IUnknown {
    // Comes before other requests to the provider. The strings and interface pointers are lent for
    // the call: copy the text and AddRef services to keep them.
    virtual HRESULT Initialize(LPWSTR user, LONG flags, LPWSTR ns, LPWSTR locale, IWbemServices* services,
                               IWbemContext* ctx, IWbemProviderInitSink* init_sink) = 0;
};
// Differs from the IID of IWbemProviderInitSink in one digit, 1be41572 against 1be41571.
ZR_UUID_DECL(IWbemProviderInit, 0x1be41572, 0x91dd, 0x11d1, 0xae, 0xb2, 0x00, 0xc0, 0x4f, 0xb6, 0x88, 0x20)

struct IWbemLocator : IUnknown {
    // WBEM_E_INVALID_NAMESPACE for a namespace the repository does not have.
    virtual HRESULT ConnectServer(const BSTR ns, const BSTR user, const BSTR password, const BSTR locale,
                                  LONG security_flags, const BSTR authority, IWbemContext* ctx,
                                  IWbemServices** services) = 0;
};
ZR_UUID_DECL(IWbemLocator, 0xdc12a687, 0x737f, 0x11cf, 0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24)

struct IWbemPathKeyList : IUnknown {
    virtual HRESULT GetCount(ULONG* count) = 0;
    // value is untyped: cim_type tells how the memory is read, so a mismatch misreads it. SetKey2
    // takes a VARIANT, which carries its own type.
    virtual HRESULT SetKey(LPCWSTR name, ULONG flags, ULONG cim_type, void* value) = 0;
    virtual HRESULT SetKey2(LPCWSTR name, ULONG flags, ULONG cim_type, VARIANT* value) = 0;
    virtual HRESULT GetKey(ULONG index, ULONG flags, ULONG* name_buf_size, LPWSTR name_buf,
                           ULONG* key_val_size, void* key_val, ULONG* cim_type) = 0;
    // name_buf_size: in, the buffer's size in characters; out, the characters needed including the
    // NUL. value receives the key value (VT_BSTR for strings and references, VT_I4 or VT_BSTR for
    // numbers, VT_BOOL); cim_type the apparent type (CIM_STRING for a quoted value, CIM_SINT32 or
    // CIM_UINT64 ... for numbers, CIM_BOOLEAN, CIM_REFERENCE for an embedded path).
    virtual HRESULT GetKey2(ULONG index, ULONG flags, ULONG* name_buf_size, LPWSTR name_buf, VARIANT* value,
                            ULONG* cim_type) = 0;
    virtual HRESULT RemoveKey(LPCWSTR name, ULONG flags) = 0;
    virtual HRESULT RemoveAllKeys(ULONG flags) = 0;
    // Turns the key part into that of a class with a single instance, written Class=@.
    virtual HRESULT MakeSingleton(boolean set) = 0;
    virtual HRESULT GetInfo(ULONG flags, ULONGLONG* status) = 0;
    virtual HRESULT GetText(LONG flags, ULONG* buf_length, LPWSTR text) = 0;
};
ZR_UUID_DECL(IWbemPathKeyList, 0x9ae62877, 0x7544, 0x4bb0, 0xaa, 0x26, 0xa1, 0x38, 0x24, 0x65, 0x9e, 0xd6)

struct IWbemPath : IUnknown {
    // WBEM_E_INVALID_PARAMETER for text that does not parse.
    virtual HRESULT SetText(ULONG mode, LPCWSTR path) = 0;
    // buf_length in characters, in: capacity; out: needed including the NUL.
    virtual HRESULT GetText(LONG flags, ULONG* buf_length, LPWSTR text) = 0;
    // Receives WBEMPATH_INFO_ bits; the type is 64 bits wide, so a ULONG is too small for it.
    virtual HRESULT GetInfo(ULONG request_flags, ULONGLONG* response) = 0;
    virtual HRESULT SetServer(LPCWSTR name) = 0;
    virtual HRESULT GetServer(ULONG* buf_length, LPWSTR name) = 0;
    // Counts the parts, not the whole text: \\S\root\ZRX:C has two, root at index 0 and ZRX at
    // index 1.
    virtual HRESULT GetNamespaceCount(ULONG* count) = 0;
    virtual HRESULT SetNamespaceAt(ULONG index, LPCWSTR name) = 0;
    virtual HRESULT GetNamespaceAt(ULONG index, ULONG* buf_length, LPWSTR name) = 0;
    // Later parts move down by one: after removing index 0 of root\ZRX, ZRX is at index 0. Remove
    // from the end when looping.
    virtual HRESULT RemoveNamespaceAt(ULONG index) = 0;
    virtual HRESULT RemoveAllNamespaces() = 0;
    virtual HRESULT GetScopeCount(ULONG* count) = 0;
    // Scopes (paths of the form A.k=1:B.k=2): the stand-in's parser reads none, so these answer
    // WBEM_E_NOT_SUPPORTED.
    virtual HRESULT SetScope(ULONG index, LPWSTR class_name) = 0;
    virtual HRESULT SetScopeFromText(ULONG index, LPWSTR text) = 0;
    virtual HRESULT GetScope(ULONG index, ULONG* class_name_buf_size, LPWSTR class_name,
                             IWbemPathKeyList** key_list) = 0;
    virtual HRESULT GetScopeAsText(ULONG index, ULONG* text_buf_size, LPWSTR text) = 0;
    virtual HRESULT RemoveScope(ULONG index) = 0;
    virtual HRESULT RemoveAllScopes() = 0;
    virtual HRESULT SetClassName(LPCWSTR name) = 0;
    // WBEM_E_INVALID_OBJECT_PATH when the path has no class; WBEM_E_BUFFER_TOO_SMALL when the
    // buffer is too small.
    virtual HRESULT GetClassName(ULONG* buf_length, LPWSTR name) = 0;
    // The list is an interface of its own, released by the caller separately from the path.
    virtual HRESULT GetKeyList(IWbemPathKeyList** out) = 0;
    virtual HRESULT CreateClassPart(LONG flags, LPCWSTR name) = 0;
    virtual HRESULT DeleteClassPart(LONG flags) = 0;
    // This and the tests below return BOOL, not HRESULT: yes is nonzero and no is 0, which as a
    // status would read as S_OK. Test the value directly, not with SUCCEEDED.
    virtual BOOL IsRelative(LPWSTR machine, LPWSTR ns) = 0;
    virtual BOOL IsRelativeOrChild(LPWSTR machine, LPWSTR ns, LONG flags) = 0;
    virtual BOOL IsLocal(LPCWSTR machine) = 0;
    virtual BOOL IsSameClassName(LPCWSTR name) = 0;
};
ZR_UUID_DECL(IWbemPath, 0x3bc15af2, 0x736c, 0x477e, 0x9e, 0x51, 0x23, 0x8a, 0xf8, 0x66, 0x7d, 0xcc)

#endif  // _WIN32
