#include "com/activation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "com/com_ptr.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/com/test_server/test_server.h"
#include "tests/support/temp_root.h"

namespace {

using zr::com::ComPtr;

// Activations, unload sweeps and built-in registrations on many threads at once: every
// activation succeeds, and no library is unloaded under a living object (that would crash).
TEST(ActivationConcurrencyTest, ActivateAndFreeLibrariesFromManyThreads) {
    zr::test::TempRoot root;
    const std::wstring key = L"CLSID\\" + zr::com::GuidToString(CLSID_TestServerObject) + L"\\InprocServer32";
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                              nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    const std::wstring path = zr::platform::Utf8ToWide(zr::test::BuildBinPath("libzr_com_test_server.so"));
    ASSERT_EQ(RegSetValueExW(handle, L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(handle);

    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Every thread rests now and then, so that the sweeper finds the library unused
                // long enough to unload it and the next activations load it again.
                if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(40));
                ComPtr<ITestServerObject> object;
                if (CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                                     __uuidof(ITestServerObject), object.PutVoid()) != S_OK ||
                    object->LockCount() < 1) {
                    ++failures;
                }
            }
        });
    }
    // With a delay, as a sweep beside working threads must: a thread may still be returning from
    // the library's code after it released the last object.
    std::thread sweeper([&] {
        while (!stop) CoFreeUnusedLibrariesEx(20, 0);
    });
    constexpr CLSID kOther{0x7e57c1a5, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::thread registrar([&] {
        ComPtr<IClassFactory> factory;
        for (int i = 0; i < 200; ++i) {
            if (CoGetClassObject(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, nullptr,
                                 __uuidof(IClassFactory), factory.PutVoid()) != S_OK ||
                zr::com::RegisterBuiltinClass(kOther, factory.Get()) != S_OK) {
                ++failures;
            }
            ComPtr<ITestServerObject> object;
            const HRESULT hr = CoCreateInstance(kOther, nullptr, CLSCTX_INPROC_SERVER,
                                                __uuidof(ITestServerObject), object.PutVoid());
            if (hr != S_OK) ++failures;
            zr::com::UnregisterBuiltinClass(kOther);
        }
    });
    for (std::thread& t : threads) t.join();
    registrar.join();
    stop = true;
    sweeper.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
