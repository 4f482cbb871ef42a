// Every interface that the provider and the host exchange, method by method in Windows' order
// (the vtable), with each method's return and parameter types as the Windows SDK declares them.
// The static_asserts below hold for the Linux stand-ins (tests/wmi) and for the SDK headers
// (tools/check-windows-headers.sh compiles tests/wmi/interface_signatures.cpp with mingw-w64), so
// a signature that drifts from Windows' fails both builds; interface_layout_test.cpp checks on
// Linux that the slots come in this order.
#pragma once

#include <type_traits>

#include "com/class_factory.h"
#include "com/typelib.h"
#include "com/unknown.h"
#include "wmi/wbem_interfaces.h"

// X(interface, method, return type, parameter types...)
#define ZR_METHODS_IUnknown(X)                           \
    X(IUnknown, QueryInterface, HRESULT, REFIID, void**) \
    X(IUnknown, AddRef, ULONG)                           \
    X(IUnknown, Release, ULONG)

// Only the methods an interface adds are listed; the three of IUnknown have their own list and
// occupy slots 0 to 2 of every COM vtable. CreateInstance is therefore slot 3 and LockServer slot
// 4. Swapping the two rows would still compile, because the signature check doesn't look at
// position.
#define ZR_METHODS_IClassFactory(X)                                      \
    X(IClassFactory, CreateInstance, HRESULT, IUnknown*, REFIID, void**) \
    X(IClassFactory, LockServer, HRESULT, BOOL)

// These 24 rows stand for slots 3 to 26, so a row added, dropped or moved shifts those after it.
// Get returns the CIM type and the flavor through pointers, while Put takes the type by value. The
// SDK defines CIMTYPE as long, the same type as LONG, so there the check can't tell CIMTYPE* from
// LONG*; the spelling in these rows has to be kept right by hand.
#define ZR_METHODS_IWbemClassObject(X)                                                             \
    X(IWbemClassObject, GetQualifierSet, HRESULT, IWbemQualifierSet**)                             \
    X(IWbemClassObject, Get, HRESULT, LPCWSTR, LONG, VARIANT*, CIMTYPE*, LONG*)                    \
    X(IWbemClassObject, Put, HRESULT, LPCWSTR, LONG, VARIANT*, CIMTYPE)                            \
    X(IWbemClassObject, Delete, HRESULT, LPCWSTR)                                                  \
    X(IWbemClassObject, GetNames, HRESULT, LPCWSTR, LONG, VARIANT*, SAFEARRAY**)                   \
    X(IWbemClassObject, BeginEnumeration, HRESULT, LONG)                                           \
    X(IWbemClassObject, Next, HRESULT, LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*)                     \
    X(IWbemClassObject, EndEnumeration, HRESULT)                                                   \
    X(IWbemClassObject, GetPropertyQualifierSet, HRESULT, LPCWSTR, IWbemQualifierSet**)            \
    X(IWbemClassObject, Clone, HRESULT, IWbemClassObject**)                                        \
    X(IWbemClassObject, GetObjectText, HRESULT, LONG, BSTR*)                                       \
    X(IWbemClassObject, SpawnDerivedClass, HRESULT, LONG, IWbemClassObject**)                      \
    X(IWbemClassObject, SpawnInstance, HRESULT, LONG, IWbemClassObject**)                          \
    X(IWbemClassObject, CompareTo, HRESULT, LONG, IWbemClassObject*)                               \
    X(IWbemClassObject, GetPropertyOrigin, HRESULT, LPCWSTR, BSTR*)                                \
    X(IWbemClassObject, InheritsFrom, HRESULT, LPCWSTR)                                            \
    X(IWbemClassObject, GetMethod, HRESULT, LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) \
    X(IWbemClassObject, PutMethod, HRESULT, LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*)   \
    X(IWbemClassObject, DeleteMethod, HRESULT, LPCWSTR)                                            \
    X(IWbemClassObject, BeginMethodEnumeration, HRESULT, LONG)                                     \
    X(IWbemClassObject, NextMethod, HRESULT, LONG, BSTR*, IWbemClassObject**, IWbemClassObject**)  \
    X(IWbemClassObject, EndMethodEnumeration, HRESULT)                                             \
    X(IWbemClassObject, GetMethodQualifierSet, HRESULT, LPCWSTR, IWbemQualifierSet**)              \
    X(IWbemClassObject, GetMethodOrigin, HRESULT, LPCWSTR, BSTR*)

