// IWbemServices of one namespace of the host: class definitions and instances by path, instance
// and class enumerations, and WQL queries, answered from the repository's static instances, the
// built-in SMBIOS source and dynamic providers (activated through their registration and kept).
// Calls may come from many threads at once, providers' own calls back into the host included.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/unknown_impl.h"
#include "host/paths/object_path.h"
#include "host/paths/wql.h"
#include "host/repository/repository.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

// The one-line reason of the last failed call made on this thread (a WQL syntax error, a provider
// that did not load ...); empty when the status says it all.
std::string LastErrorMessage();
void SetLastErrorMessage(std::string message);

class Services final : public zr::com::UnknownImpl<IWbemServices> {
  public:
    // ns must exist in the repository (the locator checks); its name is taken as the repository
    // spells it.
    static zr::com::ComPtr<IWbemServices> Create(const std::wstring& ns, Repository* repository = nullptr);
    // For a name exactly as the repository spells it (what the locator found): no look-up again.
    static zr::com::ComPtr<IWbemServices> CreateForCanonical(std::wstring ns,
                                                             Repository* repository = nullptr);

    const std::wstring& Namespace() const { return ns_; }

    HRESULT OpenNamespace(const BSTR ns, LONG flags, IWbemContext* ctx, IWbemServices** services,
                          IWbemCallResult** result) override;
    HRESULT CancelAsyncCall(IWbemObjectSink* sink) override;
    HRESULT QueryObjectSink(LONG flags, IWbemObjectSink** sink) override;
    // A class path gives the class definition; an instance path the instance (static, built in, or
    // from the class's provider). WBEM_E_INVALID_OBJECT_PATH for text that is no path,
    // WBEM_E_NOT_FOUND for an unknown class or instance, WBEM_E_INVALID_NAMESPACE for a path into
    // a namespace that does not exist.
    HRESULT GetObject(const BSTR path, LONG flags, IWbemContext* ctx, IWbemClassObject** object,
                      IWbemCallResult** result) override;
    HRESULT GetObjectAsync(const BSTR path, LONG flags, IWbemContext* ctx, IWbemObjectSink* sink) override;
    HRESULT PutClass(IWbemClassObject* object, LONG flags, IWbemContext* ctx,
                     IWbemCallResult** result) override;
    HRESULT PutClassAsync(IWbemClassObject* object, LONG flags, IWbemContext* ctx,
                          IWbemObjectSink* sink) override;
    HRESULT DeleteClass(const BSTR cls, LONG flags, IWbemContext* ctx, IWbemCallResult** result) override;
    HRESULT DeleteClassAsync(const BSTR cls, LONG flags, IWbemContext* ctx, IWbemObjectSink* sink) override;
    // Every class derived from superclass (null or empty: every class), or with WBEM_FLAG_SHALLOW
    // the direct subclasses only; system classes are included only with a superclass that is one.
    HRESULT CreateClassEnum(const BSTR superclass, LONG flags, IWbemContext* ctx,
                            IEnumWbemClassObject** e) override;
    HRESULT CreateClassEnumAsync(const BSTR superclass, LONG flags, IWbemContext* ctx,
                                 IWbemObjectSink* sink) override;
    // Forwarded to the class's provider, whose status comes back; WBEM_E_NOT_SUPPORTED for a class
    // without one.
    HRESULT PutInstance(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                        IWbemCallResult** result) override;
    HRESULT PutInstanceAsync(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                             IWbemObjectSink* sink) override;
    HRESULT DeleteInstance(const BSTR path, LONG flags, IWbemContext* ctx, IWbemCallResult** result) override;
    HRESULT DeleteInstanceAsync(const BSTR path, LONG flags, IWbemContext* ctx,
                                IWbemObjectSink* sink) override;
    // Instances of the class and of every class derived from it (WBEM_FLAG_SHALLOW: the class
    // only). WBEM_FLAG_RETURN_IMMEDIATELY returns at once and produces on a thread of the host,
    // failures then showing in Next; otherwise the call returns when every object is in, and fails
    // with the producer's status. WBEM_E_INVALID_CLASS for an unknown class.
    HRESULT CreateInstanceEnum(const BSTR cls, LONG flags, IWbemContext* ctx,
                               IEnumWbemClassObject** e) override;
    HRESULT CreateInstanceEnumAsync(const BSTR cls, LONG flags, IWbemContext* ctx,
                                    IWbemObjectSink* sink) override;
    // WQL (host/paths/wql.h). A dynamic class is first offered the query (ExecQueryAsync); when its
    // provider refuses (WBEM_E_NOT_SUPPORTED, WBEM_E_PROVIDER_NOT_CAPABLE) the host enumerates
    // and filters itself. A property list nulls the other properties, keys kept.
    // WBEM_E_INVALID_QUERY_TYPE for a language other than WQL, WBEM_E_INVALID_QUERY (message in
    // LastErrorMessage) for a query outside the subset or naming a property the class lacks,
    // WBEM_E_INVALID_CLASS for an unknown class. ASSOCIATORS OF and REFERENCES OF are answered by
    // host/associations.h over this namespace's services.
    HRESULT ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                      IEnumWbemClassObject** e) override;
    HRESULT ExecQueryAsync(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                           IWbemObjectSink* sink) override;
    HRESULT ExecNotificationQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                                  IEnumWbemClassObject** e) override;
    HRESULT ExecNotificationQueryAsync(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                                       IWbemObjectSink* sink) override;
    HRESULT ExecMethod(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx,
                       IWbemClassObject* in_params, IWbemClassObject** out_params,
                       IWbemCallResult** result) override;
    HRESULT ExecMethodAsync(const BSTR path, const BSTR method, LONG flags, IWbemContext* ctx,
                            IWbemClassObject* in_params, IWbemObjectSink* sink) override;

  private:
    Services(std::wstring ns, Repository* repository);

    class Request;  // one request's plan, run by a producer
    // The meta_class query this thread asked last, answered again from what it selected (false
    // when the query is another or the repository changed since).
    bool AnswerRepeatedClassQuery(const BSTR language, const BSTR query, IEnumWbemClassObject** e);
    // Runs a planned request: synchronously into the queue, or on a host thread.
    static HRESULT Deliver(std::shared_ptr<Request> request, LONG flags, IEnumWbemClassObject** e);
    static HRESULT DeliverToSink(const std::shared_ptr<Request>& request, IWbemObjectSink* sink);
    HRESULT PlanInstanceEnum(const BSTR cls, LONG flags, IWbemContext* ctx,
                             std::shared_ptr<Request>* request);
    HRESULT PlanQuery(const BSTR language, const BSTR query, IWbemContext* ctx,
                      std::shared_ptr<Request>* request);
    HRESULT PlanClassEnum(const BSTR superclass, LONG flags, std::shared_ptr<Request>* request);
    HRESULT GetInstance(const std::wstring& text, const ObjectPath& path, IWbemContext* ctx,
                        zr::com::ComPtr<IWbemClassObject>* object);
    // The provider's status for an instance operation (put or delete) of a class.
    HRESULT ForwardToProvider(const std::wstring& class_name, IWbemContext* ctx, const char* operation,
                              const std::function<HRESULT(IWbemServices*, IWbemObjectSink*)>& call);

    std::wstring ns_;
    Repository* repository_;
    // Unique to this object for the life of the process, so that a thread's last query can tell
    // the services it came through by a number rather than by their namespace's name.
    std::uint64_t serial_;
};

}  // namespace zr::host
