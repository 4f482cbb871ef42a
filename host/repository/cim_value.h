// Typed CIM values as the WMI stand-in stores them, and the conversions between them and the
// automation VARIANTs that clients put and get.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wmi/wbem_interfaces.h"

namespace zr::host {

// One scalar: signed integers (sint8..sint64, char16) as int64, unsigned ones (uint8..uint64) as
// uint64, reals as double, booleans as bool, strings, datetimes and references as text.
using CimScalar = std::variant<bool, std::int64_t, std::uint64_t, double, std::wstring>;

struct CimValue {
    CIMTYPE type = CIM_EMPTY;  // the declared type, with CIM_FLAG_ARRAY for arrays
    bool null = true;
    CimScalar scalar;              // when !null and not an array
    std::vector<CimScalar> array;  // when !null and an array

    bool IsArray() const { return (type & CIM_FLAG_ARRAY) != 0; }
    CIMTYPE ElementType() const { return type & ~CIM_FLAG_ARRAY; }

    static CimValue Null(CIMTYPE type);
    static CimValue String(std::wstring text, CIMTYPE type = CIM_STRING);
    static CimValue Signed(std::int64_t v, CIMTYPE type = CIM_SINT32);
    static CimValue Unsigned(std::uint64_t v, CIMTYPE type = CIM_UINT32);
    static CimValue Real(double v, CIMTYPE type = CIM_REAL64);
    static CimValue Boolean(bool v);

    // Scalar readers for comparisons (WQL): false when null, an array, or not of that kind.
    // AsInt64/AsUint64 accept either integer kind when the value fits; AsDouble any number.
    bool AsBool(bool* out) const;
    bool AsInt64(std::int64_t* out) const;
    bool AsUint64(std::uint64_t* out) const;
    bool AsDouble(double* out) const;
    bool AsString(std::wstring* out) const;

    friend bool operator==(const CimValue& a, const CimValue& b);
};

// "uint16" -> CIM_UINT16 (without regard to case); CIM_ILLEGAL for an unknown name.
CIMTYPE CimTypeFromName(std::wstring_view name);
// CIM_UINT16 -> "uint16"; arrays give the element's name. "object" for CIM_OBJECT.
std::wstring CimTypeName(CIMTYPE type);
bool IsIntegerType(CIMTYPE element_type);
bool IsSignedType(CIMTYPE element_type);
bool IsTextType(CIMTYPE element_type);  // string, datetime, reference

// A datetime in either of its 25-character forms: "yyyymmddHHMMSS.mmmmmmsUUU" (s '+' or '-'; any
// field may be '*' wildcards) or the interval "ddddddddHHMMSS.mmmmmm:000".
bool IsCimDatetimeText(std::wstring_view text);

// Put with CIM type 0: converts the variant to the declared type (integers range-checked, 64-bit
// integers also from decimal text, references and datetimes from strings, arrays element by
// element, VT_NULL/VT_EMPTY to null). WBEM_E_TYPE_MISMATCH when it does not fit; *out untouched.
[[nodiscard]] HRESULT CimValueFromVariant(const VARIANT& value, CIMTYPE declared, CimValue* out);
// Get: the automation form (uint8 VT_UI1; sint8, sint16, char16 VT_I2; uint16, sint32, uint32
// VT_I4; 64-bit VT_BSTR in decimal; boolean VT_BOOL; real32 VT_R4; real64 VT_R8; text VT_BSTR;
// arrays VT_ARRAY of those; null VT_NULL). *out is overwritten (not cleared first).
[[nodiscard]] HRESULT CimValueToVariant(const CimValue& value, VARIANT* out);

// The value as MOF writes it: "text" quoted and escaped, numbers in decimal, TRUE/FALSE,
// {a, b} for arrays, NULL for null.
std::wstring CimValueToMofText(const CimValue& value);
// A scalar as plain text (no quotes): what a path key or a CLI table shows.
std::wstring CimScalarToText(const CimScalar& scalar);

}  // namespace zr::host
