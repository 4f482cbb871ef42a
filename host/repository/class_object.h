// Class definitions and the IWbemClassObject that WMI hands out for both a class definition and
// its instances, with the qualifier sets of both.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "host/paths/object_path.h"
#include "host/repository/cim_value.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

struct Qualifier {
    std::wstring name;
    CimValue value;  // Key, Dynamic ... without a value are boolean TRUE
    LONG flavor = 0;
};
using QualifierList = std::vector<Qualifier>;
// Names compared without regard to case; null when absent.
const Qualifier* FindQualifier(const QualifierList& list, std::wstring_view name);

struct PropertyDef {
    std::wstring name;
    CIMTYPE type = CIM_EMPTY;  // with CIM_FLAG_ARRAY for arrays
    std::wstring ref_class;    // for CIM_REFERENCE: the class named before "ref" (may be empty)
    bool key = false;
    QualifierList qualifiers;
    CimValue default_value;     // null when the class gives none
    std::wstring origin_class;  // the class that declared the property
};

using ValueList = std::vector<CimValue>;

struct ClassDef {
    std::wstring name;
    std::wstring superclass;  // empty for a root class
    std::wstring ns;          // "root\ZRX"
    // The superclass's definition as it stood when this class was derived from it (null for a
    // root class). Ancestors are shared, not copied, so a long chain of derived classes costs
    // each class only its own definition.
    std::shared_ptr<const ClassDef> parent;
    std::vector<PropertyDef> properties;  // inherited first, in declaration order
    QualifierList qualifiers;             // Dynamic, Provider, Association, Abstract, Description ...
    std::wstring provider_name;           // the Provider("...") qualifier (inherited), or empty

    // Index into properties, or -1 (without regard to case).
    int FindProperty(std::wstring_view name) const;
    std::vector<std::wstring> KeyNames() const;  // in property order
    bool IsDynamic() const;
    bool IsAssociation() const;
    bool IsAbstract() const;
    // True for the class itself and for any ancestor name (without regard to case).
    bool InheritsFrom(std::wstring_view ancestor) const;
    // True for an ancestor name only.
    bool HasAncestor(std::wstring_view ancestor) const;
    // The ancestors' names, nearest first (the superclass first), and the root class's name.
    std::vector<std::wstring> Derivation() const;
    std::size_t AncestorCount() const;
    const std::wstring& Dynasty() const;
    // Every property's default (null of its type where the class gives none), worked out once per
    // definition and shared by the objects made from it until they change a value. Only for a
    // definition that no longer changes.
    std::shared_ptr<const ValueList> DefaultValues() const;
    // True when a property's name begins with "__" as the system properties' names do, so that a
    // name of that form must be looked for among the properties before the system properties.
    // Worked out once; only for a definition that no longer changes.
    bool HasSystemStyleNames() const;

  private:
    // A copy of a definition is a new definition: it works its defaults out anew.
    struct DefaultsCache {
        DefaultsCache() = default;
        DefaultsCache(const DefaultsCache&) {}
        DefaultsCache& operator=(const DefaultsCache&) {
            std::lock_guard lock(mutex);
            values.reset();
            system_style_names.store(-1, std::memory_order_relaxed);
            return *this;
        }
        mutable std::mutex mutex;
        mutable std::shared_ptr<const ValueList> values;
        mutable std::atomic<int> system_style_names{-1};  // -1: not worked out yet
    };
    DefaultsCache defaults_;
};

enum class SystemPropertyId : int {
    kGenus,
    kClass,
    kSuperclass,
    kDynasty,
    kRelPath,
    kPropertyCount,
    kDerivation,
    kServer,
    kNamespace,
    kPath,
};

