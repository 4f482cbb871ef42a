/*
 * Serves intrinsic CIM-XML operations by calling WMI interfaces and writing the answers as XML.
 * Execute opens the response, finds the operation in kMethods, takes a cached connection from
 * Connect and runs the function with a Context, which reads parameters, looks up classes and
 * writes objects. Operations read their parameters before they open IRETURNVALUE. Failures travel
 * as a thrown OperationError to Execute, which replaces the unsent content with an ERROR or
 * returns the error to its caller. A mutex guards the map of connections.
 */
#include "host/cimxml/cim_operations.h"

#include <cwctype>
#include <functional>
#include <new>
#include <optional>

#include "com/activation.h"
#include "com/bstr.h"
#include "host/cimxml/cim_xml_writer.h"
#include "host/cimxml/object_list.h"
#include "host/repository/class_object.h"
#include "host/repository/repository.h"
#include "host/services/associations.h"
#include "host/services/services.h"
#include "platform/text.h"

namespace zr::cimxml {
namespace {

using zr::com::Bstr;
using zr::com::ComPtr;
using zr::host::ObjectPath;

// Thrown by parameter readers and operations; becomes the response's ERROR.
struct OperationError {
    CimError error;
};

// Leaves by exception, so readers that return a value, such as Bool, can end with it and need no
// return afterwards.
[[noreturn]] void Fail(int code, std::string description) {
    throw OperationError{CimError{code, std::move(description)}};
}

// The host's last error message, when there is one, takes the place of the caller's text; what is
// used only when that message is empty.
void Check(HRESULT hr, const std::string& what) {
    if (SUCCEEDED(hr)) return;
    std::string reason = zr::host::LastErrorMessage();
    throw OperationError{CimErrorFromStatus(hr, reason.empty() ? what : reason)};
}

std::string Narrow(const std::wstring& text) {
    return zr::platform::WideToUtf8(text);
}

// Lives only for one run of an operation. It holds the request and the writer by reference and the
// services as a plain pointer, so all three must outlive it; Execute keeps the owning ComPtr in
// its own scope for that time.
struct Context {
    const CimRequest& request;
    IWbemServices* services;
    std::wstring ns;  // as the repository spells it
    XmlOut& out;

    // An absent or NULL parameter yields the fallback, but a wrong kind or another word is an
    // error, so a misspelt flag is not taken for the default.
    bool Bool(const wchar_t* name, bool fallback) const {
        const CimParam* p = request.Find(name);
        if (p == nullptr || p->kind == CimParam::Kind::kNull) return fallback;
        if (p->kind != CimParam::Kind::kValue)
            Fail(CIM_ERR_INVALID_PARAMETER, Narrow(name) + " is not a boolean");
        if (zr::host::NamesEqual(p->text, L"TRUE")) return true;
        if (zr::host::NamesEqual(p->text, L"FALSE")) return false;
        Fail(CIM_ERR_INVALID_PARAMETER, Narrow(name) + " is not a boolean");
    }
    // A class name given as CLASSNAME (or a plain VALUE); empty when absent or null.
    std::wstring ClassName(const wchar_t* name, bool required) const {
        const CimParam* p = request.Find(name);
        if (p == nullptr || p->kind == CimParam::Kind::kNull) {
            if (required) Fail(CIM_ERR_INVALID_PARAMETER, Narrow(name) + " is missing");
            return {};
        }
        if (p->kind != CimParam::Kind::kClassName && p->kind != CimParam::Kind::kValue) {
            Fail(CIM_ERR_INVALID_PARAMETER, Narrow(name) + " is not a class name");
        }
        return p->text;
    }
    std::wstring Text(const wchar_t* name) const {
        const CimParam* p = request.Find(name);
        if (p == nullptr || p->kind == CimParam::Kind::kNull) return {};
        if (p->kind != CimParam::Kind::kValue)
            Fail(CIM_ERR_INVALID_PARAMETER, Narrow(name) + " is not a string");
        return p->text;
    }
    // No value and an empty array are kept apart: nullopt means that no list was given, an empty
    // vector that a list without names was. A lone VALUE counts as a list of one.
    std::optional<std::vector<std::wstring>> PropertyList() const {
        const CimParam* p = request.Find(L"PropertyList");
        if (p == nullptr || p->kind == CimParam::Kind::kNull) return std::nullopt;
        if (p->kind == CimParam::Kind::kValueArray) return p->array;
        if (p->kind == CimParam::Kind::kValue) return std::vector<std::wstring>{p->text};
        Fail(CIM_ERR_INVALID_PARAMETER, "PropertyList is not an array of names");
    }
    // A missing name is an error here, unlike in Bool or Text. The result refers into the request
    // and must not outlive it.
    const ObjectPath& InstanceName(const wchar_t* name) const {
        const CimParam* p = request.Find(name);
        if (p == nullptr || p->kind != CimParam::Kind::kInstanceName) {
            Fail(CIM_ERR_INVALID_PARAMETER, Narrow(name) + " is not an instance name");
        }
        return p->path;
    }

