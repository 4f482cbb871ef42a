/*
 * Keeps the namespaces with their class definitions and static instances in memory, and finds them
 * by name without regard to case. A namespace has one of two forms: plain vectors of classes and
 * instances, or, when `compiled` is set, a view of the loaded cache whose entries are decoded on
 * first request under its mutex. The readers hide which form is in use, and class_index gives
 * positions that hold for both. Adding a class needs the plain form, which copying a namespace
 * produces. New namespaces start with copies of the system classes, compiled from the MOF text
 * below.
 */
#include "host/repository/repository_data.h"

#include <cstdint>

#include "host/paths/object_path.h"
#include "host/repository/mof_compiler.h"
#include "host/repository/repository_cache.h"
#include "platform/text.h"

namespace zr::host {

namespace {

// The system classes every namespace has, as far as this host uses them.
constexpr const wchar_t* kSystemClassesMof =
    LR"(
[Abstract] class __SystemClass { };
class __NAMESPACE : __SystemClass { [Key] string Name; };
[Abstract] class __Provider : __SystemClass { [Key] string Name; };
class __Win32Provider : __Provider
{
    string CLSID;
    string ClientLoadableCLSID;
    string DefaultMachineName;
    string HostingModel;
    sint32 ImpersonationLevel = 0;
    sint32 InitializationReentrancy = 0;
    boolean InitializeAsAdminFirst;
    boolean PerLocaleInitialization = FALSE;
    boolean PerUserInitialization = FALSE;
    boolean Pure = TRUE;
    string SecurityDescriptor;
    boolean SupportsExplicitShutdown;
    boolean SupportsExtendedStatus;
    boolean SupportsQuotas;
    boolean SupportsSendStatus;
    boolean SupportsShutdown;
    boolean SupportsThrottling;
    datetime UnloadTimeout;
    string Version;
};
[Abstract] class __ProviderRegistration : __SystemClass { [Key] __Provider ref Provider; };
[Abstract] class __ObjectProviderRegistration : __ProviderRegistration
{
    sint32 InteractionType = 0;
    string QuerySupportLevels[];
    boolean SupportsBatching;
    boolean SupportsDelete = FALSE;
    boolean SupportsEnumeration = FALSE;
    boolean SupportsGet = FALSE;
    boolean SupportsPut = FALSE;
    boolean SupportsTransactions;
};
class __InstanceProviderRegistration : __ObjectProviderRegistration { };
class __ClassProviderRegistration : __ObjectProviderRegistration { };
class __MethodProviderRegistration : __ProviderRegistration { };
class __EventProviderRegistration : __ProviderRegistration { string EventQueryList[]; };
)";

// Parents stand before their children, since Standard() adds these as listed and creates no
// missing levels.
constexpr const wchar_t* kStandardNamespaces[] = {L"root", L"root\\default", L"root\\wmi", L"root\\ZRX"};

// The system classes, compiled once, in a namespace without a name.
const std::vector<std::shared_ptr<const ClassDef>>& SystemClasses() {
    static const std::vector<std::shared_ptr<const ClassDef>> classes = [] {
        RepositoryData scratch;
        // Set up by hand rather than through Standard(), which calls MakeNamespace and so would
        // re-enter the initialisation of this very static.
        scratch.namespaces.emplace_back().name = L"root";
        std::string error;
        (void)CompileMof(&scratch, kSystemClassesMof, "system", L"root", &error);
        // The vector of shared pointers is copied out, so the definitions outlive scratch.
        return scratch.namespaces.front().classes;
    }();
    return classes;
}

// Each definition is copied before its ns is set, because the ones in SystemClasses() are shared
// by all namespaces.
NamespaceData MakeNamespace(const std::wstring& name) {
    NamespaceData ns;
    ns.name = name;
    for (const auto& c : SystemClasses()) {
        auto copy = std::make_shared<ClassDef>(*c);
        copy->ns = name;
        ns.AddClass(std::move(copy));
    }
    return ns;
}

// The index's key of a class name: upper-cased as ToUpper does, names in ASCII (all of the
// repository's) without a call per character. A key that fits is made in `buffer` and viewed.
constexpr std::size_t kKeyBuffer = 64;
// The result views either buffer or *made, so both must outlive its use. A name of 64 characters
// still fits the buffer; one of 65 goes to *made. "__Win32Provider" gives "__WIN32PROVIDER".
std::wstring_view ClassKey(std::wstring_view name, wchar_t (&buffer)[kKeyBuffer], std::wstring* made) {
    wchar_t* out = buffer;
    if (name.size() > kKeyBuffer) {
        made->resize(name.size());
        out = made->data();
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const wchar_t c = name[i];
        // One character outside ASCII sends the whole name through ToUpper; what was folded so far
        // is dropped.
        if (static_cast<std::uint32_t>(c) >= 0x80) {
            *made = zr::platform::ToUpper(name);
            return *made;
        }
        out[i] = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - (L'a' - L'A')) : c;
    }
    return std::wstring_view(out, name.size());
}

}  // namespace

