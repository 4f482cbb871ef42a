// The host's own instance of the computer system class of root\ZRX (ZR_WinComputerSystem): the
// sibling provider that serves it elsewhere is not part of this machine, so the host answers for
// this one computer, and the system ends of the processor associations resolve. Keys only:
// CreationClassName "ZR_WinComputerSystem" and Name, the computer's DNS fully qualified name
// (else its DNS host name, else its NetBIOS name: the order in which the provider names it).
// A repository that holds static instances of the class, or a class given a provider, is served
// as it is instead.
#pragma once

#include <memory>
#include <string>

#include "com/com_ptr.h"
#include "host/repository/class_object.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

class Repository;

inline constexpr wchar_t kComputerSystemNamespace[] = L"root\\ZRX";
inline constexpr wchar_t kComputerSystemClass[] = L"ZR_WinComputerSystem";

// True when the host serves the one instance of this class itself.
bool IsComputerSystemSourceClass(const Repository& repository, const std::wstring& ns,
                                 const std::shared_ptr<const ClassDef>& def);

// The one instance; null when the computer has no name.
zr::com::ComPtr<IWbemClassObject> ComputerSystemInstance(std::shared_ptr<const ClassDef> def);

}  // namespace zr::host
