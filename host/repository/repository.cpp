#include "host/repository/repository.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "host/paths/object_path.h"
#include "host/repository/mof_compiler.h"
#include "host/repository/mof_lexer.h"
#include "host/repository/repository_cache.h"
#include "host/repository/repository_data.h"
#include "platform/files.h"
#include "platform/kernel_objects.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace zr::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRepositoryFolder = "repository";
// The compiled form of the kept files (host/repository_cache.h); not a kept file itself.
constexpr const char* kCacheFile = ".compiled";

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

// What tells a kept file's content apart without reading it.
bool StampOf(const KeptFile& f, KeptFileStamp* stamp) {
#ifndef _WIN32
    struct stat st {};
    if (::stat(f.path.c_str(), &st) != 0) return false;
    *stamp = KeptFileStamp{f.number, f.path.filename().string(), static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                           static_cast<std::uint64_t>(st.st_ino)};
#else
    std::error_code ec;
    const auto size = fs::file_size(f.path, ec);
    if (ec) return false;
    const auto time = fs::last_write_time(f.path, ec);
    if (ec) return false;
    *stamp = KeptFileStamp{f.number, f.path.filename().string(), static_cast<std::uint64_t>(size),
                           static_cast<std::int64_t>(time.time_since_epoch().count()), 0};
#endif
    return true;
}

// The stamps of the kept files up to the first that cannot be looked at.
std::vector<KeptFileStamp> StampsOf(const std::vector<KeptFile>& kept) {
    std::vector<KeptFileStamp> stamps;
    for (const KeptFile& f : kept) {
        KeptFileStamp stamp;
        if (!StampOf(f, &stamp)) break;
        stamps.push_back(std::move(stamp));
    }
    return stamps;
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

// Generations are unique across repositories too, so that a generation remembered with what it
// held can never be met again in another repository.
std::uint64_t Repository::NextGeneration() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1) + 1;
}

Repository& Repository::Instance() {
    // Never destroyed: it holds only memory, which the system takes back at exit faster than
    // freeing it piece by piece would; it stays reachable, so leak checks pass it.
    static Repository* const repository = new Repository;
    return *repository;
}

// The standard namespaces are built on first use, as a process that loads a root replaces them
// with what the root holds.
Repository::Repository() = default;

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
    const fs::path dir = fs::path(root_) / kRepositoryFolder;
    const std::vector<KeptFile> kept = ListKept(dir);
    const std::vector<KeptFileStamp> stamps = StampsOf(kept);
    const std::string cache = (dir / kCacheFile).string();
    RepositoryData data;
    if (!kept.empty() && stamps.size() == kept.size() && ReadRepositoryCache(cache, stamps, &data)) {
        last_kept_ = kept.back().number;
        data_ = std::make_shared<const RepositoryData>(std::move(data));
        generation_.store(NextGeneration());
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    data = RepositoryData::Standard();
    const auto started = std::chrono::steady_clock::now();
    const HRESULT hr = CatchUpLocked(&data, error);
    const auto took = std::chrono::steady_clock::now() - started;
    if (SUCCEEDED(hr) && !kept.empty() && stamps.size() == kept.size() && last_kept_ == kept.back().number) {
        WriteRepositoryCache(cache, stamps, data);
    }
    if (took > std::chrono::seconds(1)) {
        std::size_t classes = 0;
        for (const NamespaceData& ns : data.namespaces) classes += ns.classes.size();
        std::fprintf(stderr,
                     "zrwmi: compiling the repository of %s (%zu MOF files, %zu classes) took %.1f s; "
                     "later processes load its compiled form\n",
                     root_.c_str(), kept.size(), classes, std::chrono::duration<double>(took).count());
    }
    data_ = std::make_shared<const RepositoryData>(std::move(data));
    generation_.store(NextGeneration());
    return hr;
}

bool Repository::IsEmpty() const {
    std::lock_guard lock(mutex_);
    // Kept files are never taken away: one compiled in means there is one.
    return root_.empty() || (last_kept_ == 0 && ListKept(fs::path(root_) / kRepositoryFolder).empty());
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
    RepositoryData copy = *DataLocked();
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
        // Still under the root's lock: the next process loads what this one holds without
        // compiling (the first use compiles the bundled schema here).
        const std::vector<KeptFile> kept = ListKept(dir);
        const std::vector<KeptFileStamp> stamps = StampsOf(kept);
        if (stamps.size() == kept.size() && kept.back().number == last_kept_)
            WriteRepositoryCache((dir / kCacheFile).string(), stamps, copy);
    }
    data_ = std::make_shared<const RepositoryData>(std::move(copy));
    generation_.store(NextGeneration());
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

const std::shared_ptr<const RepositoryData>& Repository::DataLocked() const {
    if (!data_) data_ = std::make_shared<const RepositoryData>(RepositoryData::Standard());
    return data_;
}

std::shared_ptr<const RepositoryData> Repository::Snapshot() const {
    std::lock_guard lock(mutex_);
    return DataLocked();
}

