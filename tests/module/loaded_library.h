// The provider library, loaded once for a test program from the build's bin folder (as a host
// keeps it while it is in use), with its exports.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/activation.h"
#include "com/class_factory.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"

namespace zr::test {

class LoadedLibrary {
  public:
    static LoadedLibrary& Get() {
        static LoadedLibrary library;
        return library;
    }
    DllGetClassObjectFn get_class_object = nullptr;
    DllCanUnloadNowFn can_unload_now = nullptr;
    DllRegisterServerFn register_server = nullptr;
    DllUnregisterServerFn unregister_server = nullptr;
    std::wstring path;

  private:
    LoadedLibrary() {
        const std::string file = zr::test::BuildBinPath("ZRWmiProc.so");
        path = zr::platform::Utf8ToWide(file);
        std::string error;
        void* handle = zr::com::LoadInprocServer(path, &error);
        EXPECT_NE(handle, nullptr) << error;
        if (handle == nullptr) return;
        get_class_object = reinterpret_cast<DllGetClassObjectFn>(
            zr::com::GetInprocServerExport(handle, "DllGetClassObject"));
        can_unload_now =
            reinterpret_cast<DllCanUnloadNowFn>(zr::com::GetInprocServerExport(handle, "DllCanUnloadNow"));
        register_server = reinterpret_cast<DllRegisterServerFn>(
            zr::com::GetInprocServerExport(handle, "DllRegisterServer"));
        unregister_server = reinterpret_cast<DllUnregisterServerFn>(
            zr::com::GetInprocServerExport(handle, "DllUnregisterServer"));
    }
};

}  // namespace zr::test