// Slots 3 to 9. Several names recur from IWbemClassObject with other parameters: Put here takes
// the VARIANT before the LONG and no CIMTYPE, and Get returns a flavor but no type. That is why
// each row names its interface as well as its method, and why rows can't be copied from one list
// to another.
#define ZR_METHODS_IWbemQualifierSet(X)                                \
    X(IWbemQualifierSet, Get, HRESULT, LPCWSTR, LONG, VARIANT*, LONG*) \
    X(IWbemQualifierSet, Put, HRESULT, LPCWSTR, VARIANT*, LONG)        \
    X(IWbemQualifierSet, Delete, HRESULT, LPCWSTR)                     \
    X(IWbemQualifierSet, GetNames, HRESULT, LONG, SAFEARRAY**)         \
    X(IWbemQualifierSet, BeginEnumeration, HRESULT, LONG)              \
    X(IWbemQualifierSet, Next, HRESULT, LONG, BSTR*, VARIANT*, LONG*)  \
    X(IWbemQualifierSet, EndEnumeration, HRESULT)

// Slots 3 to 11. Next yields just a name and a value, without the type or flavor outputs of the
// two Next methods above. EndEnumeration and DeleteAll have no entry after the return type, which
// leaves the parameter list empty: their pointer type is HRESULT (IWbemContext::*)().
#define ZR_METHODS_IWbemContext(X)                              \
    X(IWbemContext, Clone, HRESULT, IWbemContext**)             \
    X(IWbemContext, GetNames, HRESULT, LONG, SAFEARRAY**)       \
    X(IWbemContext, BeginEnumeration, HRESULT, LONG)            \
    X(IWbemContext, Next, HRESULT, LONG, BSTR*, VARIANT*)       \
    X(IWbemContext, EndEnumeration, HRESULT)                    \
    X(IWbemContext, SetValue, HRESULT, LPCWSTR, LONG, VARIANT*) \
    X(IWbemContext, GetValue, HRESULT, LPCWSTR, LONG, VARIANT*) \
    X(IWbemContext, DeleteValue, HRESULT, LPCWSTR, LONG)        \
    X(IWbemContext, DeleteAll, HRESULT)

// Slots 3 and 4. Indicate takes a count and then an array of that many object pointers, hence the
// double pointer; SetStatus takes a single object. This SetStatus has four parameters and isn't
// interchangeable with the one in IWbemProviderInitSink, which has two.
#define ZR_METHODS_IWbemObjectSink(X)                               \
    X(IWbemObjectSink, Indicate, HRESULT, LONG, IWbemClassObject**) \
    X(IWbemObjectSink, SetStatus, HRESULT, LONG, HRESULT, BSTR, IWbemClassObject*)

// Slots 3 to 7. Next and Skip take a signed timeout first and an unsigned count second. LONG and
// ULONG are different types, so exchanging the two makes the cast fail. NextAsync has no timeout:
// its single ULONG is the count, and the sink takes the place of the output array and the returned
// count.
#define ZR_METHODS_IEnumWbemClassObject(X)                                          \
    X(IEnumWbemClassObject, Reset, HRESULT)                                         \
    X(IEnumWbemClassObject, Next, HRESULT, LONG, ULONG, IWbemClassObject**, ULONG*) \
    X(IEnumWbemClassObject, NextAsync, HRESULT, ULONG, IWbemObjectSink*)            \
    X(IEnumWbemClassObject, Clone, HRESULT, IEnumWbemClassObject**)                 \
    X(IEnumWbemClassObject, Skip, HRESULT, LONG, ULONG)