bool Repository::HasNamespace(const std::wstring& ns) const {
    return Snapshot()->FindNamespace(ns) != nullptr;
}

bool Repository::CanonicalNamespace(const std::wstring& ns, std::wstring* name) const {
    const auto data = Snapshot();
    const NamespaceData* n = data->FindNamespace(ns);
    if (n == nullptr) return false;
    *name = n->name;
    return true;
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
    for (std::size_t i = 0; i < n->ClassCount(); ++i) {
        if (include_system || n->ClassNameAt(i).rfind(L"__", 0) != 0) out.push_back(n->ClassAt(i));
    }
    return out;
}

std::vector<std::shared_ptr<const ClassDef>> Repository::DerivedClasses(const std::wstring& ns,
                                                                        const std::wstring& name) const {
    std::vector<std::shared_ptr<const ClassDef>> out;
    const auto data = Snapshot();
    const NamespaceData* n = data->FindNamespace(ns);
    if (n == nullptr) return out;
    // The tree below name, walked once through each class's direct subclasses (a redefined class
    // may derive from one defined after it), then listed in the order defined.
    const std::size_t count = n->ClassCount();
    std::unordered_map<std::wstring, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < count; ++i) {
        if (!n->SuperclassAt(i).empty()) children[zr::platform::ToUpper(n->SuperclassAt(i))].push_back(i);
    }
    std::vector<bool> in_tree(count, false);
    std::vector<std::wstring> pending{zr::platform::ToUpper(name)};
    while (!pending.empty()) {
        const std::wstring parent = std::move(pending.back());
        pending.pop_back();
        auto it = children.find(parent);
        if (it == children.end()) continue;
        for (std::size_t i : it->second) {
            if (in_tree[i] || NamesEqual(n->ClassNameAt(i), name)) continue;
            in_tree[i] = true;
            pending.push_back(zr::platform::ToUpper(n->ClassNameAt(i)));
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (in_tree[i]) out.push_back(n->ClassAt(i));
    }
    return out;
}

std::vector<zr::com::ComPtr<IWbemClassObject>> Repository::StaticInstances(
    const std::wstring& ns, const std::wstring& class_name) const {
    std::vector<zr::com::ComPtr<IWbemClassObject>> out;
    const auto data = Snapshot();
    const NamespaceData* n = data->FindNamespace(ns);
    if (n == nullptr) return out;
    for (std::size_t k = 0; k < n->InstanceCount(); ++k) {
        if (!NamesEqual(n->InstanceClassName(k), class_name)) continue;
        zr::com::ComPtr<IWbemClassObject> copy;
        if (SUCCEEDED(n->InstanceAt(k)->Clone(copy.Put()))) out.push_back(std::move(copy));
    }
    return out;
}

namespace {

// Calls visit with each __Win32Provider instance of the namespace in order until it returns true.
template <typename Visit>
void ForEachProvider(const NamespaceData& n, Visit&& visit) {
    for (std::size_t k = 0; k < n.InstanceCount(); ++k) {
        if (!n.InstanceInheritsFrom(k, L"__Win32Provider")) continue;
        const zr::com::ComPtr<IWbemClassObject> instance = n.InstanceAt(k);
        const CWbemObject* o = CWbemObject::FromInterface(instance.Get());
        if (o == nullptr) continue;
        ProviderRegistration r;
        r.ns = n.name;
        CimValue name;
        CimValue clsid;
        if (o->GetTypedValue(L"Name", &name)) (void)name.AsString(&r.name);
        if (o->GetTypedValue(L"CLSID", &clsid)) (void)clsid.AsString(&r.clsid_text);
        if (!zr::com::ParseGuid(r.clsid_text, &r.clsid)) r.clsid = GUID_NULL;
        if (visit(std::move(r))) return;
    }
}

}  // namespace

std::vector<ProviderRegistration> Repository::Providers(const std::wstring& ns) const {
    std::vector<ProviderRegistration> out;
    const auto data = Snapshot();
    const NamespaceData* n = data->FindNamespace(ns);
    if (n == nullptr) return out;
    ForEachProvider(*n, [&](ProviderRegistration r) {
        out.push_back(std::move(r));
        return false;
    });
    return out;
}

bool Repository::FindProvider(const std::wstring& ns, const std::wstring& class_name,
                              ProviderRegistration* out) const {
    const auto data = Snapshot();
    const NamespaceData* n = data->FindNamespace(ns);
    const auto def = n != nullptr ? n->FindClass(class_name) : nullptr;
    if (!def || def->provider_name.empty()) return false;
    bool found = false;
    // The registrations up to the class's own are all that is decoded.
    ForEachProvider(*n, [&](ProviderRegistration r) {
        if (!NamesEqual(r.name, def->provider_name)) return false;
        if (out != nullptr) *out = std::move(r);
        found = true;
        return true;
    });
    return found;
}

}  // namespace zr::host
