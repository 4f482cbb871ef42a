/*
 * Turns WMI objects into the text the commands print. For JSON, ObjectToJson asks the object for
 * its property names, reads each value with its declared CIM type, and passes both through
 * VariantJson to ScalarJson. The CIM type matters because automation types lose information: an
 * unsigned or 64-bit integer can arrive in a signed or string variant. For MOF, the object renders
 * itself. DrainEnumerator fills the object lists that WriteObjects prints, so a listing is
 * complete before its first byte is written.
 */
#include "host/cli/object_output.h"

#include <cmath>
#include <cstdio>

#include "com/variant.h"
#include "platform/text.h"

namespace zr::cli {
namespace {

// The length comes from the BSTR's own prefix, so embedded NUL characters survive. A null BSTR is
// a valid empty string and gives empty text.
std::wstring BstrText(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

std::string JsonReal(double value) {
    // JSON has no literal for infinity or NaN, so these become null.
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    // Seventeen significant digits are enough to read the same double back. A float is widened
    // first, so 0.1f prints as 0.10000000149011612. The longest result, with sign, point and a
    // three-digit exponent, is 24 characters and fits the buffer.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// One scalar of automation type vt, declared as element_type.
std::string ScalarJson(VARTYPE vt, const void* data, CIMTYPE element_type) {
    // The switch follows the variant type because that fixes how many bytes may be read through
    // data; element_type only decides how those bytes are shown. A type without a case becomes
    // null.
    switch (vt) {
        case VT_BSTR: {
            const std::wstring text = BstrText(*static_cast<const BSTR*>(data));
            // 64-bit integers travel as decimal text.
            if ((element_type == CIM_UINT64 || element_type == CIM_SINT64) && !text.empty()) {
                // Written without quotes, so the text 42 of a uint64 becomes the number 42. Empty
                // text does not come here and ends as an empty JSON string.
                return zr::platform::WideToUtf8(text);
            }
            return JsonString(text);
        }
        case VT_BOOL:
            // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
            return *static_cast<const VARIANT_BOOL*>(data) != VARIANT_FALSE ? "true" : "false";
        case VT_UI1:
            return std::to_string(*static_cast<const BYTE*>(data));
        case VT_I1:
            return std::to_string(static_cast<int>(*static_cast<const signed char*>(data)));
        case VT_I2: {
            // The same 16 bits are shown by declared type: 0xFFFF prints as 65535 for uint16 and
            // char16, but as -1 for sint16.
            const auto v = *static_cast<const std::int16_t*>(data);
            return element_type == CIM_UINT16 || element_type == CIM_CHAR16
                       ? std::to_string(static_cast<std::uint16_t>(v))
                       : std::to_string(v);
        }
        case VT_UI2:
            return std::to_string(*static_cast<const std::uint16_t*>(data));
        case VT_I4: {
            // uint32 travels as VT_I4: its bits, read back as unsigned.
            const auto v = *static_cast<const LONG*>(data);
            return element_type == CIM_UINT32 ? std::to_string(static_cast<std::uint32_t>(v))
                                              : std::to_string(v);
        }
        case VT_UI4:
            return std::to_string(*static_cast<const ULONG*>(data));
        case VT_I8:
            return std::to_string(*static_cast<const LONGLONG*>(data));
        case VT_UI8:
            return std::to_string(*static_cast<const ULONGLONG*>(data));
        case VT_R4:
            return JsonReal(*static_cast<const float*>(data));
        case VT_R8:
            return JsonReal(*static_cast<const double*>(data));
        default:
            return "null";
    }
}

std::string VariantJson(const VARIANT& value, CIMTYPE type) {
    // The array flag is removed so that the elements are compared with plain CIM types such as
    // CIM_UINT32.
    const CIMTYPE element_type = type & ~CIM_FLAG_ARRAY;
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return "null";
    // The value members of a VARIANT form a union and share one address, so the address of llVal
    // serves whatever scalar type vt names.
    if ((value.vt & VT_ARRAY) == 0) return ScalarJson(value.vt, &value.llVal, element_type);
    SAFEARRAY* array = value.parray;
    // These start values describe an empty range. The bounds that are read are inclusive, so an
    // array from 0 to 2 has three elements, and an empty array prints as [].
    LONG lower = 0, upper = -1;
    if (array == nullptr || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        return "null";
    }
    const VARTYPE element_vt = static_cast<VARTYPE>(value.vt & VT_TYPEMASK);
    std::string json = "[";
    for (LONG i = lower; i <= upper; ++i) {
        VARIANT element;
        VariantInit(&element);
        // An array of variants yields whole VARIANTs, each with its own type. Other arrays yield
        // bare elements, which are stored in the union after vt is set, so that VariantClear knows
        // what to free.
        if (element_vt == VT_VARIANT) {
            if (FAILED(SafeArrayGetElement(array, &i, &element))) continue;
        } else {
            element.vt = element_vt;
            if (FAILED(SafeArrayGetElement(array, &i, &element.llVal))) continue;
        }
        if (i > lower) json += ",";
        json += element_vt == VT_VARIANT ? VariantJson(element, element_type)
                                         : ScalarJson(element_vt, &element.llVal, element_type);
        // SafeArrayGetElement returns a copy, strings included, so each element must be cleared
        // before the next one is read.
        VariantClear(&element);
    }
    return json + "]";
}

std::vector<std::wstring> PropertyNames(IWbemClassObject* object) {
    std::vector<std::wstring> names;
    SAFEARRAY* array = nullptr;
    // System properties are left out here because ObjectToJson writes __CLASS and __PATH itself;
    // with them the keys would appear twice.
    if (FAILED(object->GetNames(nullptr, WBEM_FLAG_NONSYSTEM_ONLY, nullptr, &array)) || array == nullptr) {
        return names;
    }
    LONG lower = 0, upper = -1;
    (void)SafeArrayGetLBound(array, 1, &lower);
    (void)SafeArrayGetUBound(array, 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        BSTR name = nullptr;
        if (SUCCEEDED(SafeArrayGetElement(array, &i, &name))) names.push_back(BstrText(name));
        // The name is a copy owned by this loop. After a failed read it is still null, which
        // SysFreeString accepts.
        SysFreeString(name);
    }
    SafeArrayDestroy(array);
    return names;
}

std::string PropertyJson(IWbemClassObject* object, const std::wstring& name) {
    zr::com::Variant value;
    CIMTYPE type = 0;
    // A property that cannot be read becomes null, so one failure does not spoil the rest of the
    // object.
    if (FAILED(object->Get(name.c_str(), 0, value.Ptr(), &type, nullptr))) return "null";
    return VariantJson(*value.Ptr(), type);
}

}  // namespace

std::string JsonString(std::wstring_view text) {
    std::string json = "\"";
    for (wchar_t c : text) {
        switch (c) {
            case L'"':
                json += "\\\"";
                break;
            case L'\\':
                json += "\\\\";
                break;
            case L'\n':
                json += "\\n";
                break;
            case L'\r':
                json += "\\r";
                break;
            case L'\t':
                json += "\\t";
                break;
            case L'\b':
                json += "\\b";
                break;
            case L'\f':
                json += "\\f";
                break;
            default:
                if (static_cast<std::uint32_t>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                    json += buffer;
                } else {
                    json += zr::platform::WideToUtf8(std::wstring_view(&c, 1));
                }
        }
    }
    return json + "\"";
}

std::string ObjectToJson(IWbemClassObject* object) {
    std::string json =
        "{\"__CLASS\":" + PropertyJson(object, L"__CLASS") + ",\"__PATH\":" + PropertyJson(object, L"__PATH");
    // The two system properties come first, so every further property can start with a comma
    // without a test for the first one.
    for (const std::wstring& name : PropertyNames(object)) {
        json += "," + JsonString(name) + ":" + PropertyJson(object, name);
    }
    return json + "}";
}

std::string ObjectToMof(IWbemClassObject* object) {
    zr::com::Bstr text;
    // A failure gives empty text, so callers see no status from here.
    if (FAILED(object->GetObjectText(0, text.Put()))) return "";
    return zr::platform::WideToUtf8(text.Str());
}

void WriteObject(TextWriter& out, IWbemClassObject* object, OutputFormat format) {
    if (format == OutputFormat::kJson) {
        out << ObjectToJson(object) << "\n";
    } else {
        out << ObjectToMof(object);
    }
}

void WriteObjects(TextWriter& out, const ObjectList& objects, OutputFormat format) {
    if (format == OutputFormat::kJson) {
        out << "[";
        // The separator precedes each object, which leaves no comma after the last. An empty list
        // prints as [] on one line; otherwise each object starts on a new line.
        for (std::size_t i = 0; i < objects.size(); ++i)
            out << (i ? ",\n" : "\n") << ObjectToJson(objects[i].Get());
        out << (objects.empty() ? "]\n" : "\n]\n");
        return;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) out << (i ? "\n" : "") << ObjectToMof(objects[i].Get());
}

HRESULT DrainEnumerator(IEnumWbemClassObject* enumerator, ObjectList* objects) {
    for (;;) {
        IWbemClassObject* batch[10] = {};
        ULONG returned = 0;
        // The wait has no limit. A success status other than WBEM_S_NO_ERROR marks the end: 23
        // objects arrive as 10, 10 and 3, and the short batch ends the loop.
        const HRESULT hr = enumerator->Next(static_cast<LONG>(WBEM_INFINITE), 10, batch, &returned);
        for (ULONG i = 0; i < returned; ++i)
            objects->push_back(zr::com::ComPtr<IWbemClassObject>::Adopt(batch[i]));
        // The status is tested only after the batch is stored, because the last, short batch
        // carries objects together with its end status. After a failure the list keeps what was
        // read so far.
        if (FAILED(hr)) return hr;
        if (hr != zr::com::WbemHr(WBEM_S_NO_ERROR)) return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
}

}  // namespace zr::cli
