#include "host/paths/path_parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "com/com_ptr.h"

namespace {

using zr::com::ComPtr;
using zr::com::Variant;

// One parser object shared by threads that reload it and read it: every read sees one whole path
// (either of the two), never a mix, and nothing races.
TEST(PathParserConcurrencyTest, SharedParserReadsWholePaths) {
    ComPtr<IWbemPath> path;
    ASSERT_EQ(zr::host::CreatePathParser(path.Put()), S_OK);
    const wchar_t* texts[] = {L"ZR_Processor.DeviceID=\"CPU0\"",
                              L"ZR_ProcessorChip.CreationClassName=\"C\",Tag=\"T\""};
    ASSERT_EQ(path->SetText(WBEMPATH_CREATE_ACCEPT_ALL, texts[0]), S_OK);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
            if (path->SetText(WBEMPATH_CREATE_ACCEPT_ALL, texts[i % 2]) != S_OK) ++failures;
        }
    });
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ULONG length = 128;
                wchar_t buffer[128];
                if (path->GetText(WBEMPATH_GET_RELATIVE_ONLY, &length, buffer) != S_OK ||
                    (std::wstring(buffer) != texts[0] && std::wstring(buffer) != texts[1])) {
                    ++failures;
                }
                ComPtr<IWbemPathKeyList> keys;
                if (path->GetKeyList(keys.Put()) != S_OK) {
                    ++failures;
                    continue;
                }
                ULONG count = 0;
                if (keys->GetCount(&count) != S_OK || count < 1 || count > 2) ++failures;
                // The key may be gone by now: then the index is refused, nothing else happens.
                Variant value;
                ULONG name_length = 64;
                wchar_t name[64];
                ULONG type = 0;
                const HRESULT hr = keys->GetKey2(1, 0, &name_length, name, value.Ptr(), &type);
                if (hr != S_OK && hr != zr::com::WbemHr(WBEM_E_INVALID_PARAMETER)) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
