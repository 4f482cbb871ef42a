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

struct NamespaceData {
    std::wstring name;                                          // "root\ZRX"
    std::vector<std::shared_ptr<const ClassDef>> classes;       // in the order defined; see AddClass
    std::vector<zr::com::ComPtr<IWbemClassObject>> instances;   // static instances, in order
    std::unordered_map<std::wstring, std::size_t> class_index;  // upper-cased name -> position

    NamespaceData() = default;
    NamespaceData(const NamespaceData&) = default;
    NamespaceData(NamespaceData&&) = default;
    NamespaceData& operator=(const NamespaceData&) = default;
    NamespaceData& operator=(NamespaceData&&) = default;
    // The last holder of a long chain of derived classes would otherwise release it ancestor by
    // ancestor, one stack frame each: the most derived go first.
    ~NamespaceData();

    std::shared_ptr<const ClassDef> FindClass(std::wstring_view name) const;
    // Position in classes, or -1.
    std::ptrdiff_t FindClassIndex(std::wstring_view name) const;
    // Appends a class of a name not yet defined here (replacing one keeps its position).
    void AddClass(std::shared_ptr<const ClassDef> def);
    // Appends the class unless one of its name is defined here already (false then, and def is
    // left as it was): the check and the index entry from one look at the name.
    bool AddNewClass(std::shared_ptr<const ClassDef>& def);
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
