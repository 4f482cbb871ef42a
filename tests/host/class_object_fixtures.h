// Small MOF-built fixtures for the tests of class objects, the compiler and the repository.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/variant.h"
#include "host/repository/class_object.h"
#include "host/repository/mof_compiler.h"
#include "host/repository/repository_data.h"
#include "platform/system_info.h"

namespace zr::host::test {

// Compiles text into the standard namespaces (starting in root\ZRX) and returns one class.
inline std::shared_ptr<const ClassDef> CompileClass(const std::wstring& mof, const std::wstring& class_name) {
    RepositoryData data = RepositoryData::Standard();
    std::string error;
    EXPECT_EQ(CompileMof(&data, mof, "fixture.mof", L"root\\ZRX", &error), zr::com::WbemHr(WBEM_S_NO_ERROR))
        << error;
    return data.FindNamespace(L"root\\ZRX")->FindClass(class_name);
}

// A machine whose NetBIOS name is TESTBOX while the object lives.
class TestBoxName : public zr::platform::ComputerNameSource {
  public:
    TestBoxName() : override_(this) {}
    bool Get(COMPUTER_NAME_FORMAT, std::wstring* name, DWORD*) override {
        *name = L"TESTBOX";
        return true;
    }

  private:
    zr::platform::ScopedComputerNameOverride override_;
};

inline VARIANT MakeI4(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

inline VARIANT MakeBstr(const std::wstring& s) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return x;
}

// The text form of a property's stored value, as MOF writes it ("NULL" when unset).
inline std::wstring StoredText(IWbemClassObject* object, const wchar_t* name) {
    CimValue v;
    if (!CWbemObject::FromInterface(object)->GetTypedValue(name, &v)) return L"<none>";
    return CimValueToMofText(v);
}

}  // namespace zr::host::test