// The copied index stays right because classes are copied in the same order, at the same
// positions.
NamespaceData::NamespaceData(const NamespaceData& other) : name(other.name), class_index(other.class_index) {
    if (!other.compiled) {
        classes = other.classes;
        instances = other.instances;
        return;
    }
    // A loaded namespace is decoded in full here, and the copy is left in the plain form, ready
    // for AddClass and AddNewClass.
    classes.reserve(other.ClassCount());
    for (std::size_t i = 0; i < other.ClassCount(); ++i) classes.push_back(other.ClassAt(i));
    instances.reserve(other.InstanceCount());
    for (std::size_t k = 0; k < other.InstanceCount(); ++k) instances.push_back(other.InstanceAt(k));
}

NamespaceData& NamespaceData::operator=(const NamespaceData& other) {
    // The copy is complete before anything here is replaced. The temporary must bind to a move
    // assignment; without one this line would call itself.
    if (this != &other) *this = NamespaceData(other);
    return *this;
}

// Derived classes come after their superclass, so popping from the back frees each while the
// vector still holds its parent. A long chain is thus not torn down by nested destructors.
NamespaceData::~NamespaceData() {
    while (!classes.empty()) classes.pop_back();
}

std::size_t NamespaceData::ClassCount() const {
    return compiled ? compiled->classes.size() : classes.size();
}

std::shared_ptr<const ClassDef> NamespaceData::ClassAt(std::size_t i) const {
    if (!compiled) return classes[i];
    // Decoding stores its result in the entry, so even a const read needs the lock.
    std::lock_guard lock(compiled->mutex);
    return compiled->ClassLocked(i);
}

// No lock is needed: names and superclasses are filled in at the load, and decoding leaves them
// alone.
const std::wstring& NamespaceData::ClassNameAt(std::size_t i) const {
    return compiled ? compiled->classes[i].name : classes[i]->name;
}

const std::wstring& NamespaceData::SuperclassAt(std::size_t i) const {
    return compiled ? compiled->classes[i].superclass : classes[i]->superclass;
}

std::size_t NamespaceData::InstanceCount() const {
    return compiled ? compiled->instances.size() : instances.size();
}

// Gives the held object itself, not a clone, so a change made to it would show in the repository.
zr::com::ComPtr<IWbemClassObject> NamespaceData::InstanceAt(std::size_t k) const {
    if (!compiled) return instances[k];
    std::lock_guard lock(compiled->mutex);
    return compiled->InstanceLocked(k);
}

std::wstring_view NamespaceData::InstanceClassName(std::size_t k) const {
    // Answered from the class's position, without decoding the instance.
    if (compiled) return compiled->classes[compiled->instances[k].class_position].name;
    const CWbemObject* o = CWbemObject::FromInterface(instances[k].Get());
    return o != nullptr ? std::wstring_view(o->Class().name) : std::wstring_view();
}

bool NamespaceData::InstanceInheritsFrom(std::size_t k, std::wstring_view ancestor) const {
    if (!compiled) {
        const CWbemObject* o = CWbemObject::FromInterface(instances[k].Get());
        return o != nullptr && o->Class().InheritsFrom(ancestor);
    }
    // Follows parent positions without decoding, starting at the instance's own class, so that
    // name matches too. With the system classes in the order above, __Win32Provider goes 3, 2, 0,
    // then kNoParent. A parent always has a lower position, so the walk ends.
    for (std::size_t i = compiled->instances[k].class_position; i != CompiledNamespace::kNoParent;
         i = compiled->classes[i].parent) {
        if (NamesEqual(compiled->classes[i].name, ancestor)) return true;
    }
    return false;
}

std::shared_ptr<const ClassDef> NamespaceData::FindClass(std::wstring_view class_name) const {
    const std::ptrdiff_t i = FindClassIndex(class_name);
    return i < 0 ? nullptr : ClassAt(static_cast<std::size_t>(i));
}

