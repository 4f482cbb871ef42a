#include "host/repository/repository_data.h"

#include <cstdint>

#include "host/paths/object_path.h"
#include "host/repository/mof_compiler.h"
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

constexpr const wchar_t* kStandardNamespaces[] = {L"root", L"root\\default", L"root\\wmi", L"root\\ZRX"};

// The system classes, compiled once, in a namespace without a name.
const std::vector<std::shared_ptr<const ClassDef>>& SystemClasses() {
    static const std::vector<std::shared_ptr<const ClassDef>> classes = [] {
        RepositoryData scratch;
        scratch.namespaces.emplace_back().name = L"root";
        std::string error;
        (void)CompileMof(&scratch, kSystemClassesMof, "system", L"root", &error);
        return scratch.namespaces.front().classes;
    }();
    return classes;
}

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
// repository's) without a call per character.
std::wstring ClassKey(std::wstring_view name) {
    std::wstring key(name);
    for (wchar_t& c : key) {
        if (static_cast<std::uint32_t>(c) >= 0x80) return zr::platform::ToUpper(name);
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - (L'a' - L'A'));
    }
    return key;
}

}  // namespace

NamespaceData::~NamespaceData() {
    while (!classes.empty()) classes.pop_back();
}

std::shared_ptr<const ClassDef> NamespaceData::FindClass(std::wstring_view class_name) const {
    const std::ptrdiff_t i = FindClassIndex(class_name);
    return i < 0 ? nullptr : classes[static_cast<std::size_t>(i)];
}

std::ptrdiff_t NamespaceData::FindClassIndex(std::wstring_view class_name) const {
    auto it = class_index.find(ClassKey(class_name));
    return it == class_index.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

void NamespaceData::AddClass(std::shared_ptr<const ClassDef> def) {
    class_index.emplace(ClassKey(def->name), classes.size());
    classes.push_back(std::move(def));
}

bool NamespaceData::AddNewClass(std::shared_ptr<const ClassDef>& def) {
    if (!class_index.try_emplace(ClassKey(def->name), classes.size()).second) return false;
    classes.push_back(std::move(def));
    return true;
}

RepositoryData RepositoryData::Standard() {
    RepositoryData data;
    for (const wchar_t* ns : kStandardNamespaces) data.namespaces.push_back(MakeNamespace(ns));
    return data;
}

NamespaceData* RepositoryData::FindNamespace(std::wstring_view name) {
    // A name in the form the repository keeps (what every connection and provider asks for) is
    // found as it is; other spellings are normalised first.
    if (name.find(L'/') == std::wstring_view::npos && name.find(L':') == std::wstring_view::npos &&
        !name.starts_with(L"\\\\")) {
        for (NamespaceData& ns : namespaces) {
            if (NamesEqual(ns.name, name)) return &ns;
        }
    }
    const std::wstring normalized = NormalizeNamespace(name);
    for (NamespaceData& ns : namespaces) {
        if (NamesEqual(ns.name, normalized)) return &ns;
    }
    return nullptr;
}

const NamespaceData* RepositoryData::FindNamespace(std::wstring_view name) const {
    return const_cast<RepositoryData*>(this)->FindNamespace(name);
}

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
            built = built.empty() ? prefix : built + L"\\" + normalized.substr(start, end - start);
            namespaces.push_back(MakeNamespace(built));
        }
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return *FindNamespace(normalized);
}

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
