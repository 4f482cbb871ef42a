// IWbemLocator of the host, served for CLSID_WbemLocator and CLSID_WbemAdministrativeLocator.
// ConnectServer takes a namespace as "root\ZRX", "\\.\root\ZRX", "//./root/ZRX" or
// "\\SERVER\root\ZRX" (any letter case) and hands out that namespace's services.
#pragma once

#include <string>

#include "com/class_factory.h"
#include "com/com_ptr.h"
#include "com/unknown_impl.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

// The namespace part of a ConnectServer argument, separators as "\"; false when the text names
// none.
bool NamespaceFromConnectText(const std::wstring& text, std::wstring* ns);

class Locator final : public zr::com::UnknownImpl<IWbemLocator> {
  public:
    static zr::com::ComPtr<IWbemLocator> Create();
    // What activation makes (IClassFactory::CreateInstance's arguments). A locator holds no state,
    // so a thread's last one is handed out again once every client has released it.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object);
    // WBEM_E_INVALID_NAMESPACE when the repository has no such namespace; WBEM_E_INVALID_PARAMETER
    // for a null out pointer.
    HRESULT ConnectServer(const BSTR ns, const BSTR user, const BSTR password, const BSTR locale,
                          LONG security_flags, const BSTR authority, IWbemContext* ctx,
                          IWbemServices** services) override;

  private:
    Locator() = default;
};

// The class object registered for both locator class identifiers.
class LocatorFactory final : public zr::com::UnknownImpl<IClassFactory> {
  public:
    static zr::com::ComPtr<IClassFactory> Create();
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

  private:
    LocatorFactory() = default;
};

// Registers the locators as built-in classes of the COM layer (and removes them again).
[[nodiscard]] HRESULT RegisterLocatorClasses();
void UnregisterLocatorClasses();

}  // namespace zr::host