// Slots 3 to 25. From GetObject on, each synchronous method is followed directly by its Async
// partner. The partner keeps the input parameters and has one IWbemObjectSink* in place of the
// output pointers: ExecMethod ends in IWbemClassObject** and IWbemCallResult**, ExecMethodAsync in
// the sink alone. The pairs must stay in this alternating order, since grouping the Async methods
// together would change nearly every slot.
#define ZR_METHODS_IWbemServices(X)                                                                          \
    X(IWbemServices, OpenNamespace, HRESULT, BSTR, LONG, IWbemContext*, IWbemServices**, IWbemCallResult**)  \
    X(IWbemServices, CancelAsyncCall, HRESULT, IWbemObjectSink*)                                             \
    X(IWbemServices, QueryObjectSink, HRESULT, LONG, IWbemObjectSink**)                                      \
    X(IWbemServices, GetObject, HRESULT, BSTR, LONG, IWbemContext*, IWbemClassObject**, IWbemCallResult**)   \
    X(IWbemServices, GetObjectAsync, HRESULT, BSTR, LONG, IWbemContext*, IWbemObjectSink*)                   \
    X(IWbemServices, PutClass, HRESULT, IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**)           \
    X(IWbemServices, PutClassAsync, HRESULT, IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*)       \
    X(IWbemServices, DeleteClass, HRESULT, BSTR, LONG, IWbemContext*, IWbemCallResult**)                     \
    X(IWbemServices, DeleteClassAsync, HRESULT, BSTR, LONG, IWbemContext*, IWbemObjectSink*)                 \
    X(IWbemServices, CreateClassEnum, HRESULT, BSTR, LONG, IWbemContext*, IEnumWbemClassObject**)            \
    X(IWbemServices, CreateClassEnumAsync, HRESULT, BSTR, LONG, IWbemContext*, IWbemObjectSink*)             \
    X(IWbemServices, PutInstance, HRESULT, IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**)        \
    X(IWbemServices, PutInstanceAsync, HRESULT, IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*)    \
    X(IWbemServices, DeleteInstance, HRESULT, BSTR, LONG, IWbemContext*, IWbemCallResult**)                  \
    X(IWbemServices, DeleteInstanceAsync, HRESULT, BSTR, LONG, IWbemContext*, IWbemObjectSink*)              \
    X(IWbemServices, CreateInstanceEnum, HRESULT, BSTR, LONG, IWbemContext*, IEnumWbemClassObject**)         \
    X(IWbemServices, CreateInstanceEnumAsync, HRESULT, BSTR, LONG, IWbemContext*, IWbemObjectSink*)          \
    X(IWbemServices, ExecQuery, HRESULT, BSTR, BSTR, LONG, IWbemContext*, IEnumWbemClassObject**)            \
    X(IWbemServices, ExecQueryAsync, HRESULT, BSTR, BSTR, LONG, IWbemContext*, IWbemObjectSink*)             \
    X(IWbemServices, ExecNotificationQuery, HRESULT, BSTR, BSTR, LONG, IWbemContext*,                        \
      IEnumWbemClassObject**)                                                                                \
    X(IWbemServices, ExecNotificationQueryAsync, HRESULT, BSTR, BSTR, LONG, IWbemContext*, IWbemObjectSink*) \
    X(IWbemServices, ExecMethod, HRESULT, BSTR, BSTR, LONG, IWbemContext*, IWbemClassObject*,                \
      IWbemClassObject**, IWbemCallResult**)                                                                 \
    X(IWbemServices, ExecMethodAsync, HRESULT, BSTR, BSTR, LONG, IWbemContext*, IWbemClassObject*,           \
      IWbemObjectSink*)

// A single method in slot 3. Both parameters are plain LONGs, so the status travels as a LONG and
// not as an HRESULT, and exchanging status and flags would go unnoticed by the type check.
#define ZR_METHODS_IWbemProviderInitSink(X) X(IWbemProviderInitSink, SetStatus, HRESULT, LONG, LONG)

