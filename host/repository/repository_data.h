// What the repository holds, as plain values: namespaces with their class definitions and static
// instances. The repository copies it, compiles MOF into the copy and swaps it in on success, so
// readers never see half a compile.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "com/com_ptr.h"
#include "host/repository/class_object.h"

namespace zr::host {

// What of a namespace read from the compiled form is not decoded yet (repository_cache.h).
struct CompiledNamespace;

// Hashes a class key the same whether it is held or viewed.
struct ClassKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view key) const { return std::hash<std::wstring_view>{}(key); }
};

struct NamespaceData {
    std::wstring name;                                         // "root\ZRX"
    std::vector<std::shared_ptr<const ClassDef>> classes;      // in the order defined; see AddClass
    std::vector<zr::com::ComPtr<IWbemClassObject>> instances;  // static instances, in order
    // Upper-cased name -> position.
    std::unordered_map<std::wstring, std::size_t, ClassKeyHash, std::equal_to<>> class_index;
    // Set for a namespace read from the compiled form: a command touches a few of its classes and
    // instances, which are decoded when first asked for through the readers below. classes and
    // instances are then empty; a copy is decoded whole, so what a compile changes always is.
    std::shared_ptr<CompiledNamespace> compiled;

    NamespaceData() = default;
    NamespaceData(const NamespaceData& other);
    NamespaceData(NamespaceData&&) = default;
    NamespaceData& operator=(const NamespaceData& other);
    NamespaceData& operator=(NamespaceData&&) = default;
    // The last holder of a long chain of derived classes would otherwise release it ancestor by
    // ancestor, one stack frame each: the most derived go first.
    ~NamespaceData();

    // The readers, whether decoded or compiled; safe from several threads at once.
    std::size_t ClassCount() const;
    std::shared_ptr<const ClassDef> ClassAt(std::size_t i) const;
    // Without decoding the class.
    const std::wstring& ClassNameAt(std::size_t i) const;
    const std::wstring& SuperclassAt(std::size_t i) const;
    std::size_t InstanceCount() const;
    zr::com::ComPtr<IWbemClassObject> InstanceAt(std::size_t k) const;
    // The name of the instance's class and whether it is or derives from `ancestor`, without
    // decoding the instance; empty and false for an object this host did not make.
    std::wstring_view InstanceClassName(std::size_t k) const;
    bool InstanceInheritsFrom(std::size_t k, std::wstring_view ancestor) const;

    std::shared_ptr<const ClassDef> FindClass(std::wstring_view name) const;
    // Position in classes, or -1.
    std::ptrdiff_t FindClassIndex(std::wstring_view name) const;
    // Appends a class of a name not yet defined here (replacing one keeps its position). Only for
    // a namespace decoded whole.
    void AddClass(std::shared_ptr<const ClassDef> def);
    // Appends the class unless one of its name is defined here already (false then, and def is
    // left as it was): the check and the index entry from one look at the name.
    bool AddNewClass(std::shared_ptr<const ClassDef>& def);
    // Files a class name at a position unless the name is filed already (false then).
    bool IndexNewClass(std::wstring_view name, std::size_t position);
};

struct RepositoryData {
    std::vector<NamespaceData> namespaces;

    // The standard namespaces: root, root\default, root\wmi and root\ZRX, each with the system
    // classes (__NAMESPACE, __Win32Provider, __InstanceProviderRegistration ...).
    static RepositoryData Standard();

    NamespaceData* FindNamespace(std::wstring_view name);
    const NamespaceData* FindNamespace(std::wstring_view name) const;
    // Creates the namespace and its parents (with the system classes) when missing.
    NamespaceData& EnsureNamespace(std::wstring_view name);
};

// "\\.\root\ZRX", "//./root/ZRX", "root/ZRX" -> "root\ZRX"; empty for text that is no namespace.
std::wstring NormalizeNamespace(std::wstring_view text);

}  // namespace zr::host
