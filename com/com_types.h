// COM base types: HRESULT with the status values the system uses, GUIDs in their registry text
// form, and the interface identifier of each interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/win_types.h"

using HRESULT = std::int32_t;
using SCODE = HRESULT;

// The top bit of a status marks failure, so the sign decides: S_FALSE (1) and 0x40004 are
// successes, while 0x80004005 is negative and fails.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Keeps the bits and changes only the type: 0x80004005 becomes -2147467259. Values with the top
// bit set need this to become the negative numbers FAILED looks for.
constexpr HRESULT MakeHresult(std::uint32_t value) { return static_cast<HRESULT>(value); }
// Keeps the low 16 bits and adds the failure bit and facility 7, so error 5 becomes 0x80070005,
// which is E_ACCESSDENIED. Zero is handled apart, since otherwise success would turn into the
// failure 0x80070000. Pass a plain Win32 code: an HRESULT from another facility would lose its
// upper half.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? 0 : static_cast<HRESULT>((error & 0x0000FFFFu) | 0x80070000u);
}

// COM.
constexpr HRESULT S_OK = 0;
// Passes SUCCEEDED, so a caller that must tell it from S_OK has to compare explicitly.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
// This and the next two equal HRESULT_FROM_WIN32 of 5, 14 and 87, so wrapped system errors compare
// equal to them.
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = MakeHresult(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHresult(0x80040151);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);
constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHresult(0x8002801C);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHresult(0x8002801D);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802B);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHresult(0x80029C4A);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000B);

// WMI.
constexpr HRESULT WBEM_S_NO_ERROR = 0;
constexpr HRESULT WBEM_S_FALSE = 1;
constexpr HRESULT WBEM_S_INITIALIZED = 0;
// The top bit is clear, so this and the next value fit an HRESULT without MakeHresult and count as
// successes.
constexpr HRESULT WBEM_S_TIMEDOUT = 0x40004;
constexpr HRESULT WBEM_S_NO_MORE_DATA = 0x40005;
// The WBEM failures share the upper half 0x8004 with the CLASS_E and REGDB_E values; only the low
// half tells them apart.
constexpr HRESULT WBEM_E_FAILED = MakeHresult(0x80041001);
constexpr HRESULT WBEM_E_NOT_FOUND = MakeHresult(0x80041002);
constexpr HRESULT WBEM_E_ACCESS_DENIED = MakeHresult(0x80041003);
constexpr HRESULT WBEM_E_PROVIDER_FAILURE = MakeHresult(0x80041004);
constexpr HRESULT WBEM_E_TYPE_MISMATCH = MakeHresult(0x80041005);
// Differs from E_OUTOFMEMORY, so a test for one does not catch the other. The same goes for
// WBEM_E_ACCESS_DENIED and E_ACCESSDENIED.
constexpr HRESULT WBEM_E_OUT_OF_MEMORY = MakeHresult(0x80041006);
constexpr HRESULT WBEM_E_INVALID_CONTEXT = MakeHresult(0x80041007);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = MakeHresult(0x80041008);
constexpr HRESULT WBEM_E_NOT_AVAILABLE = MakeHresult(0x80041009);
constexpr HRESULT WBEM_E_CRITICAL_ERROR = MakeHresult(0x8004100A);
constexpr HRESULT WBEM_E_NOT_SUPPORTED = MakeHresult(0x8004100C);
constexpr HRESULT WBEM_E_INVALID_SUPERCLASS = MakeHresult(0x8004100D);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = MakeHresult(0x8004100E);
constexpr HRESULT WBEM_E_INVALID_OBJECT = MakeHresult(0x8004100F);
constexpr HRESULT WBEM_E_INVALID_CLASS = MakeHresult(0x80041010);
constexpr HRESULT WBEM_E_PROVIDER_NOT_FOUND = MakeHresult(0x80041011);
constexpr HRESULT WBEM_E_INVALID_PROVIDER_REGISTRATION = MakeHresult(0x80041012);
constexpr HRESULT WBEM_E_PROVIDER_LOAD_FAILURE = MakeHresult(0x80041013);
constexpr HRESULT WBEM_E_INITIALIZATION_FAILURE = MakeHresult(0x80041014);
constexpr HRESULT WBEM_E_INVALID_OPERATION = MakeHresult(0x80041016);
constexpr HRESULT WBEM_E_INVALID_QUERY = MakeHresult(0x80041017);
constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = MakeHresult(0x80041018);
constexpr HRESULT WBEM_E_ALREADY_EXISTS = MakeHresult(0x80041019);
constexpr HRESULT WBEM_E_UNEXPECTED = MakeHresult(0x8004101D);
constexpr HRESULT WBEM_E_INVALID_SYNTAX = MakeHresult(0x80041021);
constexpr HRESULT WBEM_E_PROVIDER_NOT_CAPABLE = MakeHresult(0x80041024);
constexpr HRESULT WBEM_E_ILLEGAL_NULL = MakeHresult(0x80041028);
constexpr HRESULT WBEM_E_INVALID_PROPERTY_TYPE = MakeHresult(0x8004102A);
constexpr HRESULT WBEM_E_VALUE_OUT_OF_RANGE = MakeHresult(0x8004102B);
constexpr HRESULT WBEM_E_INVALID_CIM_TYPE = MakeHresult(0x8004102D);
constexpr HRESULT WBEM_E_INVALID_OBJECT_PATH = MakeHresult(0x8004103A);
// A failure, unlike WBEM_S_TIMEDOUT, which passes SUCCEEDED.
constexpr HRESULT WBEM_E_TIMED_OUT = MakeHresult(0x80043001);

// The symbolic name of a status ("WBEM_E_NOT_FOUND"), or empty when it has none.
const char* HresultName(HRESULT hr);

// The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them; the memcmp comparisons
// below depend on that.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    // Kept in text order: the first two bytes form the fourth group of the registry form, the
    // other six the last group.
    std::uint8_t Data4[8];
    friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
    // Orders by bytes in memory, which is good enough for sorted containers but is not numeric
    // order. On a little-endian machine a Data1 of 0x100 sorts before 0x1, because its lowest byte
    // is 0.
    friend bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
// Being inline, it is one object across all translation units. GuidFromString returns it for text
// it cannot parse.
inline constexpr GUID GUID_NULL{};

namespace zr::com {
// Registry text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", parsed without regard to case.
bool ParseGuid(const std::wstring& text, GUID* out);
// Upper-case hex, with braces.
std::wstring GuidToString(const GUID& guid);
// For constants in code: the literal is checked at compile time by the caller's tests.
GUID GuidFromString(const wchar_t* text);
}  // namespace zr::com

// CLSCTX values.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
// The CLSCTX values are bits to be combined; 0x17 is the three above (0x7) plus 0x10.
constexpr DWORD CLSCTX_ALL = 0x17;
