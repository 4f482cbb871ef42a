/*
 * Answers the IWbemServices calls of one namespace. Reads go through a plan: PlanClassEnum,
 * PlanInstanceEnum or PlanQuery checks the arguments and picks the classes, then Deliver or
 * DeliverToSink runs the Request, which gathers objects from providers, built-in sources and the
 * repository and filters them by the query. Single objects are looked up by GetObject, and puts
 * and deletes go straight to the class's provider. The error text, the last meta_class query and
 * the classes queried during a provider call are thread-local, so they describe the current thread
 * alone.
 */
#include "host/services/services.h"

#include <atomic>
#include <chrono>

#include "com/variant.h"
#include "host/paths/wql_cache.h"
#include "host/repository/class_object.h"
#include "host/services/associations.h"
#include "host/services/computer_system_source.h"
#include "host/services/enumerator.h"
#include "host/services/object_sink.h"
#include "host/services/provider_activation.h"
#include "host/services/request_observer.h"
#include "host/services/smbios_source.h"
#include "platform/text.h"

namespace zr::host {
namespace {

// Requests on different threads do not overwrite each other's text; it has to be read on the
// thread that set it.
thread_local std::string t_last_error;

std::string Utf8(const std::wstring& text) {
    return zr::platform::WideToUtf8(text);
}

std::wstring FromBstr(const BSTR text) {
    // The BSTR's stored length is used, so embedded null characters survive. A null BSTR becomes
    // an empty string.
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

const std::wstring& ServerName() {
    // Worked out on first use and then kept for the process, so the objects made here carry one
    // and the same server name.
    static const std::wstring name = LocalServerName();
    return name;
}

HRESULT Fail(HRESULT status, std::string message) {
    SetLastErrorMessage(std::move(message));
    return status;
}

// This host answers for its own computer only; a path naming another one is not quietly
// answered from here.
std::string RemoteServerMessage(const ObjectPath& path) {
    return "the path names the computer " + Utf8(path.server) + "; only \".\" or " + Utf8(LocalServerName()) +
           " (this computer) can be reached";
}

// These two statuses mean that the provider does not take this kind of call, as opposed to having
// tried and failed. RunClass falls back from query to enumeration on them and on no other failure.
bool IsRefusal(HRESULT status) {
    return status == zr::com::WbemHr(WBEM_E_NOT_SUPPORTED) ||
           status == zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE);
}

// Stored with release and loaded with acquire, so a request that sees the pointer also sees the
// observer it points to fully set up.
std::atomic<RequestObserver*> g_observer{nullptr};
// The classes that the provider requests running on this thread have queried so far (only while
// an observer is installed); null outside a provider request.
thread_local std::vector<std::wstring>* t_queried_classes = nullptr;

HRESULT CallProviderNow(const std::function<HRESULT(IWbemObjectSink*)>& call,
                        std::vector<zr::com::ComPtr<IWbemClassObject>>* objects) {
    // Shared between the sink and this call. If the call itself fails there is no wait, as no
    // completion can be counted on. The objects are copied out after success alone, so a failed
    // call leaves the caller's list as it was.
    auto queue = std::make_shared<ResultQueue>();
    zr::com::ComPtr<ObjectSink> sink = ObjectSink::Create(queue);
    const HRESULT returned = call(sink.Get());
    if (FAILED(returned)) return returned;
    const HRESULT status = queue->WaitForCompletion();
    if (FAILED(status)) return status;
    if (objects) *objects = queue->Objects();
    return status;
}

// Calls a provider with a sink of its own and waits for its completion; the provider's status.
// An installed observer hears of the request afterwards.
HRESULT CallProvider(const std::wstring& ns, const std::wstring& class_name, const char* operation,
                     const std::function<HRESULT(IWbemObjectSink*)>& call,
                     std::vector<zr::com::ComPtr<IWbemClassObject>>* objects) {
    // Loaded once, so the whole request deals with one observer even if another is installed
    // meanwhile. Without an observer neither the clock nor the class list is set up.
    RequestObserver* observer = g_observer.load(std::memory_order_acquire);
    if (observer == nullptr) return CallProviderNow(call, objects);
    std::vector<std::wstring> queried;
    // A provider can call back into this host on the same thread and so start a request inside its
    // own. The outer list is put back afterwards: while A is being answered, a nested request to B
    // collects in B's list, and A's list then goes on where it stopped.
    std::vector<std::wstring>* outer = t_queried_classes;
    t_queried_classes = &queried;
    const auto start = std::chrono::steady_clock::now();
    const HRESULT status = CallProviderNow(call, objects);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    t_queried_classes = outer;
    // The request points at this function's locals and its caller's strings, so an observer must
    // copy what it wants to keep past the call.
    ProviderRequest request;
    request.ns = &ns;
    request.class_name = &class_name;
    request.operation = operation;
    request.status = status;
    request.seconds = took.count();
    request.queried_classes = &queried;
    observer->ProviderRequestDone(request);
    return status;
}

void NoteQueriedClass(const std::wstring& class_name) {
    if (t_queried_classes != nullptr) t_queried_classes->push_back(class_name);
}

// Providers ask the same meta_class query for every object path they form: the class it selects
// is remembered per thread with the text, while the repository stands still. The definition's
// object and the enumerator last handed out for it are handed out again once their clients have
// released them and left the object as it was made.
struct LastClassQuery {
    // The repository's generation when the answer was planned. Once the repository reports another
    // number, the record no longer applies.
    std::uint64_t generation = 0;
    std::wstring ns;
    std::uint64_t services = 0;  // the serial of the services last asked, whose namespace is ns
    std::wstring text;
    std::shared_ptr<const WqlQuery> parsed;
    // Null when the query named a class that does not exist; that empty answer is remembered too.
    std::shared_ptr<const ClassDef> def;
    bool where_holds = false;  // the class's name is spelt as the condition's literal
    // Neither a select list nor a condition left to evaluate: answered again without a plan.
    bool answerable = false;
    zr::com::ComPtr<CWbemObject> object;
    zr::com::ComPtr<ListEnumerator> enumerator;
};
thread_local LastClassQuery t_last_class_query;
// The constructor adds 1 to the number it draws, so serials begin at 1 and the 0 in a fresh
// LastClassQuery matches no Services object.
std::atomic<std::uint64_t> g_next_services_serial{0};

// "WQL" in any letter case.
bool IsWql(const BSTR language) {
    // SysStringLen gives 0 for a null BSTR, so the length test must stay ahead of the indexing.
    // Setting bit 0x20 lowers an ASCII letter: L'W' is 0x57 and becomes 0x77, which is L'w'.
    return SysStringLen(language) == 3 && (language[0] | 0x20) == L'w' && (language[1] | 0x20) == L'q' &&
           (language[2] | 0x20) == L'l';
}

}  // namespace

void SetRequestObserver(RequestObserver* observer) {
    g_observer.store(observer, std::memory_order_release);
}

std::string LastErrorMessage() {
    return t_last_error;
}
void SetLastErrorMessage(std::string message) {
    if (message.empty()) {
        t_last_error.clear();
    } else {
        t_last_error = std::move(message);
    }
}

// What one request produces: class definitions chosen up front, then the instances of a list of
// classes from their sources, each object passed through the query's condition and select list.
class Services::Request {
  public:
    // Which fields are set depends on the plan. A class enumeration fills class_objects alone, and
    // an association query fills association and services; ns, repository and ctx are set for
    // instance enumerations and WQL queries, the plans that can have classes to run.
    std::wstring ns;
    Repository* repository = nullptr;
    zr::com::ComPtr<IWbemContext> ctx;
    std::vector<zr::com::ComPtr<IWbemClassObject>> class_objects;
    std::vector<std::shared_ptr<const ClassDef>> classes;
    std::shared_ptr<const WqlQuery> query;  // null: every object as it is
    bool where_holds = false;               // the plan chose only objects that meet the condition
    std::wstring query_text;
    // ASSOCIATORS OF / REFERENCES OF, answered through the namespace's own services.
    std::shared_ptr<const AssociationQuery> association;
    zr::com::ComPtr<IWbemServices> services;

