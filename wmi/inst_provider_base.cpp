/*
 * Answers each IWbemServices operation with WBEM_E_NOT_SUPPORTED, so that a provider need override
 * just the operations it serves. The bodies share no state, so no order of calls matters. Their
 * parameters are unnamed because nothing reads or writes them: output pointers keep whatever the
 * caller put there, and a sink gets neither objects nor a final status. A caller therefore has to
 * go by the returned HRESULT alone.
 */
#include "wmi/inst_provider_base.h"

namespace zr::wmi {

// Neither output is set to null, so a caller that relies on null after a failure has to store it
// before the call.
HRESULT IWbemInstProviderImpl::OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**,
                                             IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
// An override that starts work for a sink in one of the Async operations has to override this too
// if that work is to be cancellable.
HRESULT IWbemInstProviderImpl::CancelAsyncCall(IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::QueryObjectSink(LONG, IWbemObjectSink**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::GetObject(const BSTR, LONG, IWbemContext*, IWbemClassObject**,
                                         IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
// The refusal is the return value itself; a caller that waits for SetStatus on the sink without
// checking it would wait in vain.
HRESULT IWbemInstProviderImpl::GetObjectAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::CreateClassEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
// Unless overridden, this and the three operations after it make the provider's instances
// read-only through this interface.
HRESULT IWbemInstProviderImpl::PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::CreateInstanceEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
// This failure is not the same as an empty result: a provider that has no instances at the moment
// still needs an override that ends the sink with a success status.
HRESULT IWbemInstProviderImpl::CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::ExecQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                         IEnumWbemClassObject**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
// The query text is not looked at, so even a malformed query gets this status and not a syntax
// error.
HRESULT IWbemInstProviderImpl::ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                     IEnumWbemClassObject**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                          IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
// No output object is created, so the caller has nothing to release after the failure.
HRESULT IWbemInstProviderImpl::ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                          IWbemClassObject**, IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT IWbemInstProviderImpl::ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                               IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}

}  // namespace zr::wmi
