// One instance read by many threads while another thread keeps putting values into it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/repository/class_object.h"
#include "tests/host/class_object_fixtures.h"

namespace zr::host {
namespace {

// Readers fetch the path, fetch S and clone the instance while this thread changes S and N. The
// key is set before they start and not changed again, so the path has one right answer throughout.
TEST(ClassObjectThreads, ConcurrentGetsAndPutsOnOneInstance) {
    auto def = test::CompileClass(L"class T { [Key] string K; uint32 N; string S; };", L"T");
    auto instance = CWbemObject::NewInstance(def, L"TESTBOX");
    VARIANT k = test::MakeBstr(L"key");
    ASSERT_EQ(instance->Put(L"K", 0, &k, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    VariantClear(&k);
    std::atomic<bool> stop{false};
    // Readers count failures here instead of asserting, and the main thread checks the sum after
    // the joins.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                VARIANT v;
                VariantInit(&v);
                // The status is tested first, so bstrVal is read only after a Get that succeeded.
                if (instance->Get(L"__RELPATH", 0, &v, nullptr, nullptr) !=
                        zr::com::WbemHr(WBEM_S_NO_ERROR) ||
                    std::wstring(v.bstrVal) != L"T.K=\"key\"") {
                    ++bad;
                }
                VariantClear(&v);
                // S is null until the first put, and reading it must succeed then too. Its value
                // changes constantly, so only the status is checked.
                if (instance->Get(L"S", 0, &v, nullptr, nullptr) != zr::com::WbemHr(WBEM_S_NO_ERROR)) ++bad;
                VariantClear(&v);
                zr::com::ComPtr<IWbemClassObject> copy;
                if (instance->Clone(copy.Put()) != zr::com::WbemHr(WBEM_S_NO_ERROR)) ++bad;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // The length runs from 0 to 49 and starts over, so the string readers may be copying is
        // replaced by one of another size.
        VARIANT v = test::MakeBstr(std::wstring(static_cast<std::size_t>(i % 50), L'x'));
        ASSERT_EQ(instance->Put(L"S", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
        VariantClear(&v);
        v = test::MakeI4(i);
        ASSERT_EQ(instance->Put(L"N", 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
    }
    // Readers test stop once per round, so it must be set before the joins or they would never
    // return.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace zr::host