    // No provider is called: class definitions, the repository's own instances and the host's
    // built-in sources answer at once, with nothing that could block, so no producer thread is
    // worth starting and the answer is made on the calling thread.
    bool AnsweredByHost() const {
        // An association is worked out through the namespace's services, and that may reach
        // providers, so it does not count as answered here.
        if (association) return false;
        for (const auto& def : classes) {
            if (SourceOf(def) == Source::kProvider) return false;
        }
        return true;
    }

    // An association plan ends in its own branch. Otherwise the class definitions come first and
    // then the classes in plan order. The first class that fails ends the run, and what was added
    // before it stays in the queue.
    HRESULT Run(ResultQueue& out) const {
        if (association) {
            std::vector<zr::com::ComPtr<IWbemClassObject>> objects;
            const HRESULT hr = RunAssociationQuery(services.Get(), *association, &objects);
            if (FAILED(hr)) return hr;
            for (const auto& object : objects) out.Add(object.Get());
            return zr::com::WbemHr(WBEM_S_NO_ERROR);
        }
        for (const auto& object : class_objects) Add(out, object.Get());
        for (const auto& def : classes) {
            const HRESULT hr = RunClass(out, def);
            if (FAILED(hr)) return hr;
        }
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

  private:
    void Add(ResultQueue& out, IWbemClassObject* object) const {
        zr::com::ComPtr<IWbemClassObject> kept = Filter(object);
        if (kept) out.Add(kept.Get());
    }

    // Where a class's instances come from, besides the repository's own.
    enum class Source { kSmbios, kComputerSystem, kProvider, kRepository };
    // The order of the tests decides. A class served by a built-in source never goes to a
    // provider, even if it is dynamic and names one, and an abstract dynamic class is left to the
    // repository.
    Source SourceOf(const std::shared_ptr<const ClassDef>& def) const {
        if (IsSmbiosSourceClass(ns, def->name)) return Source::kSmbios;
        if (IsComputerSystemSourceClass(*repository, ns, def)) return Source::kComputerSystem;
        if (def->IsDynamic() && !def->provider_name.empty() && !def->IsAbstract()) return Source::kProvider;
        return Source::kRepository;
    }

    HRESULT RunClass(ResultQueue& out, const std::shared_ptr<const ClassDef>& def) const {
        const Source source = SourceOf(def);
        if (source == Source::kSmbios) {
            zr::com::ComPtr<IWbemClassObject> instance = SmbiosInstance(def);
            if (instance) Add(out, instance.Get());
        } else if (source == Source::kComputerSystem) {
            zr::com::ComPtr<IWbemClassObject> instance = ComputerSystemInstance(def);
            if (instance) Add(out, instance.Get());
        } else if (source == Source::kProvider) {
            zr::com::ComPtr<IWbemServices> provider;
            std::string error;
            HRESULT hr = ProviderCache::Instance().Get(*repository, ns, def->name, &provider, &error);
            if (FAILED(hr)) return Fail(hr, error);
            std::vector<zr::com::ComPtr<IWbemClassObject>> objects;
            // Starting out as a refusal sends a plan without a query straight to the enumeration
            // below, the same way as after a provider that turned the query down. Nothing is left
            // in objects from a refused query, because CallProviderNow fills the list on success
            // alone.
            hr = zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
            if (query) {
                zr::com::Bstr language(L"WQL");
                zr::com::Bstr text(query_text);
                hr = CallProvider(
                    ns, def->name, "query",
                    [&](IWbemObjectSink* sink) {
                        return provider->ExecQueryAsync(language.Get(), text.Get(), 0, ctx.Get(), sink);
                    },
                    &objects);
            }
            if (IsRefusal(hr)) {
                zr::com::Bstr class_name(def->name);
                hr = CallProvider(
                    ns, def->name, "enumerate",
                    [&](IWbemObjectSink* sink) {
                        return provider->CreateInstanceEnumAsync(class_name.Get(), 0, ctx.Get(), sink);
                    },
                    &objects);
            }
            if (FAILED(hr)) return hr;
            // The provider's objects pass through Filter as well, so the condition still holds
            // when the provider was merely asked to enumerate the class.
            for (const auto& object : objects) Add(out, object.Get());
        }
        // Reached for all four sources, so a class can yield instances from its provider and from
        // the repository in one answer.
        for (const auto& object : repository->StaticInstances(ns, def->name)) Add(out, object.Get());
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    // Returns null for an object that fails the condition. With a select list the result is a
    // clone, and the object passed in is left as it was. For a class with the key Id and the
    // properties Name and Size, SELECT Name keeps Id and Name and sets Size to null.
    zr::com::ComPtr<IWbemClassObject> Filter(IWbemClassObject* object) const {
        if (!query) return zr::com::ComPtr<IWbemClassObject>(object);
        if (query->where && !where_holds && !EvaluateWql(*query->where, ObjectLookup(object))) return nullptr;
        if (query->properties.empty()) return zr::com::ComPtr<IWbemClassObject>(object);
        CWbemObject* host_object = CWbemObject::FromInterface(object);
        zr::com::ComPtr<IWbemClassObject> copy;
        // An object that is not the host's own, or that cannot be cloned, is passed on whole
        // instead of being dropped.
        if (host_object == nullptr || FAILED(object->Clone(copy.Put()))) {
            return zr::com::ComPtr<IWbemClassObject>(object);
        }
        for (const PropertyDef& property : host_object->Class().properties) {
            // Keys keep their values whether selected or not, since an instance's path is formed
            // from them.
            if (property.key) continue;
            bool selected = false;
            for (const std::wstring& name : query->properties)
                selected = selected || NamesEqual(name, property.name);
            if (selected) continue;
            zr::com::Variant null_value;
            null_value->vt = VT_NULL;
            (void)copy->Put(property.name.c_str(), 0, null_value.Ptr(), 0);
        }
        return copy;
    }
};

zr::com::ComPtr<IWbemServices> Services::Create(const std::wstring& ns, Repository* repository) {
    Repository* repo = repository ? repository : &Repository::Instance();
    std::wstring name;
    // A known namespace takes the repository's spelling; an unknown one is not refused here but
    // keeps the caller's.
    if (!repo->CanonicalNamespace(ns, &name)) name = ns;
    return CreateForCanonical(std::move(name), repo);
}

// The name is stored without a lookup, so it must already have the repository's spelling.
// PlanQuery and AnswerRepeatedClassQuery compare namespaces exactly, letter case included.
zr::com::ComPtr<IWbemServices> Services::CreateForCanonical(std::wstring ns, Repository* repository) {
    Repository* repo = repository ? repository : &Repository::Instance();
    return zr::com::ComPtr<IWbemServices>::Adopt(new Services(std::move(ns), repo));
}

Services::Services(std::wstring ns, Repository* repository)
    : ns_(std::move(ns)), repository_(repository), serial_(g_next_services_serial.fetch_add(1) + 1) {}

// This call and the two after it are refused without touching their out parameters, so a caller
// has to go by the returned status.
HRESULT Services::OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**, IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT Services::CancelAsyncCall(IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT Services::QueryObjectSink(LONG, IWbemObjectSink**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}

// Checks the path from the outside in: syntax, computer, namespace, class, then instance. The out
// pointer is set at the very end, so a failure leaves it untouched.
HRESULT Services::GetObject(const BSTR path, LONG, IWbemContext* ctx, IWbemClassObject** object,
                            IWbemCallResult** result) {
    if (result) *result = nullptr;
    if (object == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    SetLastErrorMessage({});
    const std::wstring text = FromBstr(path);
    ObjectPath parsed;
    std::wstring why;
    if (text.empty() || !ParseObjectPath(text, &parsed, &why) || parsed.IsNamespaceOnly()) {
        return Fail(zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH),
                    "not an object path: " + Utf8(text) + (why.empty() ? "" : " (" + Utf8(why) + ")"));
    }
    if (!IsLocalServer(parsed.server))
        return Fail(zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH), RemoteServerMessage(parsed));
    // No namespace in the path means this one. For another, a Services object made for it parses
    // the same full path again. HasNamespace has to be asked first, because Create also accepts a
    // name that the repository does not know.
    if (!parsed.ns.empty() && !NamesEqual(parsed.ns, ns_)) {
        if (!repository_->HasNamespace(parsed.ns)) {
            return Fail(zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE), "no namespace " + Utf8(parsed.ns));
        }
        return Services::Create(parsed.ns, repository_)->GetObject(path, 0, ctx, object, nullptr);
    }
    std::shared_ptr<const ClassDef> def = repository_->FindClass(ns_, parsed.class_name);
    if (!def)
        return Fail(zr::com::WbemHr(WBEM_E_NOT_FOUND),
                    "no class " + Utf8(parsed.class_name) + " in " + Utf8(ns_));
    zr::com::ComPtr<IWbemClassObject> found;
    // A path without keys is answered from the definition, and no provider is asked.
    if (parsed.IsClass()) {
        found = CWbemObject::NewClassObject(def, ServerName());
    } else {
        const HRESULT hr = GetInstance(text, parsed, ctx, &found);
        if (FAILED(hr)) return hr;
    }
    *object = found.Detach();
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Runs after GetObject has found the class. A built-in source or the provider is tried first, then
// the repository's own instances of the class and of its derived classes.
HRESULT Services::GetInstance(const std::wstring& text, const ObjectPath& path, IWbemContext* ctx,
                              zr::com::ComPtr<IWbemClassObject>* object) {
    std::shared_ptr<const ClassDef> def = repository_->FindClass(ns_, path.class_name);
    // Compares paths, not objects: the candidate's relative path is parsed and its class name is
    // replaced by the one asked for. When Base.Id=1 is wanted, an instance whose path is
    // Derived.Id=1 is compared as Base.Id=1. A candidate that is not the host's own object, or
    // whose path does not parse, does not match.
    auto matches = [&](IWbemClassObject* candidate) {
        CWbemObject* host_object = CWbemObject::FromInterface(candidate);
        ObjectPath own;
        std::wstring why;
        if (host_object == nullptr || !ParseObjectPath(host_object->RelativePath(), &own, &why)) return false;
        // An instance of a subclass answers to the path of its superclass as well.
        own.class_name = path.class_name;
        return PathsEqualForLookup(own, path);
    };
    if (IsSmbiosSourceClass(ns_, def->name) || IsComputerSystemSourceClass(*repository_, ns_, def)) {
        zr::com::ComPtr<IWbemClassObject> instance =
            IsSmbiosSourceClass(ns_, def->name) ? SmbiosInstance(def) : ComputerSystemInstance(def);
        if (instance && matches(instance.Get())) {
            *object = std::move(instance);
            return zr::com::WbemHr(WBEM_S_NO_ERROR);
        }
    } else if (def->IsDynamic() && !def->provider_name.empty()) {
        zr::com::ComPtr<IWbemServices> provider;
        std::string error;
        HRESULT hr = ProviderCache::Instance().Get(*repository_, ns_, def->name, &provider, &error);
        if (FAILED(hr)) return Fail(hr, error);
        zr::com::Bstr path_text(text);
        std::vector<zr::com::ComPtr<IWbemClassObject>> objects;
        hr = CallProvider(
            ns_, def->name, "get",
            [&](IWbemObjectSink* sink) { return provider->GetObjectAsync(path_text.Get(), 0, ctx, sink); },
            &objects);
        // A failure reported by the provider ends the lookup, "not found" included. Success
        // without an object goes on to the static instances.
        if (FAILED(hr)) return hr;
        if (!objects.empty()) {
            *object = objects.front();
            return zr::com::WbemHr(WBEM_S_NO_ERROR);
        }
    }
    // The class itself comes first, so its own instance wins over one of a derived class with the
    // same keys.
    std::vector<std::shared_ptr<const ClassDef>> classes{def};
    for (auto& derived : repository_->DerivedClasses(ns_, def->name)) classes.push_back(derived);
    for (const auto& candidate_class : classes) {
        for (auto& instance : repository_->StaticInstances(ns_, candidate_class->name)) {
            if (matches(instance.Get())) {
                *object = std::move(instance);
                return zr::com::WbemHr(WBEM_S_NO_ERROR);
            }
        }
    }
    return Fail(zr::com::WbemHr(WBEM_E_NOT_FOUND), "no instance " + Utf8(text));
}

// Does the work on the calling thread. Once the sink is known to be there the return value is
// success even if the lookup failed; the outcome is the status given to SetStatus, which comes
// after the object. The sink must take its own reference to an object it keeps, since this one
// ends with the call.
HRESULT Services::GetObjectAsync(const BSTR path, LONG flags, IWbemContext* ctx, IWbemObjectSink* sink) {
    if (sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    zr::com::ComPtr<IWbemClassObject> object;
    const HRESULT hr = GetObject(path, flags, ctx, object.Put(), nullptr);
    if (SUCCEEDED(hr)) {
        IWbemClassObject* raw = object.Get();
        sink->Indicate(1, &raw);
    }
    sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Class definitions cannot be changed through this interface. The async forms of these calls
// return the refusal directly and do not call the sink.
HRESULT Services::PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT Services::PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT Services::DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT Services::DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}

// Shallow keeps the root classes when no superclass is given and the direct children when one is.
// Take A, B derived from A, and C derived from B: shallow with no superclass gives A, shallow
// below A gives B, and without the flag the classes below A are B and C.
HRESULT Services::PlanClassEnum(const BSTR superclass, LONG flags, std::shared_ptr<Request>* request) {
    const std::wstring parent = FromBstr(superclass);
    const bool shallow = (flags & WBEM_FLAG_SHALLOW) != 0;
    std::vector<std::shared_ptr<const ClassDef>> defs;
    if (parent.empty()) {
        for (auto& def : repository_->Classes(ns_)) {
            if (!shallow || def->superclass.empty()) defs.push_back(def);
        }
    } else {
        if (!repository_->FindClass(ns_, parent)) {
            return Fail(zr::com::WbemHr(WBEM_E_INVALID_CLASS),
                        "no class " + Utf8(parent) + " in " + Utf8(ns_));
        }
        for (auto& def : repository_->DerivedClasses(ns_, parent)) {
            if (!shallow || NamesEqual(def->superclass, parent)) defs.push_back(def);
        }
    }
    auto plan = std::make_shared<Request>();
    for (auto& def : defs) plan->class_objects.push_back(CWbemObject::NewClassObject(def, ServerName()));
    *request = std::move(plan);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT Services::CreateClassEnum(const BSTR superclass, LONG flags, IWbemContext*,
                                  IEnumWbemClassObject** e) {
    if (e == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    SetLastErrorMessage({});
    std::shared_ptr<Request> request;
    const HRESULT hr = PlanClassEnum(superclass, flags, &request);
    if (FAILED(hr)) return hr;
    return Deliver(std::move(request), flags, e);
}

HRESULT Services::CreateClassEnumAsync(const BSTR superclass, LONG flags, IWbemContext*,
                                       IWbemObjectSink* sink) {
    if (sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    std::shared_ptr<Request> request;
    const HRESULT hr = PlanClassEnum(superclass, flags, &request);
    // A failed plan is the return value and the sink hears nothing. Once the plan stands, the
    // outcome goes to the sink instead. The instance and query forms split their errors the same
    // way.
    if (FAILED(hr)) return hr;
    return DeliverToSink(request, sink);
}

// Common path of put and delete. A class that is not dynamic or names no provider is refused, so
// the repository's own instances cannot be changed this way. CallProvider waits for completion,
// which lets the synchronous callers return the provider's final status; no object list is passed,
// as the status is the whole result.
HRESULT Services::ForwardToProvider(const std::wstring& class_name, IWbemContext*, const char* operation,
                                    const std::function<HRESULT(IWbemServices*, IWbemObjectSink*)>& call) {
    std::shared_ptr<const ClassDef> def = repository_->FindClass(ns_, class_name);
    if (!def)
        return Fail(zr::com::WbemHr(WBEM_E_INVALID_CLASS),
                    "no class " + Utf8(class_name) + " in " + Utf8(ns_));
    if (!def->IsDynamic() || def->provider_name.empty()) return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    zr::com::ComPtr<IWbemServices> provider;
    std::string error;
    const HRESULT hr = ProviderCache::Instance().Get(*repository_, ns_, def->name, &provider, &error);
    if (FAILED(hr)) return Fail(hr, error);
    return CallProvider(
        ns_, def->name, operation, [&](IWbemObjectSink* sink) { return call(provider.Get(), sink); },
        nullptr);
}

HRESULT Services::PutInstance(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                              IWbemCallResult** result) {
    if (result) *result = nullptr;
    if (inst == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    zr::com::Variant class_name;
    // The instance itself says which class, and so which provider, it belongs to. Without a string
    // there, nobody can be asked.
    if (FAILED(inst->Get(L"__CLASS", 0, class_name.Ptr(), nullptr, nullptr)) || class_name->vt != VT_BSTR) {
        return zr::com::WbemHr(WBEM_E_INVALID_OBJECT);
    }
    return ForwardToProvider(FromBstr(class_name->bstrVal), ctx, "put",
                             [&](IWbemServices* provider, IWbemObjectSink* sink) {
                                 return provider->PutInstanceAsync(inst, flags, ctx, sink);
                             });
}

HRESULT Services::PutInstanceAsync(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                                   IWbemObjectSink* sink) {
    if (sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    // The synchronous form has already waited for the provider, so the sink gets the final status
    // before this call returns.
    const HRESULT hr = PutInstance(inst, flags, ctx, nullptr);
    sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT Services::DeleteInstance(const BSTR path, LONG flags, IWbemContext* ctx, IWbemCallResult** result) {
    if (result) *result = nullptr;
    ObjectPath parsed;
    std::wstring why;
    // A path that names a class or a namespace is refused, as a delete needs one instance. The
    // provider is later handed the client's path text unchanged.
    if (!ParseObjectPath(FromBstr(path), &parsed, &why) || !parsed.IsInstance())
        return zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH);
    if (!IsLocalServer(parsed.server))
        return Fail(zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH), RemoteServerMessage(parsed));
    return ForwardToProvider(parsed.class_name, ctx, "delete",
                             [&](IWbemServices* provider, IWbemObjectSink* sink) {
                                 return provider->DeleteInstanceAsync(path, flags, ctx, sink);
                             });
}

HRESULT Services::DeleteInstanceAsync(const BSTR path, LONG flags, IWbemContext* ctx, IWbemObjectSink* sink) {
    if (sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    const HRESULT hr = DeleteInstance(path, flags, ctx, nullptr);
    sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT Services::PlanInstanceEnum(const BSTR cls, LONG flags, IWbemContext* ctx,
                                   std::shared_ptr<Request>* request) {
    const std::wstring name = FromBstr(cls);
    std::shared_ptr<const ClassDef> def = repository_->FindClass(ns_, name);
    if (!def)
        return Fail(zr::com::WbemHr(WBEM_E_INVALID_CLASS), "no class " + Utf8(name) + " in " + Utf8(ns_));
    auto plan = std::make_shared<Request>();
    plan->ns = ns_;
    plan->repository = repository_;
    // The plan may run on a producer thread after this call has returned, so it holds its own
    // reference to the context.
    plan->ctx = zr::com::ComPtr<IWbemContext>(ctx);
    plan->classes.push_back(def);
    // Without the shallow flag the derived classes follow the class itself, each run with its own
    // source. No query is set, so Filter lets their objects through whole.
    if ((flags & WBEM_FLAG_SHALLOW) == 0) {
        for (auto& derived : repository_->DerivedClasses(ns_, def->name)) plan->classes.push_back(derived);
    }
    *request = std::move(plan);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT Services::CreateInstanceEnum(const BSTR cls, LONG flags, IWbemContext* ctx,
                                     IEnumWbemClassObject** e) {
    if (e == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    SetLastErrorMessage({});
    std::shared_ptr<Request> request;
    const HRESULT hr = PlanInstanceEnum(cls, flags, ctx, &request);
    if (FAILED(hr)) return hr;
    return Deliver(std::move(request), flags, e);
}

HRESULT Services::CreateInstanceEnumAsync(const BSTR cls, LONG flags, IWbemContext* ctx,
                                          IWbemObjectSink* sink) {
    if (sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    std::shared_ptr<Request> request;
    const HRESULT hr = PlanInstanceEnum(cls, flags, ctx, &request);
    if (FAILED(hr)) return hr;
    return DeliverToSink(request, sink);
}

// There are four ways through: a repeat of the thread's last remembered query, an association
// query, a query for class definitions and a query for instances. The caller's request is set on
// success alone.
HRESULT Services::PlanQuery(const BSTR language, const BSTR query, IWbemContext* ctx,
                            std::shared_ptr<Request>* request) {
    if (!IsWql(language)) {
        return Fail(zr::com::WbemHr(WBEM_E_INVALID_QUERY_TYPE), "the query language is not WQL");
    }
    const std::wstring text = FromBstr(query);
    LastClassQuery& last = t_last_class_query;
    const auto new_plan = [&] {
        auto plan = std::make_shared<Request>();
        plan->ns = ns_;
        plan->repository = repository_;
        plan->ctx = zr::com::ComPtr<IWbemContext>(ctx);
        plan->query_text = text;
        return plan;
    };
    // Read before any class is looked up. If the repository changes during planning, the record is
    // filed under the older number, and the next query plans afresh instead of trusting it.
    const std::uint64_t generation = repository_->Generation();
    // Same text, namespace and generation, so parsing and lookup are skipped. Without a remembered
    // definition the plan stays empty and so does the answer. The class object is made anew here;
    // reusing it is left to AnswerRepeatedClassQuery.
    if (last.generation == generation && last.text == text && last.ns == ns_) {
        auto plan = new_plan();
        if (last.def) {
            plan->class_objects.push_back(CWbemObject::NewClassObject(last.def, ServerName()));
            plan->where_holds = last.where_holds;
        }
        plan->query = last.parsed;
        *request = std::move(plan);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    std::string message;
    if (IsAssociationQuery(text)) {
        auto association = std::make_shared<AssociationQuery>();
        if (FAILED(ParseAssociationQuery(text, association.get(), &message))) {
            return Fail(zr::com::WbemHr(WBEM_E_INVALID_QUERY), message);
        }
        auto plan = std::make_shared<Request>();
        // The plan gets no query, so Filter plays no part: RunAssociationQuery receives the whole
        // parsed statement and its objects go out as they come.
        plan->association = std::move(association);
        plan->services = Services::Create(ns_, repository_);
        *request = std::move(plan);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    std::shared_ptr<const WqlQuery> parsed = ParseWqlCached(text, &message);
    if (!parsed) return Fail(zr::com::WbemHr(WBEM_E_INVALID_QUERY), message);
    auto plan = new_plan();
    if (parsed->meta_class) {
        // WHERE __CLASS = "name" alone can select that one definition only, so the others are
        // neither built nor filtered; providers ask this for every object path they form.
        const WqlCondition* where = parsed->where.get();
        if (where != nullptr && where->kind == WqlCondition::Kind::kCompare &&
            where->op == WqlOperator::kEqual && where->literal.kind == WqlValue::Kind::kString &&
            zr::platform::EqualsIgnoreCase(where->property, L"__CLASS")) {
            auto def = repository_->FindClass(ns_, where->literal.text);
            if (def) {
                plan->class_objects.push_back(CWbemObject::NewClassObject(def, ServerName()));
                // Spelt as the class is: the condition is met without evaluating it.
                plan->where_holds = def->name == where->literal.text;
            }
            // Worked out before def is moved into the record. For a class named Foo, the literal
            // "Foo" makes the query answerable. Another spelling that still finds the class leaves
            // where_holds false, and the condition is evaluated in Filter. A class that does not
            // exist is answerable as well, with an empty result.
            const bool answerable = parsed->properties.empty() && (!def || plan->where_holds);
            // Replaces the whole record, and with it the object and enumerator of the query
            // before. The two nulls make AnswerRepeatedClassQuery create new ones when this text
            // comes again.
            last = LastClassQuery{generation,        ns_,        serial_, text,   parsed, std::move(def),
                                  plan->where_holds, answerable, nullptr, nullptr};
        } else {
            // Any other condition, or none, may fit several definitions, so all of them become
            // candidates and Filter picks during the run.
            for (auto& def : repository_->Classes(ns_, true)) {
                plan->class_objects.push_back(CWbemObject::NewClassObject(def, ServerName()));
            }
        }
    } else {
        std::shared_ptr<const ClassDef> def = repository_->FindClass(ns_, parsed->class_name);
        if (!def) {
            return Fail(zr::com::WbemHr(WBEM_E_INVALID_CLASS),
                        "no class " + Utf8(parsed->class_name) + " in " + Utf8(ns_));
        }
        // Every property named must exist in the class (system properties included).
        zr::com::ComPtr<IWbemClassObject> class_object = CWbemObject::NewClassObject(def, ServerName());
        // An object of the class is enough to test the names, so a misspelt property is reported
        // before any provider is called. The values looked up are thrown away.
        const WqlPropertyLookup lookup = ObjectLookup(class_object.Get());
        for (const std::wstring& name : parsed->ReferencedProperties()) {
            WqlValue ignored;
            if (!lookup(name, &ignored)) {
                return Fail(zr::com::WbemHr(WBEM_E_INVALID_QUERY),
                            "class " + Utf8(def->name) + " has no property " + Utf8(name));
            }
        }
        // Noted after the checks, so a refused query is not counted. The class named in the query
        // is recorded, its derived classes are not.
        NoteQueriedClass(def->name);
        plan->classes.push_back(def);
        for (auto& derived : repository_->DerivedClasses(ns_, def->name)) plan->classes.push_back(derived);
    }
    plan->query = std::move(parsed);
    *request = std::move(plan);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// The short way for ExecQuery: answers from the thread's record with no plan, parse or queue. On
// false the out pointer has not been touched and ExecQuery plans as usual. The query text is
// compared in place, without copying the BSTR.
bool Services::AnswerRepeatedClassQuery(const BSTR language, const BSTR query, IEnumWbemClassObject** e) {
    LastClassQuery& last = t_last_class_query;
    // A select list or a condition to evaluate: the general plan does that.
    if (!last.answerable || query == nullptr || last.generation != repository_->Generation() ||
        std::wstring_view(query, SysStringLen(query)) != last.text || !IsWql(language)) {
        return false;
    }
    // The namespace strings are compared when a different Services object asks, and its serial is
    // then remembered, so its next call compares two numbers. A serial is not handed out again, as
    // the address of a freed object could be.
    if (last.services != serial_) {
        if (last.ns != ns_) return false;
        last.services = serial_;
    }
    // The enumerator first: while it lasts it holds the object it handed out.
    if (last.enumerator && last.enumerator->IsSoleReference()) {
        // Both released by every client, the object unchanged: the enumerator starts over.
        if (last.def && last.object && last.enumerator->HoldsOnly(last.object.Get()) &&
            last.object->HasReferences(2) && last.object->IsPristine()) {
            // The two references to the object are this record's and the enumerator's, so no
            // client holds it any more and starting over disturbs nobody.
            last.enumerator->Rewind();
            // The client gets a reference of its own beside the record's. Without it the client's
            // Release would free the enumerator that the record still points to.
            last.enumerator->AddRef();
            *e = last.enumerator.Get();
            return true;
        }
        // Drops the enumerator's reference to the object. Without this the sole-reference test
        // below would fail even for an object that every client has released.
        last.enumerator->Clear();
    } else {
        // A client still holds the last enumerator, or there is none yet. Its position belongs to
        // that client, so the record takes a new one and leaves the old to the client's reference.
        last.enumerator = ListEnumerator::Create({});
    }
    if (last.def) {
        // An object that a client still holds or has changed is replaced, not reset, so the
        // client's copy stays as it is. Without a definition this block is skipped and the
        // enumerator stays empty.
        if (!last.object || !last.object->IsSoleReference() || !last.object->IsPristine()) {
            last.object = zr::com::ComPtr<CWbemObject>::Adopt(new CWbemObject(last.def, ServerName(), false));
        }
        last.enumerator->Refill(last.object.Get());
    }
    last.enumerator->AddRef();
    *e = last.enumerator.Get();
    return true;
}

HRESULT Services::ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                            IEnumWbemClassObject** e) {
    if (e == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    t_last_error.clear();
    // Flags and context play no part here: the answer is at hand and no provider is called, so
    // there is nothing to return early from.
    if (AnswerRepeatedClassQuery(language, query, e)) return zr::com::WbemHr(WBEM_S_NO_ERROR);
    std::shared_ptr<Request> request;
    const HRESULT hr = PlanQuery(language, query, ctx, &request);
    if (FAILED(hr)) return hr;
    return Deliver(std::move(request), flags, e);
}

HRESULT Services::ExecQueryAsync(const BSTR language, const BSTR query, LONG, IWbemContext* ctx,
                                 IWbemObjectSink* sink) {
    if (sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    std::shared_ptr<Request> request;
    const HRESULT hr = PlanQuery(language, query, ctx, &request);
    if (FAILED(hr)) return hr;
    return DeliverToSink(request, sink);
}

// With WBEM_FLAG_RETURN_IMMEDIATELY and a plan that may reach a provider, the run moves to a
// producer thread; success then means that it was started, not how it ended. Otherwise the run
// finishes here, and its failure is the return value with no enumerator handed out.
HRESULT Services::Deliver(std::shared_ptr<Request> request, LONG flags, IEnumWbemClassObject** e) {
    auto queue = std::make_shared<ResultQueue>();
    if ((flags & WBEM_FLAG_RETURN_IMMEDIATELY) != 0 && !request->AnsweredByHost()) {
        // The plan moves into the thread's function, so it must not be used below this point in
        // the branch. The queue is shared by the producer and the enumerator.
        auto producer = std::make_shared<ProducerThread>(
            queue, [request = std::move(request)](ResultQueue& out) { return request->Run(out); });
        *e = Enumerator::Create(queue, std::move(producer)).Detach();
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    const HRESULT hr = request->Run(*queue);
    if (FAILED(hr)) return hr;
    *e = ListEnumerator::Create(queue->Objects()).Detach();
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// The async forms answer on the calling thread: the objects in one Indicate, then the status.
HRESULT Services::DeliverToSink(const std::shared_ptr<Request>& request, IWbemObjectSink* sink) {
    // A local queue is enough, since the run has ended before the objects are read.
    ResultQueue queue;
    const HRESULT hr = request->Run(queue);
    if (SUCCEEDED(hr)) {
        std::vector<zr::com::ComPtr<IWbemClassObject>> objects = queue.Objects();
        // Borrowed pointers: objects must stay alive until Indicate returns, and the sink adds a
        // reference to whatever it keeps.
        std::vector<IWbemClassObject*> raw;
        for (auto& object : objects) raw.push_back(object.Get());
        // An empty answer sends no Indicate, just the status. After a failed run the objects
        // already gathered are withheld in the same way.
        if (!raw.empty()) sink->Indicate(static_cast<LONG>(raw.size()), raw.data());
    }
    sink->SetStatus(WBEM_STATUS_COMPLETE, hr, nullptr, nullptr);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Event queries and method calls are refused at once. Neither the out parameters nor the sinks are
// touched, so an async caller must not wait for a SetStatus after this status.
HRESULT Services::ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT Services::ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT Services::ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                             IWbemClassObject**, IWbemCallResult**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT Services::ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                  IWbemObjectSink*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}

}  // namespace zr::host
