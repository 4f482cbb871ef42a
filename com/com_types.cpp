/*
 * Turns status codes into their symbolic names and converts GUIDs between the binary struct and
 * the braced registry text. The name lookup is a linear search over a constant table. Parsing
 * first checks length and punctuation, then reads the hex fields at fixed positions, and
 * GuidFromString builds on it by folding a failure into GUID_NULL. The table is the only shared
 * data and is constant, so the functions can be called in any order.
 */
#include "com/com_types.h"

#include <cstdio>
#include <cwchar>

#include "platform/text.h"

namespace {

// The name points at a string literal, so it can be handed out without copying or freeing.
struct NamedStatus {
    HRESULT value;
    const char* name;
};

// The # operator takes the argument as spelled, so the text in the table matches the constant's
// identifier.
#define ZR_STATUS(x) \
    { x, #x }
// Only the value goes through WbemHr; the name still comes from the bare token.
#define ZR_WBEM_STATUS(x) \
    { zr::com::WbemHr(x), #x }
// S_OK/S_FALSE share their values with the WBEM_S_ ones; the COM names win.
constexpr NamedStatus kStatusNames[] = {
    ZR_STATUS(S_OK),
    ZR_STATUS(S_FALSE),
    ZR_STATUS(E_NOTIMPL),
    ZR_STATUS(E_NOINTERFACE),
    ZR_STATUS(E_POINTER),
    ZR_STATUS(E_ABORT),
    ZR_STATUS(E_FAIL),
    ZR_STATUS(E_UNEXPECTED),
    ZR_STATUS(E_ACCESSDENIED),
    ZR_STATUS(E_OUTOFMEMORY),
    ZR_STATUS(E_INVALIDARG),
    ZR_STATUS(CLASS_E_NOAGGREGATION),
    ZR_STATUS(CLASS_E_CLASSNOTAVAILABLE),
    ZR_STATUS(REGDB_E_CLASSNOTREG),
    ZR_STATUS(REGDB_E_READREGDB),
    ZR_STATUS(REGDB_E_WRITEREGDB),
    ZR_STATUS(CO_E_DLLNOTFOUND),
    ZR_STATUS(CO_E_ERRORINDLL),
    ZR_STATUS(TYPE_E_REGISTRYACCESS),
    ZR_STATUS(TYPE_E_LIBNOTREGISTERED),
    ZR_STATUS(TYPE_E_ELEMENTNOTFOUND),
    ZR_STATUS(TYPE_E_CANTLOADLIBRARY),
    ZR_STATUS(DISP_E_BADVARTYPE),
    ZR_STATUS(DISP_E_TYPEMISMATCH),
    ZR_STATUS(DISP_E_OVERFLOW),
    ZR_STATUS(DISP_E_BADINDEX),
    ZR_WBEM_STATUS(WBEM_S_TIMEDOUT),
    ZR_WBEM_STATUS(WBEM_S_NO_MORE_DATA),
    ZR_WBEM_STATUS(WBEM_E_FAILED),
    ZR_WBEM_STATUS(WBEM_E_NOT_FOUND),
    ZR_WBEM_STATUS(WBEM_E_ACCESS_DENIED),
    ZR_WBEM_STATUS(WBEM_E_PROVIDER_FAILURE),
    ZR_WBEM_STATUS(WBEM_E_TYPE_MISMATCH),
    ZR_WBEM_STATUS(WBEM_E_OUT_OF_MEMORY),
    ZR_WBEM_STATUS(WBEM_E_INVALID_CONTEXT),
    ZR_WBEM_STATUS(WBEM_E_INVALID_PARAMETER),
    ZR_WBEM_STATUS(WBEM_E_NOT_AVAILABLE),
    ZR_WBEM_STATUS(WBEM_E_CRITICAL_ERROR),
    ZR_WBEM_STATUS(WBEM_E_NOT_SUPPORTED),
    ZR_WBEM_STATUS(WBEM_E_INVALID_SUPERCLASS),
    ZR_WBEM_STATUS(WBEM_E_INVALID_NAMESPACE),
    ZR_WBEM_STATUS(WBEM_E_INVALID_OBJECT),
    ZR_WBEM_STATUS(WBEM_E_INVALID_CLASS),
    ZR_WBEM_STATUS(WBEM_E_PROVIDER_NOT_FOUND),
    ZR_WBEM_STATUS(WBEM_E_INVALID_PROVIDER_REGISTRATION),
    ZR_WBEM_STATUS(WBEM_E_PROVIDER_LOAD_FAILURE),
    ZR_WBEM_STATUS(WBEM_E_INITIALIZATION_FAILURE),
    ZR_WBEM_STATUS(WBEM_E_INVALID_OPERATION),
    ZR_WBEM_STATUS(WBEM_E_INVALID_QUERY),
    ZR_WBEM_STATUS(WBEM_E_INVALID_QUERY_TYPE),
    ZR_WBEM_STATUS(WBEM_E_ALREADY_EXISTS),
    ZR_WBEM_STATUS(WBEM_E_UNEXPECTED),
    ZR_WBEM_STATUS(WBEM_E_INVALID_SYNTAX),
    ZR_WBEM_STATUS(WBEM_E_PROVIDER_NOT_CAPABLE),
    ZR_WBEM_STATUS(WBEM_E_ILLEGAL_NULL),
    ZR_WBEM_STATUS(WBEM_E_INVALID_PROPERTY_TYPE),
    ZR_WBEM_STATUS(WBEM_E_VALUE_OUT_OF_RANGE),
    ZR_WBEM_STATUS(WBEM_E_INVALID_CIM_TYPE),
    ZR_WBEM_STATUS(WBEM_E_INVALID_OBJECT_PATH),
    ZR_WBEM_STATUS(WBEM_E_TIMED_OUT),
    {MakeHresult(0x8004103C), "WBEM_E_BUFFER_TOO_SMALL"},
    ZR_WBEM_STATUS(WBEM_S_DIFFERENT),
};
#undef ZR_STATUS
#undef ZR_WBEM_STATUS

using zr::platform::HexDigitValue;

// Reads `digits` hex digits at text[pos]; false when any is not a hex digit.
bool ReadHex(const std::wstring& text, std::size_t pos, int digits, std::uint32_t* value) {
    // Builds the number in a local, so *value stays untouched on failure. The caller must ensure
    // that pos + digits lies within the text, and at most 8 digits fit in 32 bits. "1A" gives 1,
    // then (1 << 4) | 10 = 26.
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigitValue(text[pos + static_cast<std::size_t>(i)]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    *value = v;
    return true;
}

}  // namespace

const char* HresultName(HRESULT hr) {
    // The first match wins, so table order decides between entries with equal values.
    for (const NamedStatus& s : kStatusNames) {
        if (s.value == hr) return s.name;
    }
    // An unlisted status yields an empty string rather than null, so the result can be printed
    // directly.
    return "";
}

namespace zr::com {

bool ParseGuid(const std::wstring& text, GUID* out) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    if (text.size() != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' || text[14] != L'-' ||
        text[19] != L'-' || text[24] != L'-') {
        // The length is tested first, which makes the fixed indexes valid: 2 braces + 32 digits +
        // 4 hyphens = 38.
        return false;
    }
    // Fields collect in a local, so a bad digit late in the text leaves *out unchanged.
    GUID g{};
    std::uint32_t v = 0;
    if (!ReadHex(text, 1, 8, &v)) return false;
    g.Data1 = v;
    if (!ReadHex(text, 10, 4, &v)) return false;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(text, 15, 4, &v)) return false;
    g.Data3 = static_cast<std::uint16_t>(v);
    // Start of each two-digit byte of Data4; the step from 22 to 25 skips the hyphen at 24.
    constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, &v)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    // A null out turns the call into a pure syntax check.
    if (out) *out = g;
    return true;
}

std::wstring GuidToString(const GUID& g) {
    // Room for the 38 characters and the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // Widens the ASCII characters one by one and leaves the terminator out.
    return std::wstring(buf, buf + 38);
}

GUID GuidFromString(const wchar_t* text) {
    GUID g{};
    // Null is tested before the call because building a std::wstring from a null pointer is
    // undefined.
    if (text == nullptr || !ParseGuid(text, &g)) return GUID_NULL;
    return g;
}

}  // namespace zr::com
