// IWbemInstProviderImpl: the base of an instance provider. It serves IWbemProviderInit and
// IWbemServices; every IWbemServices operation answers WBEM_E_NOT_SUPPORTED until a provider
// overrides it. The provider supplies IUnknown (it may be part of an aggregate).
#pragma once

#include "wmi/wbem_interfaces.h"

namespace zr::wmi {

// IWbemServices and IWbemProviderInit each derive from IUnknown, so a direct conversion to
// IUnknown* is ambiguous and has to go by way of one of the two. A single set of QueryInterface,
// AddRef and Release in the provider overrides both bases. Those three and Initialize are not
// declared here, which leaves the class abstract until the provider defines them.
class IWbemInstProviderImpl : public IWbemServices, public IWbemProviderInit {
  public:
    // With `override`, a signature that drifts from the interface fails to compile; otherwise it
    // would add a new virtual function and leave the inherited one without a body.
    HRESULT OpenNamespace(const BSTR ns, LONG flags, IWbemContext* ctx, IWbemServices** services,
                          IWbemCallResult** result) override;
    HRESULT CancelAsyncCall(IWbemObjectSink* sink) override;
    HRESULT QueryObjectSink(LONG flags, IWbemObjectSink** sink) override;
    HRESULT GetObject(const BSTR path, LONG flags, IWbemContext* ctx, IWbemClassObject** object,
                      IWbemCallResult** result) override;
    // The synchronous and Async forms do not forward to each other: a provider that overrides just
    // this one still refuses GetObject.
    HRESULT GetObjectAsync(const BSTR path, LONG flags, IWbemContext* ctx, IWbemObjectSink* sink) override;
    HRESULT PutClass(IWbemClassObject* object, LONG flags, IWbemContext* ctx,
                     IWbemCallResult** result) override;
    HRESULT PutClassAsync(IWbemClassObject* object, LONG flags, IWbemContext* ctx,
                          IWbemObjectSink* sink) override;
    HRESULT DeleteClass(const BSTR cls, LONG flags, IWbemContext* ctx, IWbemCallResult** result) override;
    HRESULT DeleteClassAsync(const BSTR cls, LONG flags, IWbemContext* ctx, IWbemObjectSink* sink) override;
    HRESULT CreateClassEnum(const BSTR superclass, LONG flags, IWbemContext* ctx,
                            IEnumWbemClassObject** e) override;
    HRESULT CreateClassEnumAsync(const BSTR superclass, LONG flags, IWbemContext* ctx,
                                 IWbemObjectSink* sink) override;
    HRESULT PutInstance(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                        IWbemCallResult** result) override;
    HRESULT PutInstanceAsync(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                             IWbemObjectSink* sink) override;
    HRESULT DeleteInstance(const BSTR path, LONG flags, IWbemContext* ctx, IWbemCallResult** result) override;
    HRESULT DeleteInstanceAsync(const BSTR path, LONG flags, IWbemContext* ctx,
                                IWbemObjectSink* sink) override;
    HRESULT CreateInstanceEnum(const BSTR cls, LONG flags, IWbemContext* ctx,
                               IEnumWbemClassObject** e) override;
    // An override passes instances to the sink with Indicate and ends with SetStatus. If it goes
    // on using the sink after returning, it has to hold its own reference, since the caller's
    // covers the call alone.
    HRESULT CreateInstanceEnumAsync(const BSTR cls, LONG flags, IWbemContext* ctx,
                                    IWbemObjectSink* sink) override;
    HRESULT ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                      IEnumWbemClassObject** e) override;
    HRESULT ExecQueryAsync(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                           IWbemObjectSink* sink) override;
    HRESULT ExecNotificationQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                                  IEnumWbemClassObject** e) override;
    HRESULT ExecNotificationQueryAsync(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                                       IWbemObjectSink* sink) override;
    // An override that stores an object in out_params gives the caller a reference to release.
    HRESULT ExecMethod(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx,
                       IWbemClassObject* in_params, IWbemClassObject** out_params,
                       IWbemCallResult** result) override;
    HRESULT ExecMethodAsync(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx,
                            IWbemClassObject* in_params, IWbemObjectSink* sink) override;

  protected:
    // Protected, since the class serves as a base and is not created by itself.
    IWbemInstProviderImpl() = default;
    // Protected, so outside code cannot delete through this type; the last Release has to delete
    // the provider's own type for its members to be destroyed.
    ~IWbemInstProviderImpl() = default;
};

}  // namespace zr::wmi