// A class definition (genus 1) or an instance (genus 2). Property storage is guarded by a mutex,
// so one object may be read from several threads at once (the host indicates a cached instance to
// several clients).
class CWbemObject final : public IWbemClassObject {
  public:
    // The class definition object of def.
    static zr::com::ComPtr<IWbemClassObject> NewClassObject(std::shared_ptr<const ClassDef> def,
                                                            const std::wstring& server);
    // An instance with every property at its class default (what SpawnInstance gives).
    // An instance holding the given values (one per property of def), as a kept repository has it.
    static zr::com::ComPtr<IWbemClassObject> NewInstanceWithValues(std::shared_ptr<const ClassDef> def,
                                                                   const std::wstring& server,
                                                                   std::shared_ptr<const ValueList> values);
    static zr::com::ComPtr<IWbemClassObject> NewInstance(std::shared_ptr<const ClassDef> def,
                                                         const std::wstring& server);
    // The object behind an interface that this host made (also one a provider spawned and then
    // indicated), or null for a foreign object. No reference is added.
    static CWbemObject* FromInterface(IWbemClassObject* object);

    // A class object's Put of a new property or Delete replaces its definition; those two must not
    // race with readers of Class(). Instances never replace theirs.
    const ClassDef& Class() const { return *def_; }
    std::shared_ptr<const ClassDef> ClassPtr() const { return def_; }
    bool IsInstance() const { return instance_; }
    const std::wstring& Server() const { return server_; }
    // Instances: "Class.K1=\"v\",K2=3" from the keys, empty while a key is unset.
    // Classes: the class name.
    std::wstring RelativePath() const;
    // "\\SERVER\root\ZRX:" + RelativePath(), empty when the relative path is.
    std::wstring FullPath() const;
    // The stored value of a non-system property or of a system property (__CLASS ...) as a typed
    // value; false for a name the class does not have.
    bool GetTypedValue(std::wstring_view name, CimValue* value) const;
    // Calls read with the stored values (one per Class().properties entry) under the object's lock,
    // for a reader that goes through every property without copying each or finding it by name.
    template <class Read>
    void ReadValues(Read&& read) const {
        std::lock_guard lock(mutex_);
        read(*values_);
    }
    // Sets a non-system property to a value of its declared type (the MOF compiler's and the
    // host's path; no conversion; a value passed as a temporary is moved in). WBEM_E_NOT_FOUND or
    // WBEM_E_TYPE_MISMATCH.
    [[nodiscard]] HRESULT SetTypedValue(std::wstring_view name, CimValue value);