// One method in slot 3 with seven parameters; the row runs over two lines, and the backslash has
// to stay the last character of the first. The strings are declared as LPWSTR, neither const nor
// BSTR. Writing LPCWSTR here would name another type and stop the build.
#define ZR_METHODS_IWbemProviderInit(X)                                                                    \
    X(IWbemProviderInit, Initialize, HRESULT, LPWSTR, LONG, LPWSTR, LPWSTR, IWbemServices*, IWbemContext*, \
      IWbemProviderInitSink*)

// One method in slot 3 with eight parameters. Four BSTRs come before the LONG and a fifth after
// it. Moving the LONG is caught by the cast, but exchanging two of the strings isn't, because the
// table holds types without parameter names.
#define ZR_METHODS_IWbemLocator(X)                                                             \
    X(IWbemLocator, ConnectServer, HRESULT, BSTR, BSTR, BSTR, BSTR, LONG, BSTR, IWbemContext*, \
      IWbemServices**)

// Slots 3 to 12. The methods ending in 2 carry the key value in a VARIANT instead of a raw buffer.
// GetKey therefore needs a further ULONG* for the buffer's size and has seven parameters, where
// GetKey2 has six. MakeSingleton takes the lower-case boolean, a one-byte type in the SDK, which
// is not the int-sized BOOL used by LockServer.
#define ZR_METHODS_IWbemPathKeyList(X)                                                        \
    X(IWbemPathKeyList, GetCount, HRESULT, ULONG*)                                            \
    X(IWbemPathKeyList, SetKey, HRESULT, LPCWSTR, ULONG, ULONG, void*)                        \
    X(IWbemPathKeyList, SetKey2, HRESULT, LPCWSTR, ULONG, ULONG, VARIANT*)                    \
    X(IWbemPathKeyList, GetKey, HRESULT, ULONG, ULONG, ULONG*, LPWSTR, ULONG*, void*, ULONG*) \
    X(IWbemPathKeyList, GetKey2, HRESULT, ULONG, ULONG, ULONG*, LPWSTR, VARIANT*, ULONG*)     \
    X(IWbemPathKeyList, RemoveKey, HRESULT, LPCWSTR, ULONG)                                   \
    X(IWbemPathKeyList, RemoveAllKeys, HRESULT, ULONG)                                        \
    X(IWbemPathKeyList, MakeSingleton, HRESULT, boolean)                                      \
    X(IWbemPathKeyList, GetInfo, HRESULT, ULONG, ULONGLONG*)                                  \
    X(IWbemPathKeyList, GetText, HRESULT, LONG, ULONG*, LPWSTR)