    // The class definition; CIM_ERR_INVALID_CLASS when the namespace has no such class.
    std::shared_ptr<const zr::host::ClassDef> ClassDef(const std::wstring& name) const {
        ComPtr<IWbemClassObject> object;
        const HRESULT hr = services->GetObject(Bstr(name).Get(), 0, nullptr, object.Put(), nullptr);
        if (hr == zr::com::WbemHr(WBEM_E_NOT_FOUND) || hr == zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH) ||
            hr == zr::com::WbemHr(WBEM_E_INVALID_CLASS)) {
            Fail(CIM_ERR_INVALID_CLASS, "no class " + Narrow(name) + " in " + Narrow(ns));
        }
        Check(hr, "cannot get class " + Narrow(name));
        zr::host::CWbemObject* host_object = zr::host::CWbemObject::FromInterface(object.Get());
        if (host_object == nullptr) Fail(CIM_ERR_FAILED, "class object of another host");
        // Shared ownership lets the definition live on after the COM object is released at the end
        // of this function.
        return host_object->ClassPtr();
    }

    // Opens IRETURNVALUE; the caller closes it.
    void Return() const { out.Open("IRETURNVALUE"); }

    // Writes every instance into an IRETURNVALUE as the enumeration delivers it.
    void StreamInstances(const std::wstring& class_name, bool deep,
                         const std::function<void(IWbemClassObject*)>& each) const {
        ComPtr<IEnumWbemClassObject> e;
        HRESULT hr = services->CreateInstanceEnum(
            Bstr(class_name).Get(), deep ? WBEM_FLAG_DEEP : WBEM_FLAG_SHALLOW, nullptr, e.Put());
        Check(hr, "cannot enumerate " + Narrow(class_name));
        Return();
        // A failure here comes after IRETURNVALUE was opened and perhaps after instances were
        // written. The exception skips Close, so Execute has to rewind the output or report the
        // error.
        Check(ForEachObject(e.Get(), each), "cannot enumerate " + Narrow(class_name));
        out.Close();
    }

    // The default for LocalOnly differs by caller: true for EnumerateInstances and GetInstance,
    // false for the association operations.
    ElementFilter InstanceFilter(bool local_only_default) const {
        ElementFilter filter;
        filter.local_only = Bool(L"LocalOnly", local_only_default);
        filter.include_qualifiers = Bool(L"IncludeQualifiers", false);
        filter.include_class_origin = Bool(L"IncludeClassOrigin", false);
        filter.property_list = PropertyList();
        return filter;
    }

    void WriteObjectWithPath(IWbemClassObject* object, const ElementFilter& filter) const {
        ObjectPath path;
        // The path is fetched before anything is opened, so an object without one leaves no empty
        // element behind.
        if (!ObjectPathOf(object, &path)) return;
        out.Open("VALUE.OBJECTWITHPATH");
        WriteInstancePath(out, path, ns);
        WriteInstance(out, object, filter);
        out.Close();
    }

