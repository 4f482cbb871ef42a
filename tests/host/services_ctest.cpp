// The per-record meta_class query, as providers run it, from many threads at once while another
// thread redefines the class: every answer is a whole definition of one version or the other,
// objects handed to another thread stay theirs, and a redefinition is seen by the next query.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "com/activation.h"
#include "com/variant.h"
#include "host/repository/repository.h"
#include "host/services/locator.h"
#include "tests/support/temp_root.h"

namespace zr::host {
namespace {

using zr::com::ComPtr;

constexpr wchar_t kQuery[] = L"SELECT * FROM meta_class WHERE __CLASS = \"ZT_Racing\"";

void Define(bool with_extra) {
    const std::string mof =
        std::string(
            "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\nclass ZT_Racing { [key] string Name; ") +
        (with_extra ? "uint32 Extra; " : "") + "};\n";
    std::string error;
    ASSERT_EQ(Repository::Instance().CompileMofText(mof, "racing.mof", false, &error),
              zr::com::WbemHr(WBEM_S_NO_ERROR))
        << error;
}

// The definition through a connection of its own, or null.
ComPtr<IWbemClassObject> QueryDefinition() {
    ComPtr<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IWbemLocator), locator.PutVoid()))) {
        return nullptr;
    }
    zr::com::Bstr ns(L"root\\ZRX");
    ComPtr<IWbemServices> services;
    if (FAILED(
            locator->ConnectServer(ns.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put())))
        return nullptr;
    zr::com::Bstr language(L"WQL");
    zr::com::Bstr text(kQuery);
    ComPtr<IEnumWbemClassObject> e;
    if (FAILED(services->ExecQuery(language.Get(), text.Get(),
                                   WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr, e.Put())))
        return nullptr;
    IWbemClassObject* batch[10] = {};
    ULONG returned = 0;
    const HRESULT hr = e->Next(30000, 10, batch, &returned);
    if (hr != zr::com::WbemHr(WBEM_S_FALSE) || returned != 1) {
        for (ULONG i = 0; i < returned; ++i) batch[i]->Release();
        return nullptr;
    }
    return ComPtr<IWbemClassObject>::Adopt(batch[0]);
}

// A whole definition: its class and server, and Extra present or absent as one version has it.
bool IsWhole(IWbemClassObject* object) {
    zr::com::Variant name;
    zr::com::Variant server;
    if (FAILED(object->Get(L"__CLASS", 0, name.Ptr(), nullptr, nullptr)) || name->vt != VT_BSTR ||
        std::wstring(name->bstrVal) != L"ZT_Racing" ||
        FAILED(object->Get(L"__SERVER", 0, server.Ptr(), nullptr, nullptr)) || server->vt != VT_BSTR ||
        SysStringLen(server->bstrVal) == 0) {
        return false;
    }
    zr::com::Variant count;
    if (FAILED(object->Get(L"__PROPERTY_COUNT", 0, count.Ptr(), nullptr, nullptr))) return false;
    const HRESULT extra = object->Get(L"Extra", 0, nullptr, nullptr, nullptr);
    return (count->lVal == 2 && extra == zr::com::WbemHr(WBEM_S_NO_ERROR)) ||
           (count->lVal == 1 && extra == zr::com::WbemHr(WBEM_E_NOT_FOUND));
}

TEST(ServicesThreads, RepeatedMetaClassQueriesFromManyThreadsWhileTheClassIsRedefined) {
    zr::test::TempRoot root;
    ASSERT_EQ(RegisterLocatorClasses(), S_OK);
    Define(false);
    std::atomic<int> bad{0};
    std::atomic<bool> stop{false};
    std::mutex handed_mutex;
    std::vector<ComPtr<IWbemClassObject>> handed;  // objects passed from the queriers to the reader
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                ComPtr<IWbemClassObject> object = QueryDefinition();
                if (!object || !IsWhole(object.Get())) ++bad;
                if (i % 7 == t) {
                    // Changed by its holder: must not show in any later answer.
                    zr::com::Variant v;
                    v->vt = VT_I4;
                    v->lVal = i;
                    if (FAILED(object->Put(L"Mine", 0, v.Ptr(), CIM_SINT32))) ++bad;
                } else if (i % 5 == 0) {
                    std::lock_guard lock(handed_mutex);
                    handed.push_back(object);
                }
            }
        });
    }
    std::thread reader([&] {
        while (!stop) {
            std::vector<ComPtr<IWbemClassObject>> taken;
            {
                std::lock_guard lock(handed_mutex);
                taken.swap(handed);
            }
            for (const auto& object : taken) {
                if (!IsWhole(object.Get())) ++bad;
            }
            std::this_thread::yield();
        }
    });
    std::thread redefiner([&] {
        for (int i = 0; i < 40; ++i) Define(i % 2 == 0);
    });
    redefiner.join();
    for (std::thread& t : threads) t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    // The last version, and nothing a holder put, is what the next query answers.
    Define(true);
    ComPtr<IWbemClassObject> last = QueryDefinition();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Get(L"Extra", 0, nullptr, nullptr, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(last->Get(L"Mine", 0, nullptr, nullptr, nullptr), zr::com::WbemHr(WBEM_E_NOT_FOUND));
    UnregisterLocatorClasses();
}

}  // namespace
}  // namespace zr::host
