/*
 * Checks the WMI path parser through its COM interfaces, the way a provider uses it. One helper
 * activates an empty parser through the class factory and a second one also sets a text on it; the
 * tests take their objects mainly from these two. They cover the flags that describe a path,
 * refusal of bad text, the protocol for caller-supplied buffers, the typed key values and the text
 * forms. A key list works on the path it came from, so edits made through the list must show in
 * the path's text.
 */
#include "host/paths/path_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/activation.h"
#include "com/com_ptr.h"
#include "platform/text.h"

namespace {

using zr::com::ComPtr;
using zr::com::Variant;

// Used for traces and failure messages, which are narrow text.
std::string Narrow(const std::wstring& s) {
    return zr::platform::WideToUtf8(s);
}

// The parser as a provider reaches it: the factory of the built-in class, then CreateInstance.
ComPtr<IWbemPath> NewParser() {
    // This runs for each new parser, so registering the class again must also return S_OK.
    EXPECT_EQ(zr::host::RegisterPathParserClass(), S_OK);
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(CoGetClassObject(CLSID_WbemDefPath, CLSCTX_INPROC_SERVER, nullptr, __uuidof(IClassFactory),
                               factory.PutVoid()),
              S_OK);
    ComPtr<IWbemPath> path;
    // The check above does not end the function, so a missing factory is tested for here. The
    // caller then gets an empty pointer.
    if (factory) {
        EXPECT_EQ(factory->CreateInstance(nullptr, __uuidof(IWbemPath), path.PutVoid()), S_OK);
    }
    return path;
}

// Gives a parser that already holds the text. It returns a value, so it can only use the non-fatal
// checks; a refused text is reported and the calling test goes on.
ComPtr<IWbemPath> Parsed(const wchar_t* text) {
    ComPtr<IWbemPath> path = NewParser();
    EXPECT_EQ(path->SetText(WBEMPATH_CREATE_ACCEPT_ALL, text), S_OK) << Narrow(text);
    return path;
}

TEST(PathParserTest, InfoFlagsTellTheKindOfPath) {
    // Masks the result down to the flags that the table speaks about. Other bits that GetInfo sets
    // are ignored, apart from the V2 flag, which is tested separately.
    const ULONGLONG kKinds =
        WBEMPATH_INFO_IS_CLASS_REF | WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_IS_COMPOUND |
        WBEMPATH_INFO_IS_SINGLETON | WBEMPATH_INFO_HAS_MACHINE_NAME | WBEMPATH_INFO_ANON_LOCAL_MACHINE |
        WBEMPATH_INFO_PATH_HAD_SERVER | WBEMPATH_INFO_HAS_IMPLIED_KEY | WBEMPATH_INFO_SERVER_NAMESPACE_ONLY;
    // One named key makes an instance, and a second one makes it compound as well. A dot as server
    // gives the anonymous-machine flag in place of the machine-name flag, but both kinds count as
    // having had a server. A path that stops at the namespace is neither a class nor an instance
    // reference.
    const struct {
        const wchar_t* path;
        ULONGLONG kinds;
    } cases[] = {
        {L"ZR_ProcessorChip", WBEMPATH_INFO_IS_CLASS_REF},
        {L"ZR_Processor.DeviceID=\"CPU0\"", WBEMPATH_INFO_IS_INST_REF},
        {L"ZR_ProcessorChip.CreationClassName=\"ZR_ProcessorChip\",Tag=\"P1\"",
         WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_IS_COMPOUND},
        {L"ZR_X=\"v\"", WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_HAS_IMPLIED_KEY},
        {L"ZR_X=@", WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_IS_SINGLETON},
        {L"\\\\SRV\\root\\ZRX:ZR_X.A=1",
         WBEMPATH_INFO_IS_INST_REF | WBEMPATH_INFO_HAS_MACHINE_NAME | WBEMPATH_INFO_PATH_HAD_SERVER},
        {L"\\\\.\\root\\ZRX:ZR_X",
         WBEMPATH_INFO_IS_CLASS_REF | WBEMPATH_INFO_ANON_LOCAL_MACHINE | WBEMPATH_INFO_PATH_HAD_SERVER},
        {L"\\\\.\\root\\ZRX", WBEMPATH_INFO_SERVER_NAMESPACE_ONLY | WBEMPATH_INFO_ANON_LOCAL_MACHINE |
                                  WBEMPATH_INFO_PATH_HAD_SERVER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        ComPtr<IWbemPath> path = Parsed(c.path);
        ULONGLONG info = 0;
        ASSERT_EQ(path->GetInfo(0, &info), S_OK);
        EXPECT_EQ(info & kKinds, c.kinds);
        EXPECT_NE(info & WBEMPATH_INFO_V2_COMPLIANT, 0u);
    }
}

TEST(PathParserTest, SetTextRefusesWhatDoesNotParseAndKeepsThePreviousPath) {
    ComPtr<IWbemPath> path = Parsed(L"ZR_Processor.DeviceID=\"CPU0\"");
    for (const wchar_t* bad : {L"", L"X.A=", L"X.A=\"open", L"\\\\SRV", L"X.A=1 2"}) {
        SCOPED_TRACE(Narrow(bad));
        EXPECT_EQ(path->SetText(WBEMPATH_CREATE_ACCEPT_ALL, bad), zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
    }
    EXPECT_EQ(path->SetText(WBEMPATH_CREATE_ACCEPT_ALL, nullptr), zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
    // The path set at the start is still held after all the refused texts and the null pointer.
    // The comparison ignores case.
    EXPECT_EQ(path->IsSameClassName(L"zr_processor"), TRUE);
}

TEST(PathParserTest, ClassNameFollowsTheBufferProtocol) {
    ComPtr<IWbemPath> path = Parsed(L"\\\\SRV\\root\\ZRX:ZR_ProcessorChip.Tag=\"P1\"");
    // A null buffer with length 0 asks only for the size that is needed.
    ULONG length = 0;
    ASSERT_EQ(path->GetClassName(&length, nullptr), S_OK);
    EXPECT_EQ(length, 17u);  // "ZR_ProcessorChip" and the NUL
    std::vector<wchar_t> small(16, L'#');
    // The name alone fills 16 characters, so the NUL has no room. The call must then report 17 and
    // leave the buffer as it was.
    length = 16;
    EXPECT_EQ(path->GetClassName(&length, small.data()), zr::com::WbemHr(WBEM_E_BUFFER_TOO_SMALL));
    EXPECT_EQ(length, 17u);
    EXPECT_EQ(small[0], L'#');
    std::vector<wchar_t> exact(17);
    length = 17;
    ASSERT_EQ(path->GetClassName(&length, exact.data()), S_OK);
    EXPECT_EQ(std::wstring(exact.data()), L"ZR_ProcessorChip");
    EXPECT_EQ(path->GetClassName(nullptr, exact.data()), zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));

    ComPtr<IWbemPath> ns_only = Parsed(L"\\\\.\\root\\ZRX");
    length = 17;
    // Length and buffer are large enough here, so the error can only come from the missing class
    // name.
    EXPECT_EQ(ns_only->GetClassName(&length, exact.data()), zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH));
    // A parser that was never given a text answers in the same way as one without a class.
    ComPtr<IWbemPath> empty = NewParser();
    EXPECT_EQ(empty->GetClassName(&length, exact.data()), zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH));
}

// What one key must give. The variant type selects which of text and number is compared, and the
// CIM type is kept apart from it because a 64-bit number arrives as a string.
struct ExpectedKey {
    const wchar_t* name;
    VARTYPE vt;
    const wchar_t* text;  // VT_BSTR
    LONG number;          // VT_I4, VT_BOOL
    ULONG cim_type;
};

TEST(PathParserTest, KeysComeWithValueAndApparentType) {
    const wchar_t* text =
        L"ZR_Y.Name=\"P \\\"1\\\"\",Big=4294967296,Neg=-9000000000,Small=-3,Hex=0x10,On=TRUE,"
        L"Ref=\"\\\\\\\\SRV\\\\root\\\\ZRX:ZR_Processor.DeviceID=\\\"CPU0\\\"\"";
    // Big and Neg lie outside the 32-bit range, so they travel as decimal text in a BSTR while
    // their CIM type still says integer. Small and Hex fit and come as VT_I4, with 0x10 read as
    // 16.
    const ExpectedKey expected[] = {
        {L"Name", VT_BSTR, L"P \"1\"", 0, CIM_STRING},
        {L"Big", VT_BSTR, L"4294967296", 0, CIM_UINT64},
        {L"Neg", VT_BSTR, L"-9000000000", 0, CIM_SINT64},
        {L"Small", VT_I4, nullptr, -3, CIM_SINT32},
        {L"Hex", VT_I4, nullptr, 16, CIM_SINT32},
        {L"On", VT_BOOL, nullptr, VARIANT_TRUE, CIM_BOOLEAN},
        {L"Ref", VT_BSTR, L"\\\\SRV\\root\\ZRX:ZR_Processor.DeviceID=\"CPU0\"", 0, CIM_STRING},
    };
    ComPtr<IWbemPath> path = Parsed(text);
    ComPtr<IWbemPathKeyList> keys;
    ASSERT_EQ(path->GetKeyList(keys.Put()), S_OK);
    ULONG count = 0;
    ASSERT_EQ(keys->GetCount(&count), S_OK);
    // The counts must agree before the loop, which indexes the expected table by key number.
    ASSERT_EQ(count, std::size(expected));
    // As the provider asks: a name buffer one longer than the path text.
    const std::wstring whole(text);
    std::vector<wchar_t> name(whole.size() + 1);
    for (ULONG i = 0; i < count; ++i) {
        const ExpectedKey& e = expected[i];
        SCOPED_TRACE(Narrow(e.name));
        // The length goes in as the room available and comes back as the characters used, NUL
        // included, so it must be set anew for each key.
        ULONG length = static_cast<ULONG>(name.size());
        Variant value;
        ULONG cim_type = 0;
        ASSERT_EQ(keys->GetKey2(i, 0, &length, name.data(), value.Ptr(), &cim_type), S_OK);
        EXPECT_EQ(std::wstring(name.data()), e.name);
        EXPECT_EQ(length, std::wcslen(e.name) + 1);
        EXPECT_EQ(cim_type, e.cim_type);
        // The variant type is checked first because it tells which member of the union may be
        // read.
        ASSERT_EQ(value->vt, e.vt);
        if (e.vt == VT_BSTR) {
            EXPECT_EQ(std::wstring(value->bstrVal), e.text);
        } else if (e.vt == VT_I4) {
            EXPECT_EQ(value->lVal, e.number);
        } else {
            EXPECT_EQ(value->boolVal, e.number);
        }
    }
    ULONG length = static_cast<ULONG>(name.size());
    Variant value;
    ULONG cim_type = 0;
    // Indexes start at 0, so the count itself is the first one out of range.
    EXPECT_EQ(keys->GetKey2(count, 0, &length, name.data(), value.Ptr(), &cim_type),
              zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
    // The name "Name" needs 5 characters with its NUL. With room for 2, the call fails but still
    // reports the 5.
    length = 2;
    EXPECT_EQ(keys->GetKey2(0, 0, &length, name.data(), value.Ptr(), &cim_type),
              zr::com::WbemHr(WBEM_E_BUFFER_TOO_SMALL));
    EXPECT_EQ(length, 5u);
}

TEST(PathParserTest, TextOfThePathInItsForms) {
    // The text uses forward slashes and a hexadecimal number, so its normalized form differs from
    // the original.
    ComPtr<IWbemPath> path = Parsed(L"//SRV/root/ZRX:ZR_X.A=\"a\\\\b\",B=0x1");
    // Calls twice: the first call learns the length, the second fills a buffer of exactly that
    // size.
    auto text = [&](ULONG flags) {
        ULONG length = 0;
        EXPECT_EQ(path->GetText(static_cast<LONG>(flags), &length, nullptr), S_OK);
        std::vector<wchar_t> buffer(length);
        EXPECT_EQ(path->GetText(static_cast<LONG>(flags), &length, buffer.data()), S_OK);
        return std::wstring(buffer.data());
    };
    EXPECT_EQ(text(0), L"\\\\SRV\\root\\ZRX:ZR_X.A=\"a\\\\b\",B=1");
    EXPECT_EQ(text(WBEMPATH_GET_RELATIVE_ONLY), L"ZR_X.A=\"a\\\\b\",B=1");
    // The compressed form writes the backslash inside the quoted value once instead of twice.
    EXPECT_EQ(text(WBEMPATH_GET_RELATIVE_ONLY | WBEMPATH_COMPRESSED), L"ZR_X.A=\"a\\b\",B=1");
    EXPECT_EQ(text(WBEMPATH_GET_SERVER_AND_NAMESPACE_ONLY), L"\\\\SRV\\root\\ZRX");
    EXPECT_EQ(text(WBEMPATH_GET_NAMESPACE_ONLY), L"root\\ZRX");
    EXPECT_EQ(text(WBEMPATH_GET_ORIGINAL), L"//SRV/root/ZRX:ZR_X.A=\"a\\\\b\",B=0x1");
    ULONG ns_count = 0;
    ASSERT_EQ(path->GetNamespaceCount(&ns_count), S_OK);
    // The two parts are root and ZRX; the server is not counted.
    EXPECT_EQ(ns_count, 2u);
    // The argument is compared with the server in the path, without regard to case.
    EXPECT_EQ(path->IsLocal(L"srv"), TRUE);
    EXPECT_EQ(path->IsLocal(L"OTHER"), FALSE);
}

TEST(PathParserTest, KeyListEditsShowInThePath) {
    // Builds a path without setting a text: the class name first, then the keys through the list.
    ComPtr<IWbemPath> path = NewParser();
    ASSERT_EQ(path->SetClassName(L"ZR_Processor"), S_OK);
    ComPtr<IWbemPathKeyList> keys;
    ASSERT_EQ(path->GetKeyList(keys.Put()), S_OK);
    Variant v;
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(L"CPU\"0");
    ASSERT_EQ(keys->SetKey2(L"DeviceID", 0, CIM_STRING, v.Ptr()), S_OK);
    const LONG number = 5;
    // SetKey takes a pointer to the raw value, here a LONG for sint32, where SetKey2 takes a
    // variant. The cast removes const only to match the parameter type.
    ASSERT_EQ(keys->SetKey(L"Index", 0, CIM_SINT32, const_cast<LONG*>(&number)), S_OK);
    Variant bad;
    bad->vt = VT_BSTR;
    bad->bstrVal = SysAllocString(L"not a number");
    // The text cannot be read as a sint32. The refused call must leave Index at 5, as the path
    // text below shows.
    EXPECT_EQ(keys->SetKey2(L"Index", 0, CIM_SINT32, bad.Ptr()), zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
    ULONG length = 64;
    std::vector<wchar_t> buffer(64);
    ASSERT_EQ(path->GetText(WBEMPATH_GET_RELATIVE_ONLY, &length, buffer.data()), S_OK);
    EXPECT_EQ(std::wstring(buffer.data()), L"ZR_Processor.DeviceID=\"CPU\\\"0\",Index=5");
    ULONGLONG info = 0;
    ASSERT_EQ(path->GetInfo(0, &info), S_OK);
    EXPECT_NE(info & WBEMPATH_INFO_IS_COMPOUND, 0u);
    // The key was set as Index, so removing it by this name shows that key names are matched
    // without case.
    ASSERT_EQ(keys->RemoveKey(L"index", 0), S_OK);
    // Turning the path into a singleton also drops the DeviceID key that was left.
    ASSERT_EQ(keys->MakeSingleton(TRUE), S_OK);
    length = 64;
    ASSERT_EQ(path->GetText(WBEMPATH_GET_RELATIVE_ONLY, &length, buffer.data()), S_OK);
    EXPECT_EQ(std::wstring(buffer.data()), L"ZR_Processor=@");
}

TEST(PathParserTest, FactoryRefusesAggregationAndUnknownInterfaces) {
    ASSERT_EQ(zr::host::RegisterPathParserClass(), S_OK);
    ComPtr<IWbemPath> outer = NewParser();
    ComPtr<IUnknown> object;
    // The outer object serves only as a non-null controlling object, which is what asks for
    // aggregation.
    EXPECT_EQ(CoCreateInstance(CLSID_WbemDefPath, outer.Get(), CLSCTX_INPROC_SERVER, __uuidof(IUnknown),
                               object.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_WbemDefPath, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemServices),
                               object.PutVoid()),
              E_NOINTERFACE);
    ComPtr<IWbemPath> path;
    // The same activation succeeds with a supported interface and no outer object, so the refusals
    // above come from their arguments and not from a missing registration.
    ASSERT_EQ(CoCreateInstance(CLSID_WbemDefPath, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemPath),
                               path.PutVoid()),
              S_OK);
}

}  // namespace