std::ptrdiff_t NamespaceData::FindClassIndex(std::wstring_view class_name) const {
    wchar_t buffer[kKeyBuffer];
    std::wstring made;
    auto it = class_index.find(ClassKey(class_name, buffer, &made));
    return it == class_index.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

// For a name known to be new. The position is taken from the plain vector before the push, so the
// namespace must not be in its loaded form.
void NamespaceData::AddClass(std::shared_ptr<const ClassDef> def) {
    static_cast<void>(IndexNewClass(def->name, classes.size()));
    classes.push_back(std::move(def));
}

// On a duplicate name def is not moved from, so the caller still holds it.
bool NamespaceData::AddNewClass(std::shared_ptr<const ClassDef>& def) {
    if (!IndexNewClass(def->name, classes.size())) return false;
    classes.push_back(std::move(def));
    return true;
}

// An existing entry keeps its position and the result is false. The key is stored as a string of
// its own, since ClassKey's view may point into the local buffer.
bool NamespaceData::IndexNewClass(std::wstring_view class_name, std::size_t position) {
    wchar_t buffer[kKeyBuffer];
    std::wstring made;
    return class_index.try_emplace(std::wstring(ClassKey(class_name, buffer, &made)), position).second;
}

RepositoryData RepositoryData::Standard() {
    RepositoryData data;
    for (const wchar_t* ns : kStandardNamespaces) data.namespaces.push_back(MakeNamespace(ns));
    return data;
}

// The pointer is into the namespaces vector and is good only until a namespace is added.
NamespaceData* RepositoryData::FindNamespace(std::wstring_view name) {
    // A name in the form the repository keeps (what every connection and provider asks for) is
    // found as it is; other spellings are normalised first.
    if (name.find(L'/') == std::wstring_view::npos && name.find(L':') == std::wstring_view::npos &&
        !name.starts_with(L"\\\\")) {
        for (NamespaceData& ns : namespaces) {
            if (NamesEqual(ns.name, name)) return &ns;
        }
    }
    // "ROOT/zrx" becomes "ROOT\zrx" and matches "root\ZRX". A malformed name becomes empty and
    // matches none of the names created here.
    const std::wstring normalized = NormalizeNamespace(name);
    for (NamespaceData& ns : namespaces) {
        if (NamesEqual(ns.name, normalized)) return &ns;
    }
    return nullptr;
}

const NamespaceData* RepositoryData::FindNamespace(std::wstring_view name) const {
    return const_cast<RepositoryData*>(this)->FindNamespace(name);
}

// An empty or malformed name yields root. The reference lasts until the next namespace is added.
NamespaceData& RepositoryData::EnsureNamespace(std::wstring_view name) {
    std::wstring normalized = NormalizeNamespace(name);
    if (normalized.empty()) normalized = L"root";
    if (NamespaceData* existing = FindNamespace(normalized)) return *existing;
    // Each missing level is created in turn; existing levels keep their own spelling.
    std::wstring built;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = normalized.find(L'\\', start);
        const std::wstring prefix = normalized.substr(0, end);
        if (NamespaceData* level = FindNamespace(prefix)) {
            built = level->name;
        } else {
            // For "ROOT/zrx/sub", the first two levels are found and built becomes "root\ZRX", so
            // the new one is named "root\ZRX\sub". At the last level end is npos, and substr stops
            // at the end of the text.
            built = built.empty() ? prefix : built + L"\\" + normalized.substr(start, end - start);
            namespaces.push_back(MakeNamespace(built));
        }
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    // Looked up afresh, since push_back may have moved the elements.
    return *FindNamespace(normalized);
}

// Returns backslash-separated text with its case unchanged, or empty when a part is empty or holds
// a colon. "//server/root/wmi" gives "root\wmi".
std::wstring NormalizeNamespace(std::wstring_view text) {
    std::wstring s(text);
    for (wchar_t& c : s) {
        if (c == L'/') c = L'\\';
    }
    if (s.rfind(L"\\\\", 0) == 0) {
        // "\\server\ns": drop the server.
        const std::size_t cut = s.find(L'\\', 2);
        if (cut == std::wstring::npos) return L"";
        s = s.substr(cut + 1);
    }
    std::wstring out;
    std::size_t start = 0;
    // The bound includes s.size() so that a trailing separator yields an empty part and is
    // refused: "root\" has size 5, and the second pass starts at 5.
    while (start <= s.size()) {
        std::size_t end = s.find(L'\\', start);
        if (end == std::wstring::npos) end = s.size();
        const std::wstring part = s.substr(start, end - start);
        if (part.empty() || part.find(L':') != std::wstring::npos) return L"";
        if (!out.empty()) out += L'\\';
        out += part;
        start = end + 1;
    }
    return out;
}

}  // namespace zr::host
