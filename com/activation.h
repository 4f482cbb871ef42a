// Object activation: built-in classes of the COM layer and the WMI stand-in, and in-process servers
// found under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, loaded with dlopen and asked through
// their DllGetClassObject.
#pragma once

#include <string>

#include "com/class_factory.h"
#include "com/com_types.h"

#ifdef _WIN32
#include <wbemcli.h>
#include <wbemprov.h>
#include <wmiutils.h>
#else

enum COINIT { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();

// REGDB_E_CLASSNOTREG when the class is neither built in nor registered; CO_E_DLLNOTFOUND when
// the registered library cannot be loaded; CO_E_ERRORINDLL when it lacks DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID server_info, REFIID riid, LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object);
// Unloads every loaded in-process server whose DllCanUnloadNow answers S_OK, at once (the host
// frees its provider that way when it stops, with no request running).
void CoFreeUnusedLibraries();
// Unloads a loaded in-process server once its DllCanUnloadNow has answered S_OK at calls at least
// `unload_delay` milliseconds apart with no other answer between (0: at once; INFINITE: ten
// minutes). The delay covers a thread that is still returning from the server's code after the
// last release of its last object, as a sweep on one thread can meet while others work.
void CoFreeUnusedLibrariesEx(DWORD unload_delay, DWORD reserved);

// Well-known classes that the WMI stand-in registers as built-in classes.
inline constexpr CLSID CLSID_WbemDefPath{
    0xcf4cc405, 0xe2c5, 0x4ddd, {0xb3, 0xce, 0x5e, 0x75, 0x82, 0xd8, 0xc9, 0xfa}};
inline constexpr CLSID CLSID_WbemLocator{
    0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
inline constexpr CLSID CLSID_WbemAdministrativeLocator{
    0xcb8555cc, 0x9128, 0x11d1, {0xad, 0x9b, 0x00, 0xc0, 0x4f, 0xd8, 0xfd, 0xff}};

#endif  // _WIN32

namespace zr::com {

// Makes one object of a built-in class as its factory's CreateInstance does (outer, riid, object),
// without going through the class object.
using BuiltinCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** object);

// Registers a class served inside this process (the host's path parser and locator). The factory
// is AddRef'ed and kept until UnregisterBuiltinClass or process exit. With a creator,
// CoCreateInstance makes the class's objects through it, with no look-up under a lock and no
// reference to the factory: for classes activated for every request. The system's COM (Windows)
// always goes through the factory.
HRESULT RegisterBuiltinClass(REFCLSID clsid, IClassFactory* factory, BuiltinCreator create = nullptr);
void UnregisterBuiltinClass(REFCLSID clsid);

// The path of the library registered for a class, as InprocServer32's default value says.
HRESULT GetInprocServerPath(REFCLSID clsid, std::wstring* path);

// Loads an in-process server library directly (for `zrwmi register`); the handle stays loaded
// until FreeInprocServer. Null with a message on failure.
void* LoadInprocServer(const std::wstring& path, std::string* error);
void* GetInprocServerExport(void* library, const char* name);
void FreeInprocServer(void* library);

}  // namespace zr::com