    void WriteObjectPath(IWbemClassObject* object) const {
        ObjectPath path;
        if (!ObjectPathOf(object, &path)) return;
        out.Open("OBJECTPATH");
        WriteInstancePath(out, path, ns);
        out.Close();
    }
};

void EnumerateInstances(const Context& c) {
    const std::wstring class_name = c.ClassName(L"ClassName", true);
    const auto def = c.ClassDef(class_name);
    ElementFilter filter = c.InstanceFilter(true);
    // DeepInheritance does not choose the instances, since the enumeration is deep either way;
    // false only ties the output to the named class's definition. within is a plain pointer, which
    // def keeps valid until the function ends.
    if (!c.Bool(L"DeepInheritance", true)) filter.within = def.get();
    InstanceWriter writer(filter);
    c.StreamInstances(class_name, true, [&](IWbemClassObject* object) {
        ObjectPath path;
        if (!InstanceNameOf(object, &path)) return;
        c.out.Open("VALUE.NAMEDINSTANCE");
        writer.WriteName(c.out, path, c.ns);
        writer.Write(c.out, object);
        c.out.Close();
    });
}

void EnumerateInstanceNames(const Context& c) {
    const std::wstring class_name = c.ClassName(L"ClassName", true);
    // Called for its check alone: an unknown class fails before any output is opened.
    c.ClassDef(class_name);
    InstanceWriter writer{ElementFilter{}};
    c.StreamInstances(class_name, true, [&](IWbemClassObject* object) {
        ObjectPath path;
        if (InstanceNameOf(object, &path)) writer.WriteName(c.out, path, c.ns);
    });
}

ComPtr<IWbemClassObject> GetInstanceObject(const Context& c, const ObjectPath& name) {
    // Looking up the class first makes a bad class name CIM_ERR_INVALID_CLASS rather than a
    // failure to find the instance.
    c.ClassDef(name.class_name);
    ComPtr<IWbemClassObject> object;
    const std::wstring text = zr::host::FormatRelativePath(name.class_name, name.keys, name.singleton);
    Check(c.services->GetObject(Bstr(text).Get(), 0, nullptr, object.Put(), nullptr),
          "no instance " + Narrow(text));
    return object;
}

void GetInstance(const Context& c) {
    const ComPtr<IWbemClassObject> object = GetInstanceObject(c, c.InstanceName(L"InstanceName"));
    const ElementFilter filter = c.InstanceFilter(true);
    c.Return();
    (void)WriteInstance(c.out, object.Get(), filter);
    c.out.Close();
}

// The object an association operation starts from; class-level calls are not served.
const ObjectPath& AssociationSource(const Context& c) {
    const CimParam* p = c.request.Find(L"ObjectName");
    // Tested before InstanceName, which would call a class name an invalid parameter instead of an
    // unsupported operation.
    if (p != nullptr && p->kind == CimParam::Kind::kClassName) {
        Fail(CIM_ERR_NOT_SUPPORTED, "association operations on a class are not supported");
    }
    const ObjectPath& name = c.InstanceName(L"ObjectName");
    c.ClassDef(name.class_name);
    return name;
}

zr::host::AssociationFilter Filter(const Context& c, bool associators) {
    zr::host::AssociationFilter filter;
    if (associators) filter.assoc_class = c.ClassName(L"AssocClass", false);
    filter.result_class = c.ClassName(L"ResultClass", false);
    filter.role = c.Text(L"Role");
    if (associators) filter.result_role = c.Text(L"ResultRole");
    return filter;
}

// Serves four operations through two flags: associators picks the objects at the far end or the
// association objects themselves, names_only picks paths or whole objects.
void Associations(const Context& c, bool associators, bool names_only) {
    const ObjectPath& source = AssociationSource(c);
    const zr::host::AssociationFilter filter = Filter(c, associators);
    // Read for the names-only forms too, so a malformed flag fails them as well although elements
    // goes unused there.
    const ElementFilter elements = c.InstanceFilter(false);
    const std::wstring path = zr::host::FormatRelativePath(source.class_name, source.keys, source.singleton);
    ObjectList objects;
    // The walk fills objects completely before Return, so its errors come up before any result
    // element is opened.
    Check(associators ? zr::host::Associators(c.services, path, filter, &objects)
                      : zr::host::References(c.services, path, filter, &objects),
          "cannot walk the associations");
    c.Return();
    for (const auto& object : objects) {
        if (names_only) {
            c.WriteObjectPath(object.Get());
        } else {
            c.WriteObjectWithPath(object.Get(), elements);
        }
    }
    c.out.Close();
}

ObjectList Classes(const Context& c, const std::wstring& superclass, bool deep) {
    if (!superclass.empty()) c.ClassDef(superclass);
    ComPtr<IEnumWbemClassObject> e;
    // The temporary Bstr lives until the end of the whole call expression, so its pointer is valid
    // during CreateClassEnum. An empty superclass is passed as null, which asks for classes from
    // the top of the hierarchy.
    HRESULT hr = c.services->CreateClassEnum(superclass.empty() ? nullptr : Bstr(superclass).Get(),
                                             deep ? WBEM_FLAG_DEEP : WBEM_FLAG_SHALLOW, nullptr, e.Put());
    ObjectList objects;
    if (SUCCEEDED(hr)) hr = ReadAll(e.Get(), &objects);
    Check(hr, "cannot enumerate the classes");
    return objects;
}

// Unlike in InstanceFilter, qualifiers are included by default and PropertyList is not read;
// GetClass adds that itself.
ElementFilter ClassFilter(const Context& c) {
    ElementFilter filter;
    filter.local_only = c.Bool(L"LocalOnly", true);
    filter.include_qualifiers = c.Bool(L"IncludeQualifiers", true);
    filter.include_class_origin = c.Bool(L"IncludeClassOrigin", false);
    return filter;
}

void EnumerateClasses(const Context& c, bool names_only) {
    const std::wstring superclass = c.ClassName(L"ClassName", false);
    const ObjectList objects = Classes(c, superclass, c.Bool(L"DeepInheritance", false));
    const ElementFilter filter = ClassFilter(c);
    c.Return();
    for (const auto& object : objects) {
        const zr::host::CWbemObject* host_object = zr::host::CWbemObject::FromInterface(object.Get());
        // An object that FromInterface does not recognise is passed over here, whereas ClassDef
        // fails on one.
        if (host_object == nullptr) continue;
        if (names_only) {
            c.out.Open("CLASSNAME");
            c.out.Attr("NAME", std::wstring_view(host_object->Class().name));
            c.out.Close();
        } else {
            WriteClass(c.out, host_object->Class(), filter);
        }
    }
    c.out.Close();
}

void GetClass(const Context& c) {
    const auto def = c.ClassDef(c.ClassName(L"ClassName", true));
    ElementFilter filter = ClassFilter(c);
    filter.property_list = c.PropertyList();
    c.Return();
    WriteClass(c.out, *def, filter);
    c.out.Close();
}

void ExecQuery(const Context& c) {
    const std::wstring language = c.Text(L"QueryLanguage");
    const std::wstring query = c.Text(L"Query");
    if (query.empty()) Fail(CIM_ERR_INVALID_PARAMETER, "Query is missing");
    ComPtr<IEnumWbemClassObject> e;
    HRESULT hr = c.services->ExecQuery(Bstr(language.empty() ? L"WQL" : language).Get(), Bstr(query).Get(),
                                       WBEM_FLAG_FORWARD_ONLY, nullptr, e.Put());
    Check(hr, "the query failed");
    // Opened only after the query was accepted. Results are then written as they arrive, so a
    // later failure can hit a partly written answer.
    c.Return();
    Check(ForEachObject(e.Get(),
                        [&](IWbemClassObject* object) {
                            const zr::host::CWbemObject* host_object =
                                zr::host::CWbemObject::FromInterface(object);
                            if (host_object == nullptr) return;
                            // A query can yield classes as well as instances, as WQL schema
                            // queries do, and a class has no instance path to write.
                            if (host_object->IsInstance()) {
                                c.WriteObjectWithPath(object, ElementFilter{});
                            } else {
                                WriteClass(c.out, host_object->Class(), ElementFilter{});
                            }
                        }),
          "the query failed");
    c.out.Close();
}

struct Method {
    const wchar_t* name;
    void (*run)(const Context&);
};

// Execute matches these names by exact spelling. The lambdas capture nothing, which is what lets
// them convert to the plain function pointer in Method.
const Method kMethods[] = {
    {L"EnumerateInstances", EnumerateInstances},
    {L"EnumerateInstanceNames", EnumerateInstanceNames},
    {L"GetInstance", GetInstance},
    {L"Associators", [](const Context& c) { Associations(c, true, false); }},
    {L"AssociatorNames", [](const Context& c) { Associations(c, true, true); }},
    {L"References", [](const Context& c) { Associations(c, false, false); }},
    {L"ReferenceNames", [](const Context& c) { Associations(c, false, true); }},
    {L"EnumerateClasses", [](const Context& c) { EnumerateClasses(c, false); }},
    {L"EnumerateClassNames", [](const Context& c) { EnumerateClasses(c, true); }},
    {L"GetClass", GetClass},
    {L"ExecQuery", ExecQuery},
};

}  // namespace

