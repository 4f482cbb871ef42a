#include "host/repository.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/mof_compiler.h"
#include "host/mof_lexer.h"
#include "host/object_path.h"
#include "host/repository_data.h"
#include "platform/files.h"
#include "platform/kernel_objects.h"
#include "platform/machine_root.h"

namespace zr::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRepositoryFolder = "repository";

// Kept files are "NNNNNN-name.mof"; the number gives the order of compilation.
struct KeptFile {
    unsigned number;
    fs::path path;
};

std::vector<KeptFile> ListKept(const fs::path& dir) {
    std::vector<KeptFile> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 8 || name[6] != '-' || !std::all_of(name.begin(), name.begin() + 6, ::isdigit))
            continue;
        files.push_back({static_cast<unsigned>(std::stoul(name.substr(0, 6))), it->path()});
    }
    std::sort(files.begin(), files.end(),
              [](const KeptFile& a, const KeptFile& b) { return a.number < b.number; });
    return files;
}

bool ReadBytes(const fs::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return false;
    *out = s.str();
    return true;
}

// Serialises writers of one machine root's repository across processes.
class ScopedRepositoryLock {
  public:
    ScopedRepositoryLock() : handle_(CreateMutexW(nullptr, FALSE, L"Global\\zr_repository")) {
        if (handle_ != nullptr) {
            const DWORD r = WaitForSingleObject(handle_, INFINITE);
            owned_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        }
    }
    ~ScopedRepositoryLock() {
        if (handle_ == nullptr) return;
        if (owned_) ReleaseMutex(handle_);
        CloseHandle(handle_);
    }
    ScopedRepositoryLock(const ScopedRepositoryLock&) = delete;
    ScopedRepositoryLock& operator=(const ScopedRepositoryLock&) = delete;

  private:
    HANDLE handle_;
    bool owned_ = false;
};

}  // namespace

Repository& Repository::Instance() {
    static Repository repository;
    return repository;
}

Repository::Repository() : data_(std::make_shared<const RepositoryData>(RepositoryData::Standard())) {}

Repository::~Repository() = default;

