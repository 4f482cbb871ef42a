// A repository of small MOF fixtures and the services of one of its namespaces, for the tests of
// the host's services, queries and providers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/variant.h"
#include "host/repository/repository.h"
#include "host/services/services.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"

namespace zr::host::test {

using ObjectList = std::vector<zr::com::ComPtr<IWbemClassObject>>;

// Parts with every comparable kind of property, a subclass and three static instances.
inline constexpr char kPartsMof[] = R"(#pragma namespace("\\\\.\\root\\ZRX")
class ZT_Part {
    [Key] string Name;
    uint32 Count;
    sint32 Delta;
    uint64 Big;
    boolean Flag;
    string Note;
    uint16 Codes[];
};
class ZT_SpecialPart : ZT_Part {
    string Extra;
};
instance of ZT_Part { Name = "a"; Count = 1; Delta = -5; Big = 18446744073709551615; Flag = TRUE; Note = "Alpha"; Codes = {1, 2}; };
instance of ZT_Part { Name = "b"; Count = 4000000000; Delta = 7; Big = 3; Flag = FALSE; };
instance of ZT_SpecialPart { Name = "c"; Count = 2; Note = "gamma"; Extra = "x"; };
)";

// Gives each test an empty repository to compile MOF into and connections that read from it. A
// connection gets the plain address of repository_, so tests must release theirs before the
// fixture is destroyed; ComPtr locals in a test body do so on their own.
class ServicesFixture : public ::testing::Test {
  protected:
    // A failed assertion here returns only from Compile, not from its caller. Called from SetUp,
    // it still keeps the test body from running, because gtest checks for fatal failures between
    // the two.
    void Compile(const std::string& mof) {
        std::string error;
        ASSERT_EQ(repository_.CompileMofText(mof, "fixture.mof", false, &error),
                  zr::com::WbemHr(WBEM_S_NO_ERROR))
            << error;
    }
    zr::com::ComPtr<IWbemServices> Connect(const std::wstring& ns = L"root\\ZRX") {
        return Services::Create(ns, &repository_);
    }

    // Declared before repository_, so it is constructed first and destroyed last.
    zr::test::TempRoot root_;
    Repository repository_;
};

inline std::wstring StringProperty(IWbemClassObject* object, const wchar_t* name) {
    zr::com::Variant v;
    if (FAILED(object->Get(name, 0, v.Ptr(), nullptr, nullptr)) || v->vt != VT_BSTR) return L"<none>";
    return std::wstring(v->bstrVal, SysStringLen(v->bstrVal));
}

// True only for a property that exists and holds null; a failed Get gives false.
inline bool IsNullProperty(IWbemClassObject* object, const wchar_t* name) {
    zr::com::Variant v;
    return SUCCEEDED(object->Get(name, 0, v.Ptr(), nullptr, nullptr)) && v->vt == VT_NULL;
}

// Every object of an enumerator (the status of its last Next in *status).
inline ObjectList Drain(IEnumWbemClassObject* e, HRESULT* status = nullptr) {
    ObjectList objects;
    for (;;) {
        IWbemClassObject* batch[10] = {};
        ULONG returned = 0;
        const HRESULT hr = e->Next(static_cast<LONG>(WBEM_INFINITE), 10, batch, &returned);
        // Objects are taken before the status is looked at, because a last, partly filled batch
        // arrives together with WBEM_S_FALSE. With 23 objects the calls return 10, 10 and 3. Adopt
        // takes over the reference that Next handed out.
        for (ULONG i = 0; i < returned; ++i)
            objects.push_back(zr::com::ComPtr<IWbemClassObject>::Adopt(batch[i]));
        if (hr != zr::com::WbemHr(WBEM_S_NO_ERROR)) {
            if (status) *status = hr;
            return objects;
        }
    }
}

// The values of one string property of every object, in order.
inline std::vector<std::wstring> Strings(const ObjectList& objects, const wchar_t* name) {
    std::vector<std::wstring> values;
    for (const auto& o : objects) values.push_back(StringProperty(o.Get(), name));
    return values;
}

inline HRESULT RunQuery(IWbemServices* services, const std::wstring& query, ObjectList* objects,
                        LONG flags = WBEM_FLAG_FORWARD_ONLY) {
    zr::com::Bstr language(L"WQL");
    zr::com::Bstr text(query);
    zr::com::ComPtr<IEnumWbemClassObject> e;
    const HRESULT hr = services->ExecQuery(language.Get(), text.Get(), flags, nullptr, e.Put());
    // *objects is left as it was when the query is refused outright.
    if (FAILED(hr)) return hr;
    HRESULT last = zr::com::WbemHr(WBEM_S_NO_ERROR);
    *objects = Drain(e.Get(), &last);
    // WBEM_S_FALSE is the normal end of an enumeration and is reported as success. An error met
    // while reading is returned as it is, with the objects read before it in *objects.
    return last == zr::com::WbemHr(WBEM_S_FALSE) ? zr::com::WbemHr(WBEM_S_NO_ERROR) : last;
}

}  // namespace zr::host::test