HRESULT CimOperations::Connect(const std::wstring& ns, ComPtr<IWbemServices>* services,
                               std::wstring* canonical_ns) {
    // Upper case makes one key of spellings that differ only in case: root\cimv2 and ROOT\CIMV2
    // share a connection.
    std::wstring key = ns;
    for (wchar_t& ch : key) ch = static_cast<wchar_t>(std::towupper(ch));
    // Held through activation and ConnectServer, so two first requests for one namespace cannot
    // both connect; the price is that other callers wait meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = services_.find(key);
    if (it == services_.end()) {
        ComPtr<IWbemLocator> locator;
        HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IWbemLocator), locator.PutVoid());
        // Failures return before emplace, so nothing is cached for them and the next request tries
        // again.
        if (FAILED(hr)) return hr;
        ComPtr<IWbemServices> connected;
        hr = locator->ConnectServer(Bstr(ns).Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    connected.Put());
        if (FAILED(hr)) return hr;
        // The client's spelling stands unless the repository lists the namespace, in which case
        // the listed one is used.
        std::wstring spelled = ns;
        for (const std::wstring& name : zr::host::Repository::Instance().Namespaces()) {
            if (zr::host::NamesEqual(name, ns)) spelled = name;
        }
        it = services_.emplace(key, std::make_pair(std::move(connected), spelled)).first;
    }
    *services = it->second.first;
    *canonical_ns = it->second.second;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

