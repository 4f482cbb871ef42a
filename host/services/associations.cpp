/*
 * Answers the two WMI association queries, ASSOCIATORS OF and REFERENCES OF, through plain
 * IWbemServices calls. ParseAssociationQuery turns the text into an object path and a filter, and
 * RunAssociationQuery hands both to Associators or References, which differ only in one flag
 * passed to Compute. Compute fetches the source object, gathers the association classes of the
 * namespace, enumerates the instances of each and keeps those with a reference naming the source.
 * It returns either these instances or the objects at their other ends. The parsed query and the
 * result list are written only on success.
 */
#include "host/services/associations.h"

#include <algorithm>
#include <cwctype>
#include <set>

#include "com/bstr.h"
#include "com/variant.h"
#include "host/paths/object_path.h"
#include "host/repository/class_object.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace zr::host {
namespace {

using ObjectList = std::vector<zr::com::ComPtr<IWbemClassObject>>;

std::string Narrow(std::wstring_view text) {
    return zr::platform::WideToUtf8(text);
}

// ---- query text ----

class QueryReader {
  public:
    explicit QueryReader(std::wstring_view text) : text_(text) {}

    void SkipSpace() {
        while (pos_ < text_.size() && std::iswspace(static_cast<wint_t>(text_[pos_]))) ++pos_;
    }
    bool AtEnd() {
        SkipSpace();
        return pos_ >= text_.size();
    }
    std::size_t Position() const { return pos_; }

    // A name: letters, digits and underscores, not starting with a digit.
    std::wstring Word() {
        // A character that cannot start a name is left unread and gives an empty word, which the
        // callers turn into a syntax error: "2x" gives an empty word, "x2" the whole text.
        SkipSpace();
        const std::size_t start = pos_;
        while (pos_ < text_.size() &&
               (std::iswalnum(static_cast<wint_t>(text_[pos_])) || text_[pos_] == L'_')) {
            if (pos_ == start && std::iswdigit(static_cast<wint_t>(text_[pos_]))) break;
            ++pos_;
        }
        return std::wstring(text_.substr(start, pos_ - start));
    }

    bool Take(wchar_t c) {
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // The text up to the closing brace, which may appear inside quoted key values.
    bool BracedPath(std::wstring* path) {
        if (!Take(L'{')) return false;
        const std::size_t start = pos_;
        bool quoted = false;
        for (; pos_ < text_.size(); ++pos_) {
            const wchar_t c = text_[pos_];
            // Inside quotes a backslash takes the next character with it, so an escaped quote does
            // not end the value; outside quotes it is a namespace separator and passes as it is.
            // In {X.Name="a\"}b"} the first closing brace is still quoted, and only the last one
            // ends the path.
            if (quoted && c == L'\\' && pos_ + 1 < text_.size()) {
                ++pos_;
            } else if (c == L'"') {
                quoted = !quoted;
            } else if (c == L'}' && !quoted) {
                std::wstring_view inside = text_.substr(start, pos_ - start);
                ++pos_;
                while (!inside.empty() && std::iswspace(static_cast<wint_t>(inside.front())))
                    inside.remove_prefix(1);
                while (!inside.empty() && std::iswspace(static_cast<wint_t>(inside.back())))
                    inside.remove_suffix(1);
                *path = std::wstring(inside);
                return true;
            }
        }
        // The brace or a quote was never closed; *path is unchanged, but the reader now stands at
        // the end of the text.
        return false;
    }

  private:
    std::wstring_view text_;
    std::size_t pos_ = 0;
};

// The position is one-based and taken after the faulty word was read, so it points just past that
// word: a text starting with SELECT is reported at 7. A null message is allowed.
HRESULT Invalid(std::string* message, const QueryReader& reader, const std::string& why) {
    if (message)
        *message = "invalid association query at " + std::to_string(reader.Position() + 1) + ": " + why;
    return zr::com::WbemHr(WBEM_E_INVALID_QUERY);
}

// ---- objects ----

std::wstring StringOf(IWbemClassObject* object, const wchar_t* name) {
    zr::com::Variant value;
    // A failed read, a null value and a value of another type all give an empty string, so callers
    // cannot tell them apart.
    if (FAILED(object->Get(name, 0, value.Ptr(), nullptr, nullptr)) || value->vt != VT_BSTR) return {};
    return std::wstring(value->bstrVal, SysStringLen(value->bstrVal));
}

// The object's class followed by its ancestors, nearest first.
std::vector<std::wstring> ClassChain(IWbemClassObject* object) {
    // The first element is present even when the class name could not be read, so front() on a
    // chain is valid on each return path.
    std::vector<std::wstring> chain{StringOf(object, L"__CLASS")};
    zr::com::Variant value;
    if (FAILED(object->Get(L"__DERIVATION", 0, value.Ptr(), nullptr, nullptr)) ||
        value->vt != (VT_ARRAY | VT_BSTR) || value->parray == nullptr) {
        return chain;
    }
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(value->parray, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(value->parray, 1, &upper)))
        return chain;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(value->parray, &data))) return chain;
    const BSTR* names = static_cast<const BSTR*>(data);
    // The data pointer addresses the first element whatever the lower bound is, so the index runs
    // from zero: bounds 1 to 3 give 0 to 2. An empty array has its upper bound one below the
    // lower, and the loop does not run. The strings belong to the array and are copied before it
    // is released.
    for (LONG i = 0; i <= upper - lower; ++i) chain.emplace_back(names[i], SysStringLen(names[i]));
    (void)SafeArrayUnaccessData(value->parray);
    return chain;
}