// Slots 3 to 28. The last four methods return BOOL and not HRESULT, and the two read in opposite
// ways: 0 is FALSE as a BOOL but S_OK as an HRESULT. In the SDK BOOL is int and HRESULT is long,
// so the cast tells them apart even though both have 32 bits on Windows. SetScope and
// SetScopeFromText take a non-const LPWSTR, unlike SetNamespaceAt and SetClassName.
#define ZR_METHODS_IWbemPath(X)                                                \
    X(IWbemPath, SetText, HRESULT, ULONG, LPCWSTR)                             \
    X(IWbemPath, GetText, HRESULT, LONG, ULONG*, LPWSTR)                       \
    X(IWbemPath, GetInfo, HRESULT, ULONG, ULONGLONG*)                          \
    X(IWbemPath, SetServer, HRESULT, LPCWSTR)                                  \
    X(IWbemPath, GetServer, HRESULT, ULONG*, LPWSTR)                           \
    X(IWbemPath, GetNamespaceCount, HRESULT, ULONG*)                           \
    X(IWbemPath, SetNamespaceAt, HRESULT, ULONG, LPCWSTR)                      \
    X(IWbemPath, GetNamespaceAt, HRESULT, ULONG, ULONG*, LPWSTR)               \
    X(IWbemPath, RemoveNamespaceAt, HRESULT, ULONG)                            \
    X(IWbemPath, RemoveAllNamespaces, HRESULT)                                 \
    X(IWbemPath, GetScopeCount, HRESULT, ULONG*)                               \
    X(IWbemPath, SetScope, HRESULT, ULONG, LPWSTR)                             \
    X(IWbemPath, SetScopeFromText, HRESULT, ULONG, LPWSTR)                     \
    X(IWbemPath, GetScope, HRESULT, ULONG, ULONG*, LPWSTR, IWbemPathKeyList**) \
    X(IWbemPath, GetScopeAsText, HRESULT, ULONG, ULONG*, LPWSTR)               \
    X(IWbemPath, RemoveScope, HRESULT, ULONG)                                  \
    X(IWbemPath, RemoveAllScopes, HRESULT)                                     \
    X(IWbemPath, SetClassName, HRESULT, LPCWSTR)                               \
    X(IWbemPath, GetClassName, HRESULT, ULONG*, LPWSTR)                        \
    X(IWbemPath, GetKeyList, HRESULT, IWbemPathKeyList**)                      \
    X(IWbemPath, CreateClassPart, HRESULT, LONG, LPCWSTR)                      \
    X(IWbemPath, DeleteClassPart, HRESULT, LONG)                               \
    X(IWbemPath, IsRelative, BOOL, LPWSTR, LPWSTR)                             \
    X(IWbemPath, IsRelativeOrChild, BOOL, LPWSTR, LPWSTR, LONG)                \
    X(IWbemPath, IsLocal, BOOL, LPCWSTR)                                       \
    X(IWbemPath, IsSameClassName, BOOL, LPCWSTR)

// Slots 3 to 21. The three Release methods at the end return void, which the check handles like
// any other return type. They are the counterparts of GetTypeAttr, GetFuncDesc and GetVarDesc: a
// caller hands the structure back to the same type info instead of freeing it. Invoke and
// CreateInstance share their names with methods of other COM interfaces, but not their slots.
#define ZR_METHODS_ITypeInfo(X)                                                                    \
    X(ITypeInfo, GetTypeAttr, HRESULT, TYPEATTR**)                                                 \
    X(ITypeInfo, GetTypeComp, HRESULT, ITypeComp**)                                                \
    X(ITypeInfo, GetFuncDesc, HRESULT, UINT, FUNCDESC**)                                           \
    X(ITypeInfo, GetVarDesc, HRESULT, UINT, VARDESC**)                                             \
    X(ITypeInfo, GetNames, HRESULT, MEMBERID, BSTR*, UINT, UINT*)                                  \
    X(ITypeInfo, GetRefTypeOfImplType, HRESULT, UINT, HREFTYPE*)                                   \
    X(ITypeInfo, GetImplTypeFlags, HRESULT, UINT, INT*)                                            \
    X(ITypeInfo, GetIDsOfNames, HRESULT, LPOLESTR*, UINT, MEMBERID*)                               \
    X(ITypeInfo, Invoke, HRESULT, void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) \
    X(ITypeInfo, GetDocumentation, HRESULT, MEMBERID, BSTR*, BSTR*, DWORD*, BSTR*)                 \
    X(ITypeInfo, GetDllEntry, HRESULT, MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*)                  \
    X(ITypeInfo, GetRefTypeInfo, HRESULT, HREFTYPE, ITypeInfo**)                                   \
    X(ITypeInfo, AddressOfMember, HRESULT, MEMBERID, INVOKEKIND, void**)                           \
    X(ITypeInfo, CreateInstance, HRESULT, IUnknown*, REFIID, void**)                               \
    X(ITypeInfo, GetMops, HRESULT, MEMBERID, BSTR*)                                                \
    X(ITypeInfo, GetContainingTypeLib, HRESULT, ITypeLib**, UINT*)                                 \
    X(ITypeInfo, ReleaseTypeAttr, void, TYPEATTR*)                                                 \
    X(ITypeInfo, ReleaseFuncDesc, void, FUNCDESC*)                                                 \
    X(ITypeInfo, ReleaseVarDesc, void, VARDESC*)

