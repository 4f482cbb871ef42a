// The WQL subset the host answers: SELECT * | property list FROM class [WHERE condition], with
// comparisons of properties against strings, numbers and booleans, IS [NOT] NULL, AND, OR, NOT and
// parentheses; and SELECT * FROM meta_class [WHERE ...], which selects class definitions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com/com_types.h"

struct IWbemClassObject;

namespace zr::host {

// A typed value as the evaluator sees it: a literal of the query or a property of an object.
struct WqlValue {
    enum class Kind { kNull, kString, kInteger, kReal, kBoolean, kArray };
    Kind kind = Kind::kNull;
    std::wstring text;            // kString
    bool negative = false;        // kInteger: sign and magnitude cover every 64-bit value
    std::uint64_t magnitude = 0;  // kInteger
    double real = 0;              // kReal
    bool boolean = false;         // kBoolean

    static WqlValue Null() { return {}; }
    static WqlValue String(std::wstring s);
    static WqlValue Signed(std::int64_t v);
    static WqlValue Unsigned(std::uint64_t v);
    static WqlValue Real(double v);
    static WqlValue Boolean(bool v);
    static WqlValue Array();  // present but not comparable
};

enum class WqlOperator {
    kEqual,
    kNotEqual,
    kLess,
    kGreater,
    kLessOrEqual,
    kGreaterOrEqual,
    kIsNull,
    kIsNotNull
};

// One node of a WHERE condition. A run of ANDs (or of ORs) is one node with all its operands, so
// a long list of terms makes a wide tree, not a deep one.
struct WqlCondition {
    enum class Kind { kAnd, kOr, kNot, kCompare };
    Kind kind = Kind::kCompare;
    std::vector<std::unique_ptr<WqlCondition>> operands;  // kAnd, kOr: two or more; kNot: one
    std::wstring property;                                // kCompare
    WqlOperator op = WqlOperator::kEqual;
    WqlValue literal;  // kCompare, except IS [NOT] NULL
};

struct WqlQuery {
    std::wstring class_name;               // as written
    bool meta_class = false;               // FROM meta_class: class definitions are selected
    std::vector<std::wstring> properties;  // empty: SELECT *
    std::unique_ptr<WqlCondition> where;   // null: no WHERE

    // Every property name the query refers to (select list and condition), as written.
    std::vector<std::wstring> ReferencedProperties() const;
};

// How deep parentheses and NOTs may nest inside one another.
inline constexpr unsigned kMaxWqlNesting = 64;

// WBEM_E_INVALID_QUERY with a one-line message naming what is wrong and where (a condition nested
// deeper than kMaxWqlNesting included).
[[nodiscard]] HRESULT ParseWql(std::wstring_view text, WqlQuery* query, std::string* message);

// Yields a property's value; false when the object has no such property.
using WqlPropertyLookup = std::function<bool(const std::wstring& name, WqlValue* value)>;

// True when the condition holds. A comparison involving a null or an array is false; strings
// compare without regard to case; a string compared with a number is compared as a number when
// it reads as one. An unknown property makes the comparison false.
bool EvaluateWql(const WqlCondition& condition, const WqlPropertyLookup& lookup);

// A lookup over a class object or instance (system properties included), reading each value in
// the form its declared CIM type gives it (unsigned 32- and 64-bit values as unsigned numbers).
WqlPropertyLookup ObjectLookup(IWbemClassObject* object);

}  // namespace zr::host
