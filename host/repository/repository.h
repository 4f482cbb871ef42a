// The repository of the WMI stand-in: namespaces (root, root\wmi, root\ZRX and any that a MOF
// creates) holding class definitions and static instances, compiled from MOF, and the provider
// registrations (__Win32Provider instances) through which dynamic classes are served.
//
// Persistence: every MOF file that compiled without error is copied, numbered in order, into
// ROOT/repository/ (written under a lock file, published by an atomic rename); Load recompiles
// them all. Many processes may share one root.
//
// The bundled schema: zr::host::BundledSchemaPath() (host/wmi_host.h) names the schema folder of
// the source tree or the one beside the zrwmi executable; CompileMofPath compiles each of its
// *.mof files in name order (schema/wmi.mof: root\wmi; schema/zrx.mof: root\ZRX).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "host/repository/class_object.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

// A __Win32Provider instance of one namespace.
struct ProviderRegistration {
    std::wstring ns;
    std::wstring name;        // Name: the provider class name ("CZRProcessorChipProv")
    std::wstring clsid_text;  // CLSID exactly as the MOF wrote it
    CLSID clsid{};            // parsed; GUID_NULL when the text is no GUID
};

struct RepositoryData;  // namespaces, classes and instances (class_object values, copied on write)

class Repository {
  public:
    // The process's repository (what the host's services use).
    static Repository& Instance();
    // A repository with only the standard namespaces and their system classes, not persisted
    // (tests build their own).
    Repository();
    ~Repository();
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    // Sets the machine root (POSIX folder) and recompiles every MOF file kept in ROOT/repository/.
    // An empty root: the platform's machine root. Returns the first file's error, if any (the
    // files before it stay compiled).
    [[nodiscard]] HRESULT Load(const std::string& root, std::string* error);
    // True when ROOT/repository/ holds no compiled file yet (the host then compiles the bundled
    // schema).
    bool IsEmpty() const;

    // Compiles one MOF file (or each *.mof of a folder, in name order) into the repository; on
    // success the file is kept for later loads (when a root is loaded). Nothing changes on an
    // error, which reads "FILE:LINE:COLUMN: message". WBEM_E_INVALID_SYNTAX for a syntax error,
    // WBEM_E_INVALID_CLASS / WBEM_E_INVALID_SUPERCLASS / WBEM_E_TYPE_MISMATCH / WBEM_E_NOT_FOUND
    // for what the text names wrongly, WBEM_E_NOT_FOUND / E_FAIL when the file cannot be read.
    [[nodiscard]] HRESULT CompileMofPath(const std::string& posix_path, std::string* error);
    // Compiles MOF text; file_name only names the text in messages. Persisted when persist is true
    // and a root is loaded.
    [[nodiscard]] HRESULT CompileMofText(const std::string& text, const std::string& file_name, bool persist,
                                         std::string* error);

    // Namespace names are compared without regard to case, as are class and property names.
    bool HasNamespace(const std::wstring& ns) const;
    // The namespace's name as created ("root\ZRX" for "ROOT/zrx"); false when there is none.
    bool CanonicalNamespace(const std::wstring& ns, std::wstring* name) const;
    // Moves whenever what the repository holds is replaced (a load, a compile).
    std::uint64_t Generation() const { return generation_.load(); }
    std::vector<std::wstring> Namespaces() const;  // their names as created ("root\ZRX")
    std::shared_ptr<const ClassDef> FindClass(const std::wstring& ns, const std::wstring& name) const;
    // Every class of the namespace in the order defined; system classes ("__...") only when asked.
    std::vector<std::shared_ptr<const ClassDef>> Classes(const std::wstring& ns,
                                                         bool include_system = false) const;
    // Classes derived from name at any depth (not name itself), in the order defined.
    std::vector<std::shared_ptr<const ClassDef>> DerivedClasses(const std::wstring& ns,
                                                                const std::wstring& name) const;
    // The static instances of exactly that class (not of derived classes), as fresh clones.
    std::vector<zr::com::ComPtr<IWbemClassObject>> StaticInstances(const std::wstring& ns,
                                                                   const std::wstring& class_name) const;
    // The provider that serves a dynamic class: the Provider("...") qualifier of the class matched
    // with a __Win32Provider instance's Name in the same namespace. False when the class has none
    // or no registration carries that name.
    bool FindProvider(const std::wstring& ns, const std::wstring& class_name,
                      ProviderRegistration* out) const;
    std::vector<ProviderRegistration> Providers(const std::wstring& ns) const;

  private:
    static std::uint64_t NextGeneration();
    std::shared_ptr<const RepositoryData> Snapshot() const;
    // data_, the standard namespaces when nothing was loaded or compiled yet; the caller holds mutex_.
    const std::shared_ptr<const RepositoryData>& DataLocked() const;
    // Compiles the kept files numbered after last_kept_ into data; the caller holds mutex_.
    [[nodiscard]] HRESULT CatchUpLocked(RepositoryData* data, std::string* error);

    mutable std::mutex mutex_;
    mutable std::shared_ptr<const RepositoryData> data_;  // null until first needed
    std::string root_;                                    // POSIX machine root; empty: not persisted
    unsigned last_kept_ = 0;                              // number of the last kept file compiled into data_
    std::atomic<std::uint64_t> generation_{NextGeneration()};
};

}  // namespace zr::host
