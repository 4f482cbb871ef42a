// Typed CIM values as the WMI stand-in stores them, and the conversions between them and the
// automation VARIANTs that clients put and get.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "wmi/wbem_interfaces.h"

namespace zr::host {

// One scalar: signed integers (sint8..sint64, char16) as int64, unsigned ones (uint8..uint64) as
// uint64, reals as double, booleans as bool, strings, datetimes and references as text.
using CimScalar = std::variant<bool, std::int64_t, std::uint64_t, double, std::wstring>;

// The elements of an array value. While every element is an unsigned integer below 256 (a table
// of bytes, a list of status codes) each takes one byte, so that a whole SMBIOS table travels as
// its bytes; the first element of any other kind turns the array into one scalar per element.
// Readers see the same scalars either way. An empty array holds nothing but a null pointer, so
// that the many scalar values, whose array is always empty, stay small.
class CimArray {
  public:
    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = CimScalar;
        using difference_type = std::ptrdiff_t;
        using pointer = const CimScalar*;
        using reference = const CimScalar&;
        const_iterator() = default;
        const_iterator(const CimArray* array, std::size_t at) : array_(array), at_(at) {}
        reference operator*() const { return (*array_)[at_]; }
        pointer operator->() const { return &(*array_)[at_]; }
        reference operator[](difference_type n) const { return (*array_)[at_ + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator before = *this;
            --at_;
            return before;
        }
        const_iterator& operator+=(difference_type n) {
            at_ += static_cast<std::size_t>(n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= static_cast<std::size_t>(n);
            return *this;
        }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

      private:
        const CimArray* array_ = nullptr;
        std::size_t at_ = 0;
    };

    CimArray() noexcept;
    CimArray(std::initializer_list<CimScalar> items);
    CimArray(const CimArray& other);
    CimArray(CimArray&& other) noexcept;
    CimArray& operator=(const CimArray& other);
    CimArray& operator=(CimArray&& other) noexcept;
    CimArray& operator=(std::initializer_list<CimScalar> items);
    ~CimArray();
    // The bytes as unsigned elements, taken over without a copy.
    static CimArray FromBytes(std::vector<std::uint8_t> bytes);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    void reserve(std::size_t n);
    void push_back(CimScalar item);
    template <class... Args>
    void emplace_back(Args&&... args) {
        push_back(CimScalar(std::forward<Args>(args)...));
    }
    // A byte element reads as the unsigned scalar of its value.
    const CimScalar& operator[](std::size_t at) const;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    // The elements as bytes while the array keeps one byte per element (an empty array too);
    // null otherwise.
    const std::vector<std::uint8_t>* Bytes() const;

    friend bool operator==(const CimArray& a, const CimArray& b);

  private:
    struct Storage;
    Storage& Store();

    std::unique_ptr<Storage> storage_;  // null while empty
};

struct CimValue {
    CIMTYPE type = CIM_EMPTY;  // the declared type, with CIM_FLAG_ARRAY for arrays
    bool null = true;
    CimScalar scalar;  // when !null and not an array
    CimArray array;    // when !null and an array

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
// The same, appended to out.
void AppendMofText(std::wstring* out, const CimValue& value);
// A scalar as plain text (no quotes): what a path key or a CLI table shows.
std::wstring CimScalarToText(const CimScalar& scalar);

}  // namespace zr::host