HRESULT Repository::CatchUpLocked(RepositoryData* data, std::string* error) {
    if (root_.empty()) return zr::com::WbemHr(WBEM_S_NO_ERROR);
    for (const KeptFile& f : ListKept(fs::path(root_) / kRepositoryFolder)) {
        if (f.number <= last_kept_) continue;
        std::string bytes;
        if (!ReadBytes(f.path, &bytes)) {
            if (error != nullptr) *error = f.path.string() + ": cannot be read";
            return zr::com::WbemHr(WBEM_E_NOT_FOUND);
        }
        const HRESULT hr =
            CompileMof(data, DecodeMofBytes(bytes), f.path.filename().string(), kDefaultMofNamespace, error);
        if (FAILED(hr)) return hr;
        last_kept_ = f.number;
    }
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT Repository::Load(const std::string& root, std::string* error) {
    std::lock_guard lock(mutex_);
    root_ = root.empty() ? zr::platform::MachineRoot() : root;
    last_kept_ = 0;
    RepositoryData data = RepositoryData::Standard();
    const HRESULT hr = CatchUpLocked(&data, error);
    data_ = std::make_shared<const RepositoryData>(std::move(data));
    return hr;
}

bool Repository::IsEmpty() const {
    std::lock_guard lock(mutex_);
    return root_.empty() || ListKept(fs::path(root_) / kRepositoryFolder).empty();
}

HRESULT Repository::CompileMofPath(const std::string& posix_path, std::string* error) {
    std::error_code ec;
    if (fs::is_directory(posix_path, ec)) {
        std::vector<fs::path> files;
        for (fs::directory_iterator it(posix_path, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".mof") files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            const HRESULT hr = CompileMofPath(f.string(), error);
            if (FAILED(hr)) return hr;
        }
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    std::string bytes;
    if (!ReadBytes(posix_path, &bytes)) {
        if (error != nullptr) *error = posix_path + ": cannot be read";
        return zr::com::WbemHr(WBEM_E_NOT_FOUND);
    }
    return CompileMofText(bytes, fs::path(posix_path).filename().string(), true, error);
}

HRESULT Repository::CompileMofText(const std::string& text, const std::string& file_name, bool persist,
                                   std::string* error) {
    std::lock_guard lock(mutex_);
    const bool keep = persist && !root_.empty();
    std::unique_ptr<ScopedRepositoryLock> root_lock;
    if (keep) root_lock = std::make_unique<ScopedRepositoryLock>();
    RepositoryData copy = *data_;
    // What other processes of this root compiled meanwhile comes first, so that the kept files
    // always replay into what this process holds.
    const unsigned kept_before = last_kept_;
    if (keep) {
        const HRESULT hr = CatchUpLocked(&copy, error);
        if (FAILED(hr)) {
            last_kept_ = kept_before;
            return hr;
        }
    }
    const HRESULT hr = CompileMof(&copy, DecodeMofBytes(text), file_name, kDefaultMofNamespace, error);
    if (FAILED(hr)) {
        last_kept_ = kept_before;
        return hr;
    }
    if (keep) {
        const fs::path dir = fs::path(root_) / kRepositoryFolder;
        std::error_code ec;
        fs::create_directories(dir, ec);
        // Owner-only; a folder its owner made read-only stays so, and the write below fails.
        fs::permissions(dir, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove, ec);
        unsigned number = last_kept_;
        for (const KeptFile& f : ListKept(dir)) number = std::max(number, f.number);
        ++number;
        std::string prefix = std::to_string(number);
        if (prefix.size() < 6) prefix.insert(0, 6 - prefix.size(), '0');
        prefix += '-';
        std::string base = fs::path(file_name).filename().string();
        if (base.empty()) base = "text.mof";
        const fs::path target = dir / (prefix + base);
        const fs::path temp = dir / (".tmp-" + std::to_string(number) + "-" + base);
        // On disk before the rename publishes it, so that a crash never leaves part of a file kept.
        if (int system_error = zr::platform::WriteWholeFile(temp.string(), text); system_error != 0) {
            fs::remove(temp, ec);
            last_kept_ = kept_before;
            if (error != nullptr)
                *error = zr::platform::FileFailureText("write", temp.string(), system_error);
            return zr::com::WbemHr(WBEM_E_FAILED);
        }
#ifdef _WIN32
        if (::_wrename(temp.c_str(), target.c_str()) != 0) {
#else
        if (::rename(temp.c_str(), target.c_str()) != 0) {
#endif
            const int system_error = errno;
            fs::remove(temp, ec);
            last_kept_ = kept_before;
            if (error != nullptr)
                *error = zr::platform::FileFailureText("write", target.string(), system_error);
            return zr::com::WbemHr(WBEM_E_FAILED);
        }
        if (int system_error = zr::platform::SyncFolderOf(target.string()); system_error != 0) {
            if (error != nullptr)
                *error = zr::platform::FileFailureText("write", target.string(), system_error);
            return zr::com::WbemHr(WBEM_E_FAILED);
        }
        last_kept_ = number;
    }
    data_ = std::make_shared<const RepositoryData>(std::move(copy));
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

std::shared_ptr<const RepositoryData> Repository::Snapshot() const {
    std::lock_guard lock(mutex_);
    return data_;
}

bool Repository::HasNamespace(const std::wstring& ns) const {
    return Snapshot()->FindNamespace(ns) != nullptr;
}

std::vector<std::wstring> Repository::Namespaces() const {
    std::vector<std::wstring> names;
    for (const NamespaceData& ns : Snapshot()->namespaces) names.push_back(ns.name);
    return names;
}

std::shared_ptr<const ClassDef> Repository::FindClass(const std::wstring& ns,
                                                      const std::wstring& name) const {
    const auto data = Snapshot();
    const NamespaceData* n = data->FindNamespace(ns);
    return n != nullptr ? n->FindClass(name) : nullptr;
}

std::vector<std::shared_ptr<const ClassDef>> Repository::Classes(const std::wstring& ns,
                                                                 bool include_system) const {
    std::vector<std::shared_ptr<const ClassDef>> out;
    const auto data = Snapshot();
    const NamespaceData* n = data->FindNamespace(ns);
    if (n == nullptr) return out;
    for (const auto& c : n->classes) {
        if (include_system || c->name.rfind(L"__", 0) != 0) out.push_back(c);
    }
    return out;
}

std::vector<std::shared_ptr<const ClassDef>> Repository::DerivedClasses(const std::wstring& ns,
                                                                        const std::wstring& name) const {
    std::vector<std::shared_ptr<const ClassDef>> out;
    const auto data = Snapshot();
    const NamespaceData* n = data->FindNamespace(ns);
    if (n == nullptr) return out;
    for (const auto& c : n->classes) {
        if (!NamesEqual(c->name, name) && c->InheritsFrom(name)) out.push_back(c);
    }
    return out;
}

std::vector<zr::com::ComPtr<IWbemClassObject>> Repository::StaticInstances(
    const std::wstring& ns, const std::wstring& class_name) const {
    std::vector<zr::com::ComPtr<IWbemClassObject>> out;
    const auto data = Snapshot();
    const NamespaceData* n = data->FindNamespace(ns);
    if (n == nullptr) return out;
    for (const auto& instance : n->instances) {
        CWbemObject* o = CWbemObject::FromInterface(instance.Get());
        if (o == nullptr || !NamesEqual(o->Class().name, class_name)) continue;
        zr::com::ComPtr<IWbemClassObject> copy;
        if (SUCCEEDED(instance->Clone(copy.Put()))) out.push_back(std::move(copy));
    }
    return out;
}

std::vector<ProviderRegistration> Repository::Providers(const std::wstring& ns) const {
    std::vector<ProviderRegistration> out;
    const auto data = Snapshot();
    const NamespaceData* n = data->FindNamespace(ns);
    if (n == nullptr) return out;
    for (const auto& instance : n->instances) {
        CWbemObject* o = CWbemObject::FromInterface(instance.Get());
        if (o == nullptr || !o->Class().InheritsFrom(L"__Win32Provider")) continue;
        ProviderRegistration r;
        r.ns = n->name;
        CimValue name;
        CimValue clsid;
        if (o->GetTypedValue(L"Name", &name)) (void)name.AsString(&r.name);
        if (o->GetTypedValue(L"CLSID", &clsid)) (void)clsid.AsString(&r.clsid_text);
        if (!zr::com::ParseGuid(r.clsid_text, &r.clsid)) r.clsid = GUID_NULL;
        out.push_back(std::move(r));
    }
    return out;
}

bool Repository::FindProvider(const std::wstring& ns, const std::wstring& class_name,
                              ProviderRegistration* out) const {
    const auto def = FindClass(ns, class_name);
    if (!def || def->provider_name.empty()) return false;
    for (ProviderRegistration& r : Providers(ns)) {
        if (NamesEqual(r.name, def->provider_name)) {
            if (out != nullptr) *out = std::move(r);
            return true;
        }
    }
    return false;
}

}  // namespace zr::host
