// Class objects asked for from several threads at once: each class gets one object.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "com/com_ptr.h"
#include "tests/module/loaded_library.h"

namespace {

TEST(ModuleThreads, FirstRequestsFromManyThreadsCreateOneClassObject) {
    zr::test::TempRoot root;
    auto& library = zr::test::LoadedLibrary::Get();
    CLSID clsid{};
    ASSERT_TRUE(zr::com::ParseGuid(L"{61A12496-AE09-4f73-A745-5A1A540EEA26}", &clsid));
    constexpr int kThreads = 8;
    std::vector<IClassFactory*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. Each thread writes just its
        // own element of seen, so no lock is needed.
        threads.emplace_back([&, t] {
            zr::com::ComPtr<IClassFactory> factory;
            // The element stays null if either call fails. The stored pointer outlives its
            // reference and is used for comparing addresses, never for a call.
            if (library.get_class_object(clsid, __uuidof(IClassFactory), factory.PutVoid()) == S_OK) {
                zr::com::ComPtr<IUnknown> object;
                if (factory->CreateInstance(nullptr, __uuidof(IUnknown), object.PutVoid()) == S_OK)
                    seen[t] = factory.Get();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (IClassFactory* factory : seen) EXPECT_EQ(factory, seen[0]);
    // Equality alone would also hold if all threads had failed.
    EXPECT_NE(seen[0], nullptr);
    // The threads' smart pointers have released everything by now.
    EXPECT_EQ(library.can_unload_now(), S_OK);
}

}  // namespace