// Slots 3 to 12. GetTypeInfoCount returns the number itself as a UINT, so there is no status to
// test, and ReleaseTLibAttr returns void as the counterpart of GetLibAttr. GetDocumentation starts
// with an INT index, where the method of the same name in ITypeInfo starts with a MEMBERID.
#define ZR_METHODS_ITypeLib(X)                                                       \
    X(ITypeLib, GetTypeInfoCount, UINT)                                              \
    X(ITypeLib, GetTypeInfo, HRESULT, UINT, ITypeInfo**)                             \
    X(ITypeLib, GetTypeInfoType, HRESULT, UINT, TYPEKIND*)                           \
    X(ITypeLib, GetTypeInfoOfGuid, HRESULT, REFGUID, ITypeInfo**)                    \
    X(ITypeLib, GetLibAttr, HRESULT, TLIBATTR**)                                     \
    X(ITypeLib, GetTypeComp, HRESULT, ITypeComp**)                                   \
    X(ITypeLib, GetDocumentation, HRESULT, INT, BSTR*, BSTR*, DWORD*, BSTR*)         \
    X(ITypeLib, IsName, HRESULT, LPOLESTR, ULONG, BOOL*)                             \
    X(ITypeLib, FindName, HRESULT, LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) \
    X(ITypeLib, ReleaseTLibAttr, void, TLIBATTR*)

// A single method in slot 3. The caller receives the ITypeInfo through the double pointer and, by
// COM's rules for output interfaces, owns one reference to it.
#define ZR_METHODS_IProvideClassInfo(X) X(IProvideClassInfo, GetClassInfo, HRESULT, ITypeInfo**)

// Joins the sixteen lists into one, so that an operation X is applied to 144 methods with a single
// use. Nothing separates the rows, so X has to bring its own punctuation, as the semicolon at the
// end of ZR_CHECK_SIGNATURE does. An interface given a list above but not named here would get no
// signature check.
#define ZR_ALL_INTERFACE_METHODS(X)                                                                   \
    ZR_METHODS_IUnknown(X) ZR_METHODS_IClassFactory(X) ZR_METHODS_IWbemClassObject(X)                 \
        ZR_METHODS_IWbemQualifierSet(X) ZR_METHODS_IWbemContext(X) ZR_METHODS_IWbemObjectSink(X)      \
            ZR_METHODS_IEnumWbemClassObject(X) ZR_METHODS_IWbemServices(X)                            \
                ZR_METHODS_IWbemProviderInitSink(X) ZR_METHODS_IWbemProviderInit(X)                   \
                    ZR_METHODS_IWbemLocator(X) ZR_METHODS_IWbemPathKeyList(X) ZR_METHODS_IWbemPath(X) \
                        ZR_METHODS_ITypeInfo(X) ZR_METHODS_ITypeLib(X) ZR_METHODS_IProvideClassInfo(X)

// The cast compiles only when I declares M with exactly these types (it also picks the one
// declared method out of the SDK's helper overloads, such as IUnknown's templated QueryInterface).
#define ZR_CHECK_SIGNATURE(I, M, R, ...) \
    static_assert(static_cast<R (I::*)(__VA_ARGS__)>(&I::M) != nullptr, #I "::" #M);
// Runs wherever this header is included and produces no code. The row for AddRef, for example,
// becomes a static_assert on static_cast<ULONG (IUnknown::*)()>(&IUnknown::AddRef) with the
// message "IUnknown::AddRef". A wrong type makes the cast itself ill-formed, so the build stops
// there before the comparison with nullptr matters. The checker is undefined afterwards, while the
// lists stay available for other operations.
ZR_ALL_INTERFACE_METHODS(ZR_CHECK_SIGNATURE)
#undef ZR_CHECK_SIGNATURE