bool ChainHas(const std::vector<std::wstring>& chain, const std::wstring& name) {
    return std::any_of(chain.begin(), chain.end(),
                       [&](const std::wstring& c) { return NamesEqual(c, name); });
}

bool HasTrueQualifier(IWbemClassObject* class_object, const wchar_t* name) {
    zr::com::ComPtr<IWbemQualifierSet> qualifiers;
    if (FAILED(class_object->GetQualifierSet(qualifiers.Put())) || !qualifiers) return false;
    zr::com::Variant value;
    if (FAILED(qualifiers->Get(name, 0, value.Ptr(), nullptr))) return false;
    return value->vt == VT_BOOL && value->boolVal != VARIANT_FALSE;
}

HRESULT Drain(IEnumWbemClassObject* enumerator, ObjectList* objects) {
    for (;;) {
        IWbemClassObject* batch[16] = {};
        ULONG returned = 0;
        const HRESULT hr = enumerator->Next(static_cast<LONG>(WBEM_INFINITE), 16, batch, &returned);
        // The objects are taken over before the result is looked at, because the last batch comes
        // with a code other than WBEM_S_NO_ERROR and may still hold some. Twenty objects arrive as
        // 16 with WBEM_S_NO_ERROR and 4 with WBEM_S_FALSE, which ends the loop as a success.
        for (ULONG i = 0; i < returned; ++i)
            objects->push_back(zr::com::ComPtr<IWbemClassObject>::Adopt(batch[i]));
        if (FAILED(hr)) return hr;
        if (hr != zr::com::WbemHr(WBEM_S_NO_ERROR)) return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
}

HRESULT Fetch(IWbemServices* services, const std::wstring& path, zr::com::ComPtr<IWbemClassObject>* object) {
    zr::com::Bstr text(path);
    zr::com::ComPtr<IWbemClassObject> found;
    const HRESULT hr = services->GetObject(text.Get(), 0, nullptr, found.Put(), nullptr);
    if (FAILED(hr)) return hr;
    // Success without an object becomes a failure here, so callers may use the object after
    // checking only the result.
    if (!found) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
    *object = std::move(found);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// An association class: its name, its class chain and its reference properties.
struct AssociationClass {
    std::wstring name;
    std::vector<std::wstring> chain;
    std::vector<std::wstring> references;
};

std::vector<std::wstring> ReferenceProperties(IWbemClassObject* class_object) {
    std::vector<std::wstring> names;
    if (FAILED(class_object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY))) return names;
    for (;;) {
        zr::com::Bstr name;
        CIMTYPE type = CIM_EMPTY;
        // Only WBEM_S_NO_ERROR means a property was delivered; the end of the list and a failure
        // both stop here with the names found so far.
        if (class_object->Next(0, name.Put(), nullptr, &type, nullptr) != zr::com::WbemHr(WBEM_S_NO_ERROR))
            break;
        if (type == CIM_REFERENCE) names.push_back(name.Str());
    }
    (void)class_object->EndEnumeration();
    return names;
}

// Every class of the namespace with the Association qualifier, its own or a superclass's.
HRESULT AssociationClasses(IWbemServices* services, std::vector<AssociationClass>* out) {
    zr::com::ComPtr<IEnumWbemClassObject> enumerator;
    HRESULT hr = services->CreateClassEnum(
        nullptr, static_cast<LONG>(WBEM_FLAG_DEEP) | WBEM_FLAG_FORWARD_ONLY, nullptr, enumerator.Put());
    if (FAILED(hr)) return hr;
    ObjectList classes;
    hr = Drain(enumerator.Get(), &classes);
    if (FAILED(hr)) return hr;
    // Two passes, because a class may be enumerated before the superclass that carries the
    // qualifier. If Base is marked and Derived is not, the chain of Derived is {Derived, Base},
    // which meets the marked list at Base, so both are kept.
    std::vector<std::wstring> marked;
    for (const auto& c : classes) {
        if (HasTrueQualifier(c.Get(), L"Association")) marked.push_back(StringOf(c.Get(), L"__CLASS"));
    }
    for (const auto& c : classes) {
        AssociationClass entry;
        entry.chain = ClassChain(c.Get());
        const bool association =
            std::any_of(entry.chain.begin(), entry.chain.end(),
                        [&](const std::wstring& name) { return ChainHas(marked, name); });
        if (!association) continue;
        entry.name = entry.chain.front();
        entry.references = ReferenceProperties(c.Get());
        out->push_back(std::move(entry));
    }
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// The source object as the comparison needs it: its own path, namespace and class chain.
struct Source {
    // Class name and keys as the object itself reports them; the namespace is held in ns, since a
    // relative path has none.
    ObjectPath path;
    std::wstring ns;
    std::vector<std::wstring> chain;
};

// Whether a reference value names the source: keys compared as WMI compares them; a class that is
// the source's own or one of its ancestors; the server local and the namespace the source's when
// given.
bool NamesSource(const std::wstring& reference, const Source& source) {
    ObjectPath ref;
    std::wstring why;
    if (reference.empty() || !ParseObjectPath(reference, &ref, &why) || !ref.IsInstance()) return false;
    if (!IsLocalServer(ref.server)) return false;
    if (!ref.ns.empty() && !source.ns.empty() && !NamesEqual(ref.ns, source.ns)) return false;
    if (!ChainHas(source.chain, ref.class_name)) return false;
    // The class was accepted by the chain check above, so it is replaced by the source's own
    // before the paths are compared. For a source Derived.Id="1" a reference Base.Id="1" would
    // otherwise differ by class name alone.
    ref.class_name = source.path.class_name;
    return PathsEqualForLookup(ref, source.path);
}

// A form of a parsed path in which equal objects compare equal as text.
std::wstring IdentityOf(const ObjectPath& path) {
    std::wstring text = zr::platform::ToLower(path.ns) + L':' + zr::platform::ToLower(path.class_name);
    // Sorting makes the order in which the keys were written irrelevant. Names are lower-cased but
    // values are not, so two values differing in case stay two identities.
    std::vector<ObjectPathKey> keys = SortKeysByName(path.keys);
    for (const ObjectPathKey& key : keys)
        text += L'.' + zr::platform::ToLower(key.name) + L'=' + QuotePathValue(key.text);
    if (path.singleton) text += L"=@";
    return text;
}

std::wstring IdentityOfObject(IWbemClassObject* object) {
    ObjectPath path;
    std::wstring why;
    // An object whose relative path is missing or unreadable is identified by its full path text
    // instead.
    if (!ParseObjectPath(StringOf(object, L"__RELPATH"), &path, &why)) return StringOf(object, L"__PATH");
    path.ns = StringOf(object, L"__NAMESPACE");
    return IdentityOf(path);
}

// Adds the class definition of an object once per class.
HRESULT AddClassDefinition(IWbemServices* services, const std::wstring& class_name,
                           std::set<std::wstring>* seen, ObjectList* out) {
    // The name is recorded before the fetch; a repeated class is a success that adds nothing.
    if (!seen->insert(zr::platform::ToLower(class_name)).second) return zr::com::WbemHr(WBEM_S_NO_ERROR);
    zr::com::ComPtr<IWbemClassObject> definition;
    const HRESULT hr = Fetch(services, class_name, &definition);
    if (FAILED(hr)) return hr;
    out->push_back(std::move(definition));
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Ends that name nothing are left out, as WMI leaves them out; other failures are the caller's.
bool IsUnresolvedEnd(HRESULT hr) {
    return hr == zr::com::WbemHr(WBEM_E_NOT_FOUND) || hr == zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH) ||
           hr == zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE) || hr == zr::com::WbemHr(WBEM_E_INVALID_CLASS);
}

HRESULT Compute(IWbemServices* services, const std::wstring& object_path, const AssociationFilter& filter,
                bool references, ObjectList* objects) {
    if (services == nullptr || objects == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    ObjectPath given;
    std::wstring why;
    if (!ParseObjectPath(object_path, &given, &why) || !given.IsInstance())
        return zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH);
    zr::com::ComPtr<IWbemClassObject> source_object;
    HRESULT hr = Fetch(services, object_path, &source_object);
    if (FAILED(hr)) return hr;
    Source source;
    // The object's own path is preferred to the caller's, which may name a superclass or list the
    // keys in another order. The caller's serves when the object reports none that parses.
    if (!ParseObjectPath(StringOf(source_object.Get(), L"__RELPATH"), &source.path, &why))
        source.path = given;
    source.ns = StringOf(source_object.Get(), L"__NAMESPACE");
    source.chain = ClassChain(source_object.Get());

    std::vector<AssociationClass> classes;
    hr = AssociationClasses(services, &classes);
    if (FAILED(hr)) return hr;

    ObjectList results;
    // Holds two kinds of entry: the identity a reference spells out, added before the fetch, and
    // the identity of the fetched object, prefixed with "resolved ". Without the prefix, an end
    // whose reference already names its exact class would collide with its own first entry and be
    // dropped.
    std::set<std::wstring> seen_ends;     // identities of the ends asked for or returned
    std::set<std::wstring> seen_classes;  // ClassDefsOnly
    for (const AssociationClass& association : classes) {
        if (!filter.assoc_class.empty() && !ChainHas(association.chain, filter.assoc_class)) continue;
        // For REFERENCES the result is the association itself, so ResultClass is tested against
        // its chain here; for ASSOCIATORS it is tested against each end after the fetch.
        if (references && !filter.result_class.empty() && !ChainHas(association.chain, filter.result_class))
            continue;
        zr::com::ComPtr<IEnumWbemClassObject> enumerator;
        zr::com::Bstr class_name(association.name);
        // Shallow, because derived association classes have their own entries in the list; a deep
        // enumeration would return their instances once more for each listed ancestor.
        hr = services->CreateInstanceEnum(class_name.Get(),
                                          static_cast<LONG>(WBEM_FLAG_SHALLOW) | WBEM_FLAG_FORWARD_ONLY,
                                          nullptr, enumerator.Put());
        if (FAILED(hr)) return hr;
        ObjectList instances;
        hr = Drain(enumerator.Get(), &instances);
        if (FAILED(hr)) return hr;
        for (const auto& instance : instances) {
            std::vector<std::wstring> source_roles;
            for (const std::wstring& property : association.references) {
                if (!filter.role.empty() && !NamesEqual(property, filter.role)) continue;
                if (NamesSource(StringOf(instance.Get(), property.c_str()), source))
                    source_roles.push_back(property);
            }
            if (source_roles.empty()) continue;
            if (references) {
                if (filter.class_defs_only) {
                    hr = AddClassDefinition(services, association.name, &seen_classes, &results);
                    if (FAILED(hr)) return hr;
                } else {
                    results.push_back(instance);
                }
                continue;
            }
            for (const std::wstring& property : association.references) {
                // A property that names the source is not an end. If A and B both name the source,
                // nothing is returned without a Role; with Role = A only A is in source_roles, so
                // B is followed and the source itself is returned.
                if (ChainHas(source_roles, property)) continue;
                if (!filter.result_role.empty() && !NamesEqual(property, filter.result_role)) continue;
                const std::wstring end = StringOf(instance.Get(), property.c_str());
                ObjectPath end_path;
                if (end.empty() || !ParseObjectPath(end, &end_path, &why) || !end_path.IsInstance() ||
                    !IsLocalServer(end_path.server)) {
                    continue;
                }
                // Filled in for the identity only, so that a reference with the source's namespace
                // and one without any count as the same end. The fetch below uses the text as
                // stored.
                if (end_path.ns.empty()) end_path.ns = source.ns;
                // Recorded before the fetch, so an end that does not resolve or fails the filter
                // is not asked for again.
                if (!seen_ends.insert(IdentityOf(end_path)).second) continue;
                zr::com::ComPtr<IWbemClassObject> end_object;
                hr = Fetch(services, end, &end_object);
                if (IsUnresolvedEnd(hr)) continue;
                if (FAILED(hr)) return hr;
                // Taken from the fetched object, not from the reference, which may name a
                // superclass: ResultClass = Derived then still matches.
                const std::vector<std::wstring> end_chain = ClassChain(end_object.Get());
                if (!filter.result_class.empty() && !ChainHas(end_chain, filter.result_class)) continue;
                // The same object reached by a path that names a superclass.
                if (!seen_ends.insert(L"resolved " + IdentityOfObject(end_object.Get())).second) continue;
                if (filter.class_defs_only) {
                    hr = AddClassDefinition(services, end_chain.front(), &seen_classes, &results);
                    if (FAILED(hr)) return hr;
                } else {
                    results.push_back(std::move(end_object));
                }
            }
        }
    }
    *objects = std::move(results);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

}  // namespace

// Looks at the first word only; a text accepted here can still fail in ParseAssociationQuery.
bool IsAssociationQuery(std::wstring_view text) {
    QueryReader reader(text);
    const std::wstring first = reader.Word();
    return NamesEqual(first, L"ASSOCIATORS") || NamesEqual(first, L"REFERENCES");
}

HRESULT ParseAssociationQuery(std::wstring_view text, AssociationQuery* query, std::string* message) {
    QueryReader reader(text);
    AssociationQuery parsed;
    const std::wstring first = reader.Word();
    if (NamesEqual(first, L"REFERENCES")) {
        parsed.references = true;
    } else if (!NamesEqual(first, L"ASSOCIATORS")) {
        return Invalid(message, reader, "expected ASSOCIATORS or REFERENCES");
    }
    if (!NamesEqual(reader.Word(), L"OF")) return Invalid(message, reader, "expected OF");
    reader.SkipSpace();
    if (!reader.BracedPath(&parsed.object_path)) return Invalid(message, reader, "expected {OBJECT-PATH}");
    ObjectPath path;
    std::wstring why;
    if (!ParseObjectPath(parsed.object_path, &path, &why) || !path.IsInstance()) {
        return Invalid(message, reader,
                       "not an instance path: " + Narrow(parsed.object_path) +
                           (why.empty() ? "" : " (" + Narrow(why) + ")"));
    }
    // Without a WHERE clause the filter stays empty, and Compute treats an empty name as no
    // restriction.
    if (!reader.AtEnd()) {
        if (!NamesEqual(reader.Word(), L"WHERE")) return Invalid(message, reader, "expected WHERE");
        if (reader.AtEnd()) return Invalid(message, reader, "expected a keyword after WHERE");
        std::set<std::wstring> given;
        // Conditions follow one another with only blanks between them, as in AssocClass = X Role =
        // Y; an AND would be rejected as an unknown keyword. Their order does not matter, but each
        // may appear once, whatever its case.
        while (!reader.AtEnd()) {
            const std::wstring keyword = reader.Word();
            if (keyword.empty()) return Invalid(message, reader, "expected a keyword");
            if (!given.insert(zr::platform::ToLower(keyword)).second) {
                return Invalid(message, reader, Narrow(keyword) + " given twice");
            }
            if (NamesEqual(keyword, L"ClassDefsOnly")) {
                parsed.filter.class_defs_only = true;
                continue;
            }
            std::wstring* target = nullptr;
            if (NamesEqual(keyword, L"ResultClass")) target = &parsed.filter.result_class;
            if (NamesEqual(keyword, L"AssocClass")) target = &parsed.filter.assoc_class;
            if (NamesEqual(keyword, L"Role")) target = &parsed.filter.role;
            // REFERENCES has no far end to choose, so ResultRole is left without a target there
            // and reported as unknown.
            if (NamesEqual(keyword, L"ResultRole") && !parsed.references) target = &parsed.filter.result_role;
            if (target == nullptr) {
                return Invalid(
                    message, reader,
                    "unknown keyword " + Narrow(keyword) + (parsed.references ? " in REFERENCES OF" : ""));
            }
            if (!reader.Take(L'=')) return Invalid(message, reader, "expected '=' after " + Narrow(keyword));
            *target = reader.Word();
            // Values are bare names: a quoted one gives an empty word and ends here.
            if (target->empty())
                return Invalid(message, reader, "expected a name after " + Narrow(keyword) + " =");
        }
    }
    *query = std::move(parsed);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT Associators(IWbemServices* services, const std::wstring& object_path, const AssociationFilter& filter,
                    std::vector<zr::com::ComPtr<IWbemClassObject>>* objects) {
    return Compute(services, object_path, filter, false, objects);
}

// A result_role in the filter has no effect here, since Compute reads it only when following the
// other ends.
HRESULT References(IWbemServices* services, const std::wstring& object_path, const AssociationFilter& filter,
                   std::vector<zr::com::ComPtr<IWbemClassObject>>* objects) {
    return Compute(services, object_path, filter, true, objects);
}

HRESULT RunAssociationQuery(IWbemServices* services, const AssociationQuery& query,
                            std::vector<zr::com::ComPtr<IWbemClassObject>>* objects) {
    return query.references ? References(services, query.object_path, query.filter, objects)
                            : Associators(services, query.object_path, query.filter, objects);
}

}  // namespace zr::host
