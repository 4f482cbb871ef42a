/*
 * Answers for the local machine in place of a provider: one function decides whether that applies
 * to a class, the other builds the instance. The caller is expected to ask the first before the
 * second, since building checks neither the namespace nor the class name.
 */
#include "host/services/computer_system_source.h"

#include <vector>

#include "host/paths/object_path.h"
#include "host/repository/cim_value.h"
#include "host/repository/repository.h"
#include "platform/system_info.h"

namespace zr::host {
namespace {

// Tries a fixed buffer first and grows it only on ERROR_MORE_DATA, when the call has put the
// needed size into size. An empty name counts as a failure, so the caller moves on to the next
// format.
bool ComputerName(COMPUTER_NAME_FORMAT format, std::wstring* name) {
    std::vector<wchar_t> buffer(256, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!GetComputerNameExW(format, buffer.data(), &size)) {
        if (GetLastError() != ERROR_MORE_DATA) return false;
        buffer.assign(static_cast<std::size_t>(size) + 1, L'\0');
        size = static_cast<DWORD>(buffer.size());
        if (!GetComputerNameExW(format, buffer.data(), &size)) return false;
    }
    // On success size is the length without the terminator, so the unused tail of the buffer stays
    // out.
    name->assign(buffer.data(), size);
    return !name->empty();
}

}  // namespace

bool IsComputerSystemSourceClass(const Repository& repository, const std::wstring& ns,
                                 const std::shared_ptr<const ClassDef>& def) {
    return def && NamesEqual(ns, kComputerSystemNamespace) && NamesEqual(def->name, kComputerSystemClass) &&
           def->provider_name.empty() && repository.StaticInstances(ns, def->name).empty();
}

zr::com::ComPtr<IWbemClassObject> ComputerSystemInstance(std::shared_ptr<const ClassDef> def) {
    std::wstring name;
    bool named = false;
    for (COMPUTER_NAME_FORMAT format :
         {ComputerNameDnsFullyQualified, ComputerNameDnsHostname, ComputerNameNetBIOS}) {
        if ((named = ComputerName(format, &name))) break;
    }
    if (!def || !named) return nullptr;
    zr::com::ComPtr<IWbemClassObject> instance = CWbemObject::NewInstance(def, LocalServerName());
    CWbemObject* object = CWbemObject::FromInterface(instance.Get());
    // Both keys must be set; an instance with only one would have an incomplete path, so null is
    // returned instead.
    if (object == nullptr ||
        FAILED(object->SetTypedValue(L"CreationClassName", CimValue::String(def->name))) ||
        FAILED(object->SetTypedValue(L"Name", CimValue::String(name)))) {
        return nullptr;
    }
    return instance;
}

}  // namespace zr::host
