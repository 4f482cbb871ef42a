/*
 * Implements a WMI object, class definition or instance, and the qualifier sets handed out with
 * it, over a shared class definition and a list of values. A value sits at the same position in
 * the list as its property in the definition, so an index from FindProperty serves both.
 * Definitions and value lists are shared between objects and copied before a change. Get tries
 * __SERVER first, then the system properties that need no lock, and last the stored values under
 * the mutex. System property names are matched through tables built at compile time.
 */
#include "host/repository/class_object.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "host/paths/object_path.h"
#include "platform/system_info.h"

namespace zr::host {

namespace {

// Recognises objects of this host behind any IWbemClassObject pointer.
constexpr IID kIidCWbemObject{0x6f3a2c41, 0x0d5e, 0x4b7a, {0x9c, 0x21, 0x5e, 0x8b, 0x30, 0x77, 0x1a, 0xd4}};

// These bits hold one number, not separate flags: WBEM_FLAG_SYSTEM_ONLY (0x30) includes the bits
// of LOCAL_ONLY (0x10) and PROPAGATED_ONLY (0x20). Mask first, then compare for equality.
constexpr LONG kOriginMask = 0x70;
// Also one number: ONLY_IF_TRUE is 1, ONLY_IF_FALSE 2 and ONLY_IF_IDENTICAL 3, so testing single
// bits would confuse the third with the other two.
constexpr LONG kConditionMask = 0x3;

// The system properties in the order WMI lists them, with their types. Every Get of one comes
// through the look below: the letter after "__" gives at most two candidates, whose names are then
// compared without regard to case.
struct SystemProperty {
    std::wstring_view name;  // "__" and upper-case letters
    CIMTYPE type;
    SystemPropertyId id;
};
// An entry of type CIM_STRING is answered by SystemText, one of another type by SystemValueOf. A
// new entry needs a case there, or it reads as null. The order here is also the order in which
// SelectNames lists the names.
constexpr SystemProperty kSystemProperties[] = {
    {L"__GENUS", CIM_SINT32, SystemPropertyId::kGenus},
    {L"__CLASS", CIM_STRING, SystemPropertyId::kClass},
    {L"__SUPERCLASS", CIM_STRING, SystemPropertyId::kSuperclass},
    {L"__DYNASTY", CIM_STRING, SystemPropertyId::kDynasty},
    {L"__RELPATH", CIM_STRING, SystemPropertyId::kRelPath},
    {L"__PROPERTY_COUNT", CIM_SINT32, SystemPropertyId::kPropertyCount},
    {L"__DERIVATION", CIM_STRING | CIM_FLAG_ARRAY, SystemPropertyId::kDerivation},
    {L"__SERVER", CIM_STRING, SystemPropertyId::kServer},
    {L"__NAMESPACE", CIM_STRING, SystemPropertyId::kNamespace},
    {L"__PATH", CIM_STRING, SystemPropertyId::kPath},
};
// The length of __PROPERTY_COUNT. It sizes the arrays in FoldedName, so a longer name in the table
// above needs a larger number here.
constexpr std::size_t kLongestSystemName = 16;

// More than two characters are required, so a bare "__" is not system style and reading name[2]
// afterwards stays in range.
bool IsSystemStyleName(std::wstring_view name) {
    return name.size() > 2 && name[0] == L'_' && name[1] == L'_';
}

// For each letter after "__" (upper case), the system properties that begin with it (at most
// two), as positions in kSystemProperties plus one; 0 for none. Of two, the one listed later is
// tried first: __SERVER and __PATH, which providers ask for with every path they form, come after
// __SUPERCLASS and __PROPERTY_COUNT.
struct LetterCandidates {
    // Filled before second, so a zero here means that the letter has no candidate at all.
    std::uint8_t first = 0;
    std::uint8_t second = 0;
};
// For S, __SUPERCLASS at index 2 is stored first as 3; then __SERVER at index 7 moves it to second
// and becomes first as 8.
constexpr auto kByLetter = [] {
    std::array<LetterCandidates, 26> table{};
    for (std::size_t i = 0; i < std::size(kSystemProperties); ++i) {
        LetterCandidates& c = table[static_cast<std::size_t>(kSystemProperties[i].name[2] - L'A')];
        if (c.second != 0) throw "three system properties of one letter";  // fails the compile
        // The earlier entry steps back and the newer one takes its place, which gives the order of
        // trial described above.
        c.second = c.first;
        c.first = static_cast<std::uint8_t>(i + 1);
    }
    return table;
}();

// Each system property's name in lower case with, per character, the bit that folds a letter to
// lower case (none for the underscore), ending with a NUL to match: a character c matches when
// (c | fold) == lower.
struct FoldedName {
    wchar_t lower[kLongestSystemName + 1] = {};
    wchar_t fold[kLongestSystemName + 1] = {};
};
// Worked example: S is 0x53 and its fold 0x20, so lower is 0x73, and both S and s give 0x73 when
// the fold is or-ed in. The underscore keeps fold 0, since 0x5F | 0x20 is 0x7F and would match a
// different character too.
constexpr auto kFoldedNames = [] {
    std::array<FoldedName, std::size(kSystemProperties)> table{};
    for (std::size_t i = 0; i < std::size(kSystemProperties); ++i) {
        const std::wstring_view name = kSystemProperties[i].name;
        for (std::size_t j = 0; j < name.size(); ++j) {
            const bool letter = name[j] >= L'A' && name[j] <= L'Z';
            table[i].fold[j] = letter ? 0x20 : 0;
            table[i].lower[j] = static_cast<wchar_t>(name[j] | table[i].fold[j]);
        }
    }
    return table;
}();

// The system property whose name `name` starts with "__" and the given third character; `rest`
// says whether the characters from the fourth on match it to its end (and what follows that end).
template <typename Rest>
const SystemProperty* FindSystemPropertyBy(wchar_t third, Rest rest) {
    // Only 's' and 'S' give 'S' here, and so on: no other character folds to these letters.
    const wchar_t letter = static_cast<wchar_t>(third & ~0x20);
    // Guards the table index. A NUL as the third character, from the name "__", also ends here.
    if (letter < L'A' || letter > L'Z') return nullptr;
    const LetterCandidates c = kByLetter[static_cast<std::size_t>(letter - L'A')];
    // For "__path" the letter is P, whose candidates are 10 (__PATH) and then 6
    // (__PROPERTY_COUNT). The stored positions are one too high, hence the subtraction below.
    for (const std::uint8_t at : {c.first, c.second}) {
        if (at == 0) break;
        if (rest(kFoldedNames[at - 1], kSystemProperties[at - 1].name.size()))
            return &kSystemProperties[at - 1];
    }
    return nullptr;
}

// For names whose length is known. The length is compared before the characters, so the loop
// cannot read past the end of the view, which need not end in a NUL.
const SystemProperty* FindSystemProperty(std::wstring_view name) {
    if (!IsSystemStyleName(name) || name.size() > kLongestSystemName) return nullptr;
    return FindSystemPropertyBy(name[2], [name](const FoldedName& want, std::size_t end) {
        if (name.size() != end) return false;
        // Starts at 3 because the two underscores and the first letter have been matched by now.
        for (std::size_t i = 3; i < end; ++i) {
            if ((name[i] | want.fold[i]) != want.lower[i]) return false;
        }
        return true;
    });
}

// FindSystemProperty for a name as Get receives it, read only as far as a system property's name
// can match it: most names a client asks for are system properties, and their length need not
// be measured first. A character that does not match ends the look, so nothing past the
// terminating NUL is read.
const SystemProperty* FindSystemPropertyAt(const wchar_t* name) {
    // The second character is read only when the first is an underscore, so an empty name is read
    // no further than its NUL.
    if (name[0] != L'_' || name[1] != L'_') return nullptr;
    return FindSystemPropertyBy(name[2], [name](const FoldedName& want, std::size_t end) {
        std::size_t i = 3;
        while (i < end && (name[i] | want.fold[i]) == want.lower[i]) ++i;
        // The name must end where the wanted one ends: "__PATHS" matches all of __PATH but has an
        // S where the NUL should be, and is refused.
        return i == end && name[i] == L'\0';
    });
}

// "__SERVER" as providers spell it, asked for with every path they form: matched before the
// look-up above, reading no further than the first character that differs.
bool IsServerAsSpelt(const wchar_t* name) {
    // Matches the upper-case spelling only. Another one, such as "__server", fails here and is
    // found by the table look-up instead.
    return name[0] == L'_' && name[1] == L'_' && name[2] == L'S' && name[3] == L'E' && name[4] == L'R' &&
           name[5] == L'V' && name[6] == L'E' && name[7] == L'R' && name[8] == L'\0';
}

// What the system properties that are not made from an object's values are given for them.
const ValueList kNoValues;

// True for the system properties made from an object's values (its keys) rather than from its
// class and server alone.
bool MadeFromValues(SystemPropertyId id) {
    // An id listed here is never answered without the lock for an instance, because a Put on a key
    // changes it. A new system property built from values must be added.
    return id == SystemPropertyId::kRelPath || id == SystemPropertyId::kPath;
}

// \\SERVER\namespace:relative, in one allocation: __PATH is asked for every object a provider names.
std::wstring JoinFullPath(std::wstring_view server, std::wstring_view ns, std::wstring_view rel) {
    // With server SRV, namespace root\cimv2 and relative path C.K=1 the reserve is 2 + 3 + 1 + 10
    // + 1 + 5 = 22 characters, the exact length of the result.
    std::wstring path;
    path.reserve(2 + server.size() + 1 + ns.size() + 1 + rel.size());
    path.append(L"\\\\").append(server).append(L"\\").append(ns).append(L":").append(rel);
    return path;
}

// A text value straight into a VARIANT, as CimValueToVariant gives a string.
HRESULT TextToVariant(std::wstring_view text, VARIANT* out) {
    // The variant stays VT_EMPTY until the string exists, so after a failed allocation the caller
    // holds an empty variant and not a VT_BSTR without a string.
    VariantInit(out);
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (out->bstrVal == nullptr) return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
    out->vt = VT_BSTR;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// The same with VT_NULL for none.
HRESULT TextToVariant(const std::optional<std::wstring_view>& text, VARIANT* out) {
    if (text) return TextToVariant(*text, out);
    VariantInit(out);
    out->vt = VT_NULL;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Builds a zero-based array of strings that the caller owns. Null stands for any failure, which
// the callers report as out of memory.
SAFEARRAY* MakeBstrArray(const std::vector<std::wstring>& names) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
    if (sa == nullptr) return nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // SafeArrayPutElement stores its own copy of the string, so the temporary may free its own
        // at the end of each turn.
        zr::com::Bstr b(names[i]);
        LONG index = static_cast<LONG>(i);
        if (FAILED(SafeArrayPutElement(sa, &index, b.Get()))) {
            // Destroying the array also frees the strings already put into it.
            SafeArrayDestroy(sa);
            return nullptr;
        }
    }
    return sa;
}

// True when a qualifier value counts as TRUE (a boolean TRUE; any non-null non-boolean value).
bool QualifierIsTrue(const Qualifier& q) {
    // AsBool succeeds only for a boolean that is not null, so Dynamic(FALSE) gives false here,
    // while a text or number falls through to the null test.
    bool b = false;
    if (q.value.AsBool(&b)) return b;
    return !q.value.null;
}

// A boolean TRUE is written as the bare name, such as "key". Anything else carries its value, such
// as key(FALSE) or Description("text").
std::wstring QualifierText(const Qualifier& q) {
    bool b = false;
    if (q.value.AsBool(&b) && b) return q.name;
    return q.name + L"(" + CimValueToMofText(q.value) + L")";
}

// Gives, for example, [dynamic, Description("text")]. An empty list gives empty text rather than
// "[]", and ObjectText tests for that to leave out the line or the gap.
std::wstring QualifierListText(const QualifierList& list) {
    if (list.empty()) return L"";
    std::wstring out = L"[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += L", ";
        out += QualifierText(list[i]);
    }
    return out + L"]";
}

// The text of a key value in a path: the character itself for char16, the scalar's text otherwise.
std::wstring KeyText(const CimValue& v) {
    // A char16 is stored as an integer, so a key of 65 has to become "A" here; CimScalarToText
    // would give "65". The caller has already ruled out null and array values.
    if (v.ElementType() == CIM_CHAR16) {
        std::int64_t c = 0;
        (void)v.AsInt64(&c);
        return std::wstring(1, static_cast<wchar_t>(c));
    }
    return CimScalarToText(v.scalar);
}

// A qualifier set that works on its own copy of a list. Put and Delete change that copy alone and
// do not reach the class or property it was taken from. The mutex guards the list, and the object
// deletes itself when its last reference is released.
class CQualifierSet final : public IWbemQualifierSet {
  public:
    explicit CQualifierSet(QualifierList list) : list_(std::move(list)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IWbemQualifierSet)) {
            *object = static_cast<IWbemQualifierSet*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because the object, with refs_ in it, may be gone after the
        // delete.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // Either output may be null when the caller does not want it. The flavor is written last, so a
    // value that fails to convert leaves it untouched.
    HRESULT Get(LPCWSTR name, LONG, VARIANT* value, LONG* flavor) override {
        if (name == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::lock_guard lock(mutex_);
        const Qualifier* q = FindQualifier(list_, name);
        if (q == nullptr) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
        if (value != nullptr) {
            const HRESULT hr = CimValueToVariant(q->value, value);
            if (FAILED(hr)) return hr;
        }
        if (flavor != nullptr) *flavor = q->flavor;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    // Adds a qualifier or replaces the one of that name. The conversion comes before the lock and
    // before any change, so a value that does not fit leaves the set as it was.
    HRESULT Put(LPCWSTR name, VARIANT* value, LONG flavor) override {
        if (name == nullptr || value == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        Qualifier q;
        q.name = name;
        q.flavor = flavor;
        // Only the element type counts here, and the array flag is added back below: VT_ARRAY |
        // VT_BSTR becomes a string array. VT_I2 and VT_UI1 widen to sint32, and kinds not named
        // here are tried as text.
        const VARTYPE element = value->vt & VT_TYPEMASK;
        CIMTYPE type = CIM_STRING;
        if (element == VT_BOOL) {
            type = CIM_BOOLEAN;
        } else if (element == VT_I4 || element == VT_I2 || element == VT_UI1) {
            type = CIM_SINT32;
        } else if (element == VT_R8 || element == VT_R4) {
            type = CIM_REAL64;
        }
        if ((value->vt & VT_ARRAY) != 0) type |= CIM_FLAG_ARRAY;
        if (FAILED(CimValueFromVariant(*value, type, &q.value))) return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
        std::lock_guard lock(mutex_);
        for (Qualifier& existing : list_) {
            if (NamesEqual(existing.name, q.name)) {
                // Replaces the whole entry, with its spelling and flavor, but keeps its position
                // in the list and so in GetNames.
                existing = std::move(q);
                return zr::com::WbemHr(WBEM_S_NO_ERROR);
            }
        }
        list_.push_back(std::move(q));
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    HRESULT Delete(LPCWSTR name) override {
        if (name == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(list_.begin(), list_.end(),
                                     [&](const Qualifier& q) { return NamesEqual(q.name, name); });
        if (it == list_.end()) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
        list_.erase(it);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    HRESULT GetNames(LONG, SAFEARRAY** names) override {
        if (names == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        // The names are copied under the lock, and the array with its allocations is built after
        // the lock is released.
        std::vector<std::wstring> out;
        {
            std::lock_guard lock(mutex_);
            for (const Qualifier& q : list_) out.push_back(q.name);
        }
        SAFEARRAY* sa = MakeBstrArray(out);
        if (sa == nullptr) return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
        *names = sa;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    // Qualifiers are read by name (Get, GetNames); walking them is not served.
    HRESULT BeginEnumeration(LONG) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT Next(LONG, BSTR*, VARIANT*, LONG*) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT EndEnumeration() override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }

  private:
    // Private, so that the object can be destroyed only through Release and never placed on the
    // stack.
    ~CQualifierSet() = default;
    // Starts at one, the reference that NewQualifierSet passes on to its ComPtr.
    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    QualifierList list_;
};

}  // namespace

// Returns the first match as a pointer into the list, valid only while the list lives and is not
// changed; null when there is none.
const Qualifier* FindQualifier(const QualifierList& list, std::wstring_view name) {
    for (const Qualifier& q : list) {
        if (NamesEqual(q.name, name)) return &q;
    }
    return nullptr;
}

// Returns the position of the first match, or -1. The same position is valid in a value list made
// for this definition, so check for -1 before casting to an unsigned index.
int ClassDef::FindProperty(std::wstring_view property) const {
    int index = 0;
    for (const PropertyDef& p : properties) {
        if (NamesEqual(p.name, property)) return index;
        ++index;
    }
    return -1;
}

// Keys come in the order of the properties. They are not sorted here; RelativePathLocked sorts its
// own when it forms a path.
std::vector<std::wstring> ClassDef::KeyNames() const {
    std::vector<std::wstring> keys;
    for (const PropertyDef& p : properties) {
        if (p.key) keys.push_back(p.name);
    }
    return keys;
}

// Looks at this class's own qualifier list and does not walk the parents. The same holds for
// IsAssociation and IsAbstract.
bool ClassDef::IsDynamic() const {
    const Qualifier* q = FindQualifier(qualifiers, L"Dynamic");
    return q != nullptr && QualifierIsTrue(*q);
}

bool ClassDef::IsAssociation() const {
    const Qualifier* q = FindQualifier(qualifiers, L"Association");
    return q != nullptr && QualifierIsTrue(*q);
}

bool ClassDef::IsAbstract() const {
    const Qualifier* q = FindQualifier(qualifiers, L"Abstract");
    return q != nullptr && QualifierIsTrue(*q);
}

// Counts the class itself as well as its ancestors; HasAncestor leaves the class itself out.
bool ClassDef::InheritsFrom(std::wstring_view ancestor) const {
    return NamesEqual(name, ancestor) || HasAncestor(ancestor);
}

bool ClassDef::HasAncestor(std::wstring_view ancestor) const {
    for (const ClassDef* a = parent.get(); a != nullptr; a = a->parent.get()) {
        if (NamesEqual(a->name, ancestor)) return true;
    }
    return false;
}

// Nearest parent first: for C derived from B derived from A the result is B, A. A class without a
// parent gives an empty list.
std::vector<std::wstring> ClassDef::Derivation() const {
    std::vector<std::wstring> names;
    for (const ClassDef* a = parent.get(); a != nullptr; a = a->parent.get()) names.push_back(a->name);
    return names;
}

// Builds the list once, on the first call, and gives every later caller the same one. Objects
// start out sharing it, so it must not be changed in place; MutableValues makes a copy before the
// first write.
std::shared_ptr<const ValueList> ClassDef::DefaultValues() const {
    std::lock_guard lock(defaults_.mutex);
    if (!defaults_.values) {
        auto values = std::make_shared<ValueList>();
        values->reserve(properties.size());
        for (const PropertyDef& p : properties) {
            // A null default still gets the declared type, so a reader can tell the type of a
            // value that was never set. One entry is added per property, which keeps the positions
            // equal.
            values->push_back(p.default_value.null ? CimValue::Null(p.type) : p.default_value);
        }
        defaults_.values = std::move(values);
    }
    return defaults_.values;
}

// Tells whether a property of the class itself has a name that begins with "__", in which case the
// short cuts for system properties must not hide it.
bool ClassDef::HasSystemStyleNames() const {
    // Negative means not yet known, otherwise 0 or 1. Relaxed order is enough: threads that arrive
    // together work out the same answer from the same properties, and no other data depends on the
    // flag.
    int known = defaults_.system_style_names.load(std::memory_order_relaxed);
    if (known < 0) {
        known = std::any_of(properties.begin(), properties.end(),
                            [](const PropertyDef& p) { return p.name.starts_with(L"__"); })
                    ? 1
                    : 0;
        defaults_.system_style_names.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

std::size_t ClassDef::AncestorCount() const {
    std::size_t count = 0;
    for (const ClassDef* a = parent.get(); a != nullptr; a = a->parent.get()) ++count;
    return count;
}

// The name of the topmost class, which for a class without a parent is its own. The reference
// points into that definition, which the chain of parents keeps alive.
const std::wstring& ClassDef::Dynasty() const {
    const ClassDef* root = this;
    while (root->parent) root = root->parent.get();
    return root->name;
}

// The set takes over the given list. Callers that need a raw pointer for a client detach it, and
// the single reference then belongs to the client.
zr::com::ComPtr<IWbemQualifierSet> NewQualifierSet(QualifierList qualifiers) {
    return zr::com::ComPtr<IWbemQualifierSet>::Adopt(new CQualifierSet(std::move(qualifiers)));
}

// A new object shares the class's default values instead of copying them. The initialisers read
// def_, since the parameter has been moved from, so def_ must be declared before the members that
// use it.
CWbemObject::CWbemObject(std::shared_ptr<const ClassDef> def, std::wstring server, bool instance)
    : def_(std::move(def)),
      server_(std::move(server)),
      instance_(instance),
      plain_system_names_(!def_->HasSystemStyleNames()),
      values_(def_->DefaultValues()) {}

// The one way to write values: call it with mutex_ held and do not keep the reference past the
// lock. A new instance shares its list with the class defaults, so its first Put copies the list;
// the next one writes in place unless a clone or snapshot was taken in between.
ValueList& CWbemObject::MutableValues() {
    changed_.store(true, std::memory_order_relaxed);
    // Another holder can only be added by copying from an object that holds the list, never from
    // nothing, so a single holder is this object alone.
    if (values_.use_count() > 1) values_ = std::make_shared<const ValueList>(*values_);
    return const_cast<ValueList&>(*values_);
}

zr::com::ComPtr<IWbemClassObject> CWbemObject::NewClassObject(std::shared_ptr<const ClassDef> def,
                                                              const std::wstring& server) {
    return zr::com::ComPtr<IWbemClassObject>::Adopt(new CWbemObject(std::move(def), server, false));
}

// The values must be non-null and hold one entry per property of the definition, in its order,
// because they are read by the property's index. The list stays shared with the caller until the
// object's first change.
zr::com::ComPtr<IWbemClassObject> CWbemObject::NewInstanceWithValues(
    std::shared_ptr<const ClassDef> def, const std::wstring& server,
    std::shared_ptr<const ValueList> values) {
    auto* object = new CWbemObject(std::move(def), server, true);
    object->values_ = std::move(values);
    return zr::com::ComPtr<IWbemClassObject>::Adopt(object);
}

zr::com::ComPtr<IWbemClassObject> CWbemObject::NewInstance(std::shared_ptr<const ClassDef> def,
                                                           const std::wstring& server) {
    return zr::com::ComPtr<IWbemClassObject>::Adopt(new CWbemObject(std::move(def), server, true));
}

// Gives null for a null pointer and for an object of another implementation, which does not know
// the private interface id.
CWbemObject* CWbemObject::FromInterface(IWbemClassObject* object) {
    if (object == nullptr) return nullptr;
    void* p = nullptr;
    if (FAILED(object->QueryInterface(kIidCWbemObject, &p)) || p == nullptr) return nullptr;
    auto* self = static_cast<CWbemObject*>(p);
    // The pointer returned is borrowed, so it must not be released, nor used after the caller lets
    // go of the original interface.
    self->Release();  // the caller's reference keeps it alive
    return self;
}

// The lock covers only the copy of the pointer. While the snapshot is held, the list has a second
// holder, so a later write goes to a copy and the snapshot does not change.
std::shared_ptr<const ValueList> CWbemObject::SnapshotValues() const {
    std::lock_guard lock(mutex_);
    return values_;
}

// Takes no lock: it works on the values passed in, either a snapshot or the list of a caller that
// holds the mutex. Empty text means that the object has no path, because it has no keys or one of
// them is null or an array.
std::wstring CWbemObject::RelativePathLocked(const std::vector<CimValue>& values) const {
    if (!instance_) return def_->name;
    // Checked before the keys, because a singleton is named without any.
    if (const Qualifier* q = FindQualifier(def_->qualifiers, L"Singleton");
        q != nullptr && QualifierIsTrue(*q)) {
        return FormatRelativePath(def_->name, {}, true);
    }
    std::vector<ObjectPathKey> keys;
    for (std::size_t i = 0; i < def_->properties.size(); ++i) {
        const PropertyDef& p = def_->properties[i];
        if (!p.key) continue;
        const CimValue& v = values[i];
        // One unusable key voids the whole path; leaving it out would name a different object or
        // none.
        if (v.null || v.IsArray()) return L"";
        ObjectPathKey k;
        k.name = p.name;
        k.text = KeyText(v);
        k.apparent_type = v.ElementType();
        keys.push_back(std::move(k));
    }
    if (keys.empty()) return L"";
    // Sorting gives the same path whatever order the class declares its keys in.
    return FormatRelativePath(def_->name, SortKeysByName(std::move(keys)));
}

std::wstring CWbemObject::RelativePath() const {
    return RelativePathLocked(*SnapshotValues());
}

// Stays empty when there is no relative path, so the caller never gets a server and namespace with
// nothing after the colon.
std::wstring CWbemObject::FullPath() const {
    const std::wstring rel = RelativePath();
    if (rel.empty()) return L"";
    return JoinFullPath(server_, def_->ns, rel);
}

// Answers the system properties that are text, without copying where the text is already stored.
// The view points into the definition, the server name or *made, so all of them must outlive its
// use. No value means null, which is also the answer for ids that are not text.
std::optional<std::wstring_view> CWbemObject::SystemText(SystemPropertyId id, const ValueList& values,
                                                         std::wstring* made) const {
    switch (id) {
        case SystemPropertyId::kClass:
            return def_->name;
        case SystemPropertyId::kSuperclass:
            // A class at the top of its tree has a null superclass, not an empty string.
            if (def_->superclass.empty()) return std::nullopt;
            return def_->superclass;
        case SystemPropertyId::kDynasty:
            return def_->Dynasty();
        case SystemPropertyId::kServer:
            return server_;
        case SystemPropertyId::kNamespace:
            return def_->ns;
        case SystemPropertyId::kRelPath:
            if (!instance_) return def_->name;
            *made = RelativePathLocked(values);
            if (made->empty()) return std::nullopt;
            return *made;
        case SystemPropertyId::kPath: {
            // This text is a local, so the joined path must go into *made; a view of the local
            // would dangle after the return.
            const std::wstring rel = instance_ ? RelativePathLocked(values) : def_->name;
            if (rel.empty()) return std::nullopt;
            *made = JoinFullPath(server_, def_->ns, rel);
            return *made;
        }
        default:
            return std::nullopt;
    }
}

CimValue CWbemObject::SystemValueOf(SystemPropertyId id, CIMTYPE type, const ValueList& values) const {
    // Starts as a null of the declared type, which is what remains when SystemText has no text to
    // give.
    CimValue v = CimValue::Null(type);
    switch (id) {
        case SystemPropertyId::kGenus:
            v = CimValue::Signed(instance_ ? WBEM_GENUS_INSTANCE : WBEM_GENUS_CLASS, CIM_SINT32);
            break;
        case SystemPropertyId::kPropertyCount:
            v = CimValue::Signed(static_cast<std::int64_t>(def_->properties.size()), CIM_SINT32);
            break;
        case SystemPropertyId::kDerivation:
            // Set even when there are no ancestors: a top class has an empty derivation, not a
            // null one.
            v.null = false;
            for (std::wstring& a : def_->Derivation()) v.array.emplace_back(std::move(a));
            break;
        default: {
            std::wstring made;
            const std::optional<std::wstring_view> text = SystemText(id, values, &made);
            if (text) v = CimValue::String(std::wstring(*text));
            break;
        }
    }
    return v;
}

// False means only that the name is no system property. A known one with nothing to show, such as
// __RELPATH without keys, gives true and a null value.
bool CWbemObject::SystemValue(std::wstring_view name, const ValueList& values, CimValue* out) const {
    const SystemProperty* sp = FindSystemProperty(name);
    if (sp == nullptr) return false;
    *out = SystemValueOf(sp->id, sp->type, values);
    return true;
}

// The type is set even when out is null, so a client can ask for the type alone without the value
// being formed.
HRESULT CWbemObject::SystemVariant(std::wstring_view name, const ValueList& values, VARIANT* out,
                                   CIMTYPE* type) const {
    const SystemProperty* sp = FindSystemProperty(name);
    if (sp == nullptr) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
    *type = sp->type;
    return out == nullptr ? zr::com::WbemHr(WBEM_S_NO_ERROR) : SystemIdVariant(sp->id, sp->type, values, out);
}

HRESULT CWbemObject::SystemIdVariant(SystemPropertyId id, CIMTYPE type, const ValueList& values,
                                     VARIANT* out) const {
    // Text skips the CimValue and goes straight from its place into the variant. The buffer is
    // declared here because the view may point into it until the conversion is done.
    if (type == CIM_STRING) {
        std::wstring made;
        return TextToVariant(SystemText(id, values, &made), out);
    }
    return CimValueToVariant(SystemValueOf(id, type, values), out);
}

// True means that the question is settled, with the outcome in *status, which may be a failure.
// False means that the caller must go on to GetStored.
bool CWbemObject::GetFixedSystemProperty(const wchar_t* name, VARIANT* value, CIMTYPE* type, LONG* flavor,
                                         HRESULT* status) const {
    // A class with "__" names of its own may have one equal to a system property, and the class's
    // property wins. Only GetStored looks in that order.
    if (!plain_system_names_) return false;
    const SystemProperty* sp = FindSystemPropertyAt(name);
    if (sp == nullptr) return false;
    if (sp->id != SystemPropertyId::kServer)
        return GetOtherFixedProperty(sp->id, sp->type, value, type, flavor, status);
    *status = GetServer(value, type, flavor);
    return true;
}

HRESULT CWbemObject::GetServer(VARIANT* value, CIMTYPE* type, LONG* flavor) const {
    // The server is what providers ask for with every path they form: its text goes straight
    // into the variant.
    if (value != nullptr) {
        // What VariantInit does, without the call.
        std::memset(static_cast<void*>(value), 0, sizeof(VARIANT));
        value->bstrVal = SysAllocStringLen(server_.data(), static_cast<UINT>(server_.size()));
        // The type tag is still VT_EMPTY at this point, so the caller can clear the variant after
        // the failure. The type and flavor are not written either.
        if (value->bstrVal == nullptr) return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
        value->vt = VT_BSTR;
    }
    if (type != nullptr) *type = CIM_STRING;
    if (flavor != nullptr) *flavor = WBEM_FLAVOR_ORIGIN_SYSTEM;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Out of line, so that the server's read above stays short.
__attribute__((noinline)) bool CWbemObject::GetOtherFixedProperty(SystemPropertyId id, CIMTYPE type_of,
                                                                  VARIANT* value, CIMTYPE* type, LONG* flavor,
                                                                  HRESULT* status) const {
    // The genus is the object's own from the start. An instance's class never changes either; a
    // class object's may be replaced by a Put, so the rest waits for the lock.
    const bool fixed = id == SystemPropertyId::kGenus || (instance_ && !MadeFromValues(id));
    // An instance's __CLASS or __NAMESPACE goes on from here, while an instance's __PATH and a
    // class object's __CLASS return false and are read under the lock.
    if (!fixed) return false;
    // Ids made from values were turned away above, so the empty list passed here is never indexed.
    if (value != nullptr) {
        *status = SystemIdVariant(id, type_of, kNoValues, value);
        // Still true, since the property was found. False would send the caller on to GetStored to
        // try the same conversion again.
        if (FAILED(*status)) return true;
    }
    *status = zr::com::WbemHr(WBEM_S_NO_ERROR);
    if (type != nullptr) *type = type_of;
    if (flavor != nullptr) *flavor = WBEM_FLAVOR_ORIGIN_SYSTEM;
    return true;
}

// Properties of the class come before system properties, as in GetStored. The value may be null to
// ask only whether the name exists. The result is a copy, independent of later changes.
bool CWbemObject::GetTypedValue(std::wstring_view name, CimValue* value) const {
    std::lock_guard lock(mutex_);
    const int index = def_->FindProperty(name);
    if (index >= 0) {
        if (value != nullptr) *value = (*values_)[static_cast<std::size_t>(index)];
        return true;
    }
    CimValue v;
    if (!SystemValue(name, *values_, &v)) return false;
    if (value != nullptr) *value = std::move(v);
    return true;
}

// Stores without converting, unlike Put: the type must equal the declared one, array flag
// included, so a sint32 is refused for a uint32 property.
HRESULT CWbemObject::SetTypedValue(std::wstring_view name, CimValue value) {
    std::lock_guard lock(mutex_);
    const int index = def_->FindProperty(name);
    if (index < 0) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
    const PropertyDef& p = def_->properties[static_cast<std::size_t>(index)];
    // Tested before the type, so a null of any type clears the property. The stored null takes the
    // declared type.
    if (value.null) {
        MutableValues()[static_cast<std::size_t>(index)] = CimValue::Null(p.type);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    if (value.type != p.type) return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
    MutableValues()[static_cast<std::size_t>(index)] = std::move(value);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// The private id yields the exact CWbemObject pointer, because FromInterface casts the void
// pointer straight back to that type. The interface ids yield the IWbemClassObject pointer.
HRESULT CWbemObject::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IWbemClassObject)) {
        *object = static_cast<IWbemClassObject*>(this);
    } else if (riid == kIidCWbemObject) {
        *object = this;
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CWbemObject::AddRef() {
    return ++refs_;
}

ULONG CWbemObject::Release() {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

// The set holds a copy, so changes a client makes to it do not come back to this object.
HRESULT CWbemObject::GetQualifierSet(IWbemQualifierSet** set) {
    if (set == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    *set = NewQualifierSet(def_->qualifiers).Detach();
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// The three steps go from cheapest to dearest, and each gives the same answer as the later ones
// would. Only the last takes the mutex and looks at stored values.
HRESULT CWbemObject::Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) {
    if (name == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    if (plain_system_names_ && IsServerAsSpelt(name)) return GetServer(value, type, flavor);
    if (HRESULT status = S_OK; GetFixedSystemProperty(name, value, type, flavor, &status)) return status;
    return GetStored(name, value, type, flavor);
}

HRESULT CWbemObject::GetStored(const wchar_t* name, VARIANT* value, CIMTYPE* type, LONG* flavor) const {
    const std::wstring_view wanted(name);
    CIMTYPE t = CIM_EMPTY;
    // The right flavor for the branch that finds a system property; the other branch overwrites
    // it.
    LONG f = WBEM_FLAVOR_ORIGIN_SYSTEM;
    {
        // The value goes into the variant under the lock, straight from where it is stored:
        // copying it out first cost as much as the conversion (a whole table, for a byte array).
        std::lock_guard lock(mutex_);
        const bool system_style = IsSystemStyleName(wanted);
        // A "__" name skips the search through the properties unless the class has such names
        // itself. With -1 it goes straight to the system properties, which report an unknown name
        // as not found.
        const int index = system_style && !def_->HasSystemStyleNames() ? -1 : def_->FindProperty(wanted);
        if (index < 0) {
            const HRESULT hr = SystemVariant(wanted, *values_, value, &t);
            if (FAILED(hr)) return hr;
        } else {
            const PropertyDef& p = def_->properties[static_cast<std::size_t>(index)];
            if (value != nullptr) {
                const HRESULT hr = CimValueToVariant((*values_)[static_cast<std::size_t>(index)], value);
                if (FAILED(hr)) return hr;
            }
            t = p.type;
            // Local when the class itself introduced the property, propagated when it came from an
            // ancestor.
            f = NamesEqual(p.origin_class, def_->name) ? WBEM_FLAVOR_ORIGIN_LOCAL
                                                       : WBEM_FLAVOR_ORIGIN_PROPAGATED;
        }
    }
    // Written only after everything has succeeded, so a failed Get leaves type and flavor as they
    // were.
    if (type != nullptr) *type = t;
    if (flavor != nullptr) *flavor = f;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Sets a property's value and, on a class object, can also add a property. The value is converted
// before anything is altered, so a put that fails leaves the object unchanged.
HRESULT CWbemObject::Put(LPCWSTR name, LONG, VARIANT* value, CIMTYPE type) {
    if (name == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    if (FindSystemProperty(name) != nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    // A null pointer for the value means the same as a variant of VT_NULL: the property becomes
    // null.
    VARIANT null_value;
    VariantInit(&null_value);
    null_value.vt = VT_NULL;
    const VARIANT& v = value != nullptr ? *value : null_value;
    std::lock_guard lock(mutex_);
    const int index = def_->FindProperty(name);
    if (index < 0) {
        // A class definition grows by a put with a type; an instance never does.
        if (instance_ || type == CIM_EMPTY) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
        if (CimTypeName(type) == L"unknown") return zr::com::WbemHr(WBEM_E_INVALID_PROPERTY_TYPE);
        CimValue converted;
        if (FAILED(CimValueFromVariant(v, type, &converted))) return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
        // The definition may be shared with instances, clones and derived classes, so the property
        // goes into a copy. Those that hold the old definition keep it and its positions.
        auto def = std::make_shared<ClassDef>(*def_);
        PropertyDef p;
        p.name = name;
        p.type = type;
        // Makes the property count as local, which lets Delete remove it and ObjectText show it.
        p.origin_class = def->name;
        p.default_value = converted;
        def->properties.push_back(std::move(p));
        def_ = std::move(def);
        // The value goes to the end just as the property did. Both must happen under the same
        // lock, or an index would run past the values.
        MutableValues().push_back(std::move(converted));
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    const PropertyDef& p = def_->properties[static_cast<std::size_t>(index)];
    // CIM_EMPTY leaves the type to the declaration. Any other type must be exactly the declared
    // one; an existing property is never retyped.
    if (type != CIM_EMPTY && type != p.type) return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
    CimValue converted;
    const HRESULT hr = CimValueFromVariant(v, p.type, &converted);
    if (FAILED(hr)) return hr;
    MutableValues()[static_cast<std::size_t>(index)] = std::move(converted);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// On an instance this resets a value; on a class it removes the property itself. System properties
// are refused on both.
HRESULT CWbemObject::Delete(LPCWSTR name) {
    if (name == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    if (FindSystemProperty(name) != nullptr) return zr::com::WbemHr(WBEM_E_SYSTEM_PROPERTY);
    std::lock_guard lock(mutex_);
    const int index = def_->FindProperty(name);
    if (index < 0) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
    const auto i = static_cast<std::size_t>(index);
    if (instance_) {
        // An instance's property goes back to the class default.
        const PropertyDef& p = def_->properties[i];
        MutableValues()[i] = p.default_value.null ? CimValue::Null(p.type) : p.default_value;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    // An inherited property belongs to the ancestor that introduced it and cannot be taken out
    // here.
    if (!NamesEqual(def_->properties[i].origin_class, def_->name))
        return zr::com::WbemHr(WBEM_E_INVALID_OPERATION);
    auto def = std::make_shared<ClassDef>(*def_);
    def->properties.erase(def->properties.begin() + index);
    def_ = std::move(def);
    // Whichever of the two calls runs first makes the list unshared, so the other returns the same
    // list and the iterator belongs to the one being erased from. The index must match the
    // property erased above, or later values would shift to the wrong names.
    MutableValues().erase(MutableValues().begin() + index);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// The caller must hold the mutex, since the definition of a class object can be replaced. With
// flags 0 and no qualifier name the result is the system names followed by all properties in
// order.
std::vector<std::wstring> CWbemObject::SelectNames(LONG flags, const wchar_t* qualifier_name,
                                                   const CimValue* qualifier_value) const {
    std::vector<std::wstring> out;
    const LONG origin = flags & kOriginMask;
    // System properties have no qualifiers and are neither keys nor references, so any such filter
    // leaves them out, as does asking for local or propagated ones.
    if ((origin == 0 || origin == WBEM_FLAG_SYSTEM_ONLY) && qualifier_name == nullptr &&
        (flags & (WBEM_FLAG_KEYS_ONLY | WBEM_FLAG_REFS_ONLY)) == 0) {
        for (const SystemProperty& sp : kSystemProperties) out.emplace_back(sp.name);
    }
    if (origin == WBEM_FLAG_SYSTEM_ONLY) return out;
    const LONG condition = flags & kConditionMask;
    for (const PropertyDef& p : def_->properties) {
        const bool local = NamesEqual(p.origin_class, def_->name);
        if (origin == WBEM_FLAG_LOCAL_ONLY && !local) continue;
        if (origin == WBEM_FLAG_PROPAGATED_ONLY && local) continue;
        if ((flags & WBEM_FLAG_KEYS_ONLY) != 0 && !p.key) continue;
        if ((flags & WBEM_FLAG_REFS_ONLY) != 0 && (p.type & ~CIM_FLAG_ARRAY) != CIM_REFERENCE) continue;
        // A qualifier name without a condition filters no property, though it has already kept the
        // system names out.
        if (qualifier_name != nullptr && condition != 0) {
            const Qualifier* q = FindQualifier(p.qualifiers, qualifier_name);
            // A key may be marked by its flag alone, with no Key qualifier in the list, so the
            // flag counts as one here. The test for an identical value still needs a real
            // qualifier to compare with.
            const bool present = q != nullptr || (NamesEqual(qualifier_name, L"Key") && p.key);
            if (condition == WBEM_FLAG_ONLY_IF_TRUE && !present) continue;
            if (condition == WBEM_FLAG_ONLY_IF_FALSE && present) continue;
            if (condition == WBEM_FLAG_ONLY_IF_IDENTICAL &&
                (q == nullptr || qualifier_value == nullptr || !(q->value == *qualifier_value))) {
                continue;
            }
        }
        out.push_back(p.name);
    }
    return out;
}

HRESULT CWbemObject::GetNames(LPCWSTR qualifier_name, LONG flags, VARIANT* qualifier_value,
                              SAFEARRAY** names) {
    if (names == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    CimValue wanted;
    const CimValue* wanted_ptr = nullptr;
    // Only this condition uses the value, so for the others the argument is ignored and may be
    // null.
    if ((flags & kConditionMask) == WBEM_FLAG_ONLY_IF_IDENTICAL) {
        if (qualifier_name == nullptr || qualifier_value == nullptr)
            return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        const VARTYPE vt = qualifier_value->vt & VT_TYPEMASK;
        // Integer kinds become sint32, as they do when a qualifier is put, so that a VT_I2 and a
        // VT_I4 of the same number end up with the same type.
        CIMTYPE t = vt == VT_BOOL ? CIM_BOOLEAN : vt == VT_BSTR ? CIM_STRING : CIM_SINT32;
        if ((qualifier_value->vt & VT_ARRAY) != 0) t |= CIM_FLAG_ARRAY;
        if (FAILED(CimValueFromVariant(*qualifier_value, t, &wanted)))
            return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        wanted_ptr = &wanted;
    }
    std::vector<std::wstring> out;
    {
        std::lock_guard lock(mutex_);
        out = SelectNames(flags, qualifier_name, wanted_ptr);
    }
    // Built after the lock is released. *names is written only on success.
    SAFEARRAY* sa = MakeBstrArray(out);
    if (sa == nullptr) return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
    *names = sa;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT CWbemObject::BeginEnumeration(LONG flags) {
    std::lock_guard lock(mutex_);
    changed_.store(true, std::memory_order_relaxed);
    // The names are fixed at this point: a property added later is not visited. Calling this again
    // starts over with the new flags.
    enum_names_ = SelectNames(flags, nullptr, nullptr);
    enumerating_ = true;
    enum_index_ = 0;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT CWbemObject::Next(LONG, BSTR* name, VARIANT* value, CIMTYPE* type, LONG* flavor) {
    // The name is copied out and the lock released before Get, which takes the same mutex for
    // stored values.
    std::wstring current;
    {
        std::lock_guard lock(mutex_);
        if (!enumerating_) return zr::com::WbemHr(WBEM_E_UNEXPECTED);
        // The end of the list is a success code, so a client must compare with it and not test for
        // failure alone.
        if (enum_index_ >= enum_names_.size()) return zr::com::WbemHr(WBEM_S_NO_MORE_DATA);
        // The position moves on before the value is read. If Get fails, for instance because the
        // property was deleted meanwhile, the next call goes on with the following name.
        current = enum_names_[enum_index_++];
    }
    const HRESULT hr = Get(current.c_str(), 0, value, type, flavor);
    if (FAILED(hr)) return hr;
    if (name != nullptr) *name = SysAllocStringLen(current.data(), static_cast<UINT>(current.size()));
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Next returns WBEM_E_UNEXPECTED after this until BeginEnumeration is called again. Ending an
// enumeration that was never begun does no harm and succeeds.
HRESULT CWbemObject::EndEnumeration() {
    std::lock_guard lock(mutex_);
    enumerating_ = false;
    enum_names_.clear();
    enum_index_ = 0;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Like GetQualifierSet, this hands out a copy. System properties have no set and give an error of
// their own, apart from that for an unknown name.
HRESULT CWbemObject::GetPropertyQualifierSet(LPCWSTR property, IWbemQualifierSet** set) {
    if (property == nullptr || set == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    if (FindSystemProperty(property) != nullptr) return zr::com::WbemHr(WBEM_E_SYSTEM_PROPERTY);
    const int index = def_->FindProperty(property);
    if (index < 0) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
    *set = NewQualifierSet(def_->properties[static_cast<std::size_t>(index)].qualifiers).Detach();
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// The clone shares the definition and the value list, so it costs no copy of the values; whichever
// object is written to first makes its own. An enumeration in progress is not carried over.
HRESULT CWbemObject::Clone(IWbemClassObject** copy) {
    if (copy == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    auto* c = new CWbemObject(def_, server_, instance_);
    c->values_ = SnapshotValues();
    *copy = c;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// An instance is written as its values, a class as its declaration. An instance with one uint32
// property N of 5 gives "instance of C", then the line N = 5; between braces.
std::wstring CWbemObject::ObjectText() const {
    const std::shared_ptr<const ValueList> snapshot = SnapshotValues();
    const ValueList& values = *snapshot;
    std::wstring out;
    if (instance_) {
        out = L"instance of " + def_->name + L"\n{\n";
        for (std::size_t i = 0; i < def_->properties.size(); ++i) {
            // Null properties are left out of an instance's text instead of being written as NULL.
            if (values[i].null) continue;
            out.append(L"\t").append(def_->properties[i].name).append(L" = ");
            AppendMofText(&out, values[i]);
            out.append(L";\n");
        }
        return out.append(L"};\n");
    }
    const std::wstring qualifiers = QualifierListText(def_->qualifiers);
    if (!qualifiers.empty()) out += qualifiers + L"\n";
    out += L"class " + def_->name;
    if (!def_->superclass.empty()) out += L" : " + def_->superclass;
    out += L"\n{\n";
    for (std::size_t i = 0; i < def_->properties.size(); ++i) {
        const PropertyDef& p = def_->properties[i];
        // Inherited properties are implied by the superclass in the heading, so only those
        // introduced here are declared.
        if (!NamesEqual(p.origin_class, def_->name)) continue;
        out += L"\t";
        QualifierList shown = p.qualifiers;
        // A key marked by its flag alone still has to show as one. The qualifier goes into the
        // copy made above, so the definition is not touched.
        if (p.key && FindQualifier(shown, L"Key") == nullptr)
            shown.insert(shown.begin(), {L"key", CimValue::Boolean(true), 0});
        const std::wstring q = QualifierListText(shown);
        if (!q.empty()) out += q + L" ";
        const CIMTYPE element = p.type & ~CIM_FLAG_ARRAY;
        if (element == CIM_REFERENCE) {
            // A reference names the class it points to, as in "C ref P", or "object ref P" when no
            // class is given.
            out += (p.ref_class.empty() ? L"object" : p.ref_class) + L" ref " + p.name;
        } else {
            out += CimTypeName(p.type) + L" " + p.name;
        }
        // In MOF the brackets follow the property's name, as in "uint8 Data[]", because
        // CimTypeName gives only the element's type.
        if ((p.type & CIM_FLAG_ARRAY) != 0) out += L"[]";
        if (!values[i].null) {
            out.append(L" = ");
            AppendMofText(&out, values[i]);
        }
        out += L";\n";
    }
    return out + L"};\n";
}

HRESULT CWbemObject::GetObjectText(LONG, BSTR* text) {
    if (text == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    const std::wstring out = ObjectText();
    *text = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
    return *text != nullptr ? zr::com::WbemHr(WBEM_S_NO_ERROR) : zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
}

// Makes a class object below this one, which is refused for an instance. The new definition links
// to this one as its parent, which keeps the chain alive for Derivation and Dynasty.
HRESULT CWbemObject::SpawnDerivedClass(LONG, IWbemClassObject** new_class) {
    if (new_class == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    if (instance_) return zr::com::WbemHr(WBEM_E_INVALID_OPERATION);
    auto def = std::make_shared<ClassDef>();
    def->superclass = def_->name;
    def->ns = def_->ns;
    def->parent = def_;
    // Copied with their origin class, so in the derived class they count as propagated: Delete
    // refuses them and ObjectText leaves them out.
    def->properties = def_->properties;
    def->provider_name = def_->provider_name;
    *new_class = new CWbemObject(std::move(def), server_, false);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// The instance starts from the class's default values, which it shares until its first change.
HRESULT CWbemObject::SpawnInstance(LONG, IWbemClassObject** instance) {
    if (instance == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    *instance = new CWbemObject(def_, server_, true);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Equal means the same kind of object, class name, namespace, property names and values. The
// server name and the flags play no part. A difference is reported by a success code, so callers
// must compare the result with WBEM_S_DIFFERENT.
HRESULT CWbemObject::CompareTo(LONG, IWbemClassObject* other) {
    if (other == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    CWbemObject* o = FromInterface(other);
    if (o == nullptr) return zr::com::WbemHr(WBEM_S_DIFFERENT);
    if (o == this) return zr::com::WbemHr(WBEM_S_NO_ERROR);
    if (o->instance_ != instance_ || !NamesEqual(o->def_->name, def_->name) ||
        !NamesEqual(o->def_->ns, def_->ns)) {
        return zr::com::WbemHr(WBEM_S_DIFFERENT);
    }
    // Each snapshot takes and releases its own object's mutex. The two are never held together, so
    // two threads comparing the same pair in opposite order cannot block each other.
    const std::shared_ptr<const ValueList> mine_values = SnapshotValues();
    const std::shared_ptr<const ValueList> their_values = o->SnapshotValues();
    const ValueList& mine = *mine_values;
    const ValueList& theirs = *their_values;
    // Must come before the loop, which uses one index for both lists.
    if (mine.size() != theirs.size()) return zr::com::WbemHr(WBEM_S_DIFFERENT);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        // Properties are compared by position, so the same ones in another order count as
        // different.
        if (!NamesEqual(def_->properties[i].name, o->def_->properties[i].name) || !(mine[i] == theirs[i])) {
            return zr::com::WbemHr(WBEM_S_DIFFERENT);
        }
    }
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT CWbemObject::GetPropertyOrigin(LPCWSTR name, BSTR* class_name) {
    if (name == nullptr || class_name == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    std::wstring origin;
    if (FindSystemProperty(name) != nullptr) {
        // System properties come from no class, so this fixed name, with three underscores, stands
        // in for one.
        origin = L"___SYSTEM";
    } else {
        const int index = def_->FindProperty(name);
        if (index < 0) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
        origin = def_->properties[static_cast<std::size_t>(index)].origin_class;
    }
    *class_name = SysAllocStringLen(origin.data(), static_cast<UINT>(origin.size()));
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Methods are not served on these objects: reading, writing or deleting one fails as not
// supported.
HRESULT CWbemObject::GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT CWbemObject::PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT CWbemObject::DeleteMethod(LPCWSTR) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
// Succeeds, and NextMethod then reports the end at once, so a client that walks the methods sees a
// class with none instead of an error.
HRESULT CWbemObject::BeginMethodEnumeration(LONG) {
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}
HRESULT CWbemObject::NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) {
    return zr::com::WbemHr(WBEM_S_NO_MORE_DATA);
}
HRESULT CWbemObject::EndMethodEnumeration() {
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}
HRESULT CWbemObject::GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}
HRESULT CWbemObject::GetMethodOrigin(LPCWSTR, BSTR*) {
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}

// Asks about ancestors only, so a class does not inherit from itself here. The negative answer,
// WBEM_S_FALSE, is a success code and must be compared for.
HRESULT CWbemObject::InheritsFrom(LPCWSTR ancestor) {
    if (ancestor == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    return def_->HasAncestor(ancestor) ? zr::com::WbemHr(WBEM_S_NO_ERROR) : zr::com::WbemHr(WBEM_S_FALSE);
}

}  // namespace zr::host