    // True when the caller's reference is the only one (see zr::com::UnknownImpl).
    bool IsSoleReference() const { return HasReferences(1); }
    // True when exactly `count` references are held, all of them known to the caller.
    bool HasReferences(ULONG count) const { return refs_.load(std::memory_order_acquire) == count; }
    // True while no value was ever set or reset and no enumeration of properties begun: the
    // object is as it was made, and may be handed out again as a new one once it is sole.
    bool IsPristine() const { return !changed_.load(std::memory_order_relaxed); }

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // IWbemClassObject
    HRESULT GetQualifierSet(IWbemQualifierSet** set) override;
    HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) override;
    HRESULT Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) override;
    HRESULT Delete(LPCWSTR name) override;
    HRESULT GetNames(LPCWSTR qualifier_name, LONG flags, VARIANT* qualifier_value,
                     SAFEARRAY** names) override;
    // Flags 0 enumerates the system properties first, then the others in class order;
    // WBEM_FLAG_NONSYSTEM_ONLY only the others.
    HRESULT BeginEnumeration(LONG flags) override;
    HRESULT Next(LONG flags, BSTR* name, VARIANT* value, CIMTYPE* type, LONG* flavor) override;
    HRESULT EndEnumeration() override;
    HRESULT GetPropertyQualifierSet(LPCWSTR property, IWbemQualifierSet** set) override;
    HRESULT Clone(IWbemClassObject** copy) override;
    HRESULT GetObjectText(LONG flags, BSTR* text) override;
    HRESULT SpawnDerivedClass(LONG flags, IWbemClassObject** new_class) override;
    HRESULT SpawnInstance(LONG flags, IWbemClassObject** instance) override;
    HRESULT CompareTo(LONG flags, IWbemClassObject* other) override;
    HRESULT GetPropertyOrigin(LPCWSTR name, BSTR* class_name) override;
    HRESULT InheritsFrom(LPCWSTR ancestor) override;
    // The repository's classes declare no methods.
    HRESULT GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) override;
    HRESULT PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override;
    HRESULT DeleteMethod(LPCWSTR) override;
    HRESULT BeginMethodEnumeration(LONG) override;
    HRESULT NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override;
    HRESULT EndMethodEnumeration() override;
    HRESULT GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override;
    HRESULT GetMethodOrigin(LPCWSTR, BSTR*) override;

    CWbemObject(std::shared_ptr<const ClassDef> def, std::wstring server, bool instance);
    CWbemObject(const CWbemObject&) = delete;
    CWbemObject& operator=(const CWbemObject&) = delete;

    // The values as they stand, one per Class().properties entry.
    std::shared_ptr<const ValueList> SnapshotValues() const;

  private:
    ~CWbemObject() = default;

    // The values to change, copied first while shared with another object; the caller holds mutex_.
    ValueList& MutableValues();
    // Property names by GetNames/BeginEnumeration flags; the caller holds mutex_.
    std::vector<std::wstring> SelectNames(LONG flags, const wchar_t* qualifier_name,
                                          const CimValue* qualifier_value) const;
    std::wstring ObjectText() const;
    std::wstring RelativePathLocked(const std::vector<CimValue>& values) const;
    // The caller holds mutex_. False (SystemValue) or WBEM_E_NOT_FOUND (SystemVariant) for a name
    // that is no system property.
    bool SystemValue(std::wstring_view name, const ValueList& values, CimValue* out) const;
    HRESULT SystemVariant(std::wstring_view name, const ValueList& values, VARIANT* out, CIMTYPE* type) const;
    HRESULT SystemIdVariant(SystemPropertyId id, CIMTYPE type, const ValueList& values, VARIANT* out) const;
    // Get of a system property that stays as the object was made (its server; an instance's
    // class), answered without the lock: true with *status when name is one.
    bool GetFixedSystemProperty(const wchar_t* name, VARIANT* value, CIMTYPE* type, LONG* flavor,
                                HRESULT* status) const;
    // Get of the server.
    HRESULT GetServer(VARIANT* value, CIMTYPE* type, LONG* flavor) const;
    // The same for the fixed system properties other than the server.
    bool GetOtherFixedProperty(SystemPropertyId id, CIMTYPE type_of, VARIANT* value, CIMTYPE* type,
                               LONG* flavor, HRESULT* status) const;
    // The rest of Get: the stored properties, and the system properties made under the lock.
    HRESULT GetStored(const wchar_t* name, VARIANT* value, CIMTYPE* type, LONG* flavor) const;
    CimValue SystemValueOf(SystemPropertyId id, CIMTYPE type, const ValueList& values) const;
    // The value of a system property of type string (nullopt: null), in `made` when it is made
    // rather than stored.
    std::optional<std::wstring_view> SystemText(SystemPropertyId id, const ValueList& values,
                                                std::wstring* made) const;

    std::shared_ptr<const ClassDef> def_;
    std::wstring server_;
    bool instance_;
    // No property of the class had a name of the system properties' form when the object was
    // made; a Put or Delete never adds or removes a system property's name, so a system
    // property's name then always means the system property.
    bool plain_system_names_;
    std::atomic<ULONG> refs_{1};
    mutable std::mutex mutex_;
    std::shared_ptr<const ValueList> values_;  // one per def_->properties entry; copied on write
    std::atomic<bool> changed_{false};         // see IsPristine
    // BeginEnumeration/Next state.
    bool enumerating_ = false;
    std::vector<std::wstring> enum_names_;
    std::size_t enum_index_ = 0;
};

// A qualifier set over a copy of the qualifiers: Put and Delete change that copy only, never the
// class definition.
zr::com::ComPtr<IWbemQualifierSet> NewQualifierSet(QualifierList qualifiers);

}  // namespace zr::host