void CimOperations::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    services_.clear();
}

// nullopt means that out holds a finished response, either a result or an ERROR. A returned error
// means that the output could not be rewound; its elements are left unclosed and the caller has to
// deal with the broken answer.
std::optional<CimError> CimOperations::Execute(const CimRequest& request, XmlOut& out) {
    BeginResponse(out, request.message_id, request.method, request.intrinsic);
    // Marked after BeginResponse, so a rewind keeps the start of the response and drops only what
    // the operation wrote.
    const XmlOut::Mark content = out.Here();
    std::optional<CimError> failure;
    try {
        const Method* method = nullptr;
        for (const Method& m : kMethods) {
            if (request.intrinsic && request.method == m.name) method = &m;
        }
        if (method == nullptr) {
            Fail(CIM_ERR_NOT_SUPPORTED, "the method " + Narrow(request.method) + " is not supported");
        }
        ComPtr<IWbemServices> services;
        std::wstring ns;
        Check(Connect(request.ns, &services, &ns), "no namespace " + Narrow(request.ns));
        method->run(Context{request, services.Get(), ns, out});
    } catch (const OperationError& e) {
        failure = e.error;
    } catch (const std::bad_alloc&) {
        failure = CimError{CIM_ERR_FAILED, "the server ran out of memory for this answer"};
    }
    if (failure) {
        // While nothing has gone to the client, the answer becomes the error alone.
        if (!out.Rewind(content)) return failure;
        WriteError(out, *failure);
    }
    out.CloseAll();
    return std::nullopt;
}

std::string CimOperations::Execute(const CimRequest& request) {
    XmlOut out;
    (void)Execute(request, out);
    return out.Take();
}

}  // namespace zr::cimxml
