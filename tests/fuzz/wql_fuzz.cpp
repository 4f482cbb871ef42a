// WQL: the parser over any text, and the evaluator of what parses against an object's values.
#include <cstdint>

#include "host/paths/wql.h"
#include "tests/fuzz/fuzz_support.h"

// Feeds the bytes as text to the parser, then runs a parsed WHERE clause against made-up property
// values. The statuses and results are discarded, so only a crash or a sanitizer report counts as
// a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    zr::host::WqlQuery query;
    std::string message;
    if (FAILED(zr::host::ParseWql(zr::fuzz::WideText(data, size), &query, &message))) return 0;
    static_cast<void>(query.ReferencedProperties());
    // Without a WHERE clause query.where is empty, and the evaluation at the end dereferences it.
    if (!query.where) return 0;
    // The name's length alone picks the answer, so an input behaves the same on each run: a
    // 6-letter name reads as a string, a 7-letter one as the signed -7.
    const zr::host::WqlPropertyLookup lookup = [](const std::wstring& name, zr::host::WqlValue* value) {
        switch (name.size() % 6) {
            case 0:
                *value = zr::host::WqlValue::String(name);
                break;
            case 1:
                *value = zr::host::WqlValue::Signed(-static_cast<std::int64_t>(name.size()));
                break;
            case 2:
                *value = zr::host::WqlValue::Unsigned(~0ull - name.size());
                break;
            // Lengths here are 3, 9, 15 and so on, so the division never meets zero.
            case 3:
                *value = zr::host::WqlValue::Real(1.0 / static_cast<double>(name.size()));
                break;
            case 4:
                *value = zr::host::WqlValue::Boolean(name.size() % 4 == 0);
                break;
            default:
                // Lengths 5 and 17 return false; 11 and 23 return true with the value left as it
                // came.
                return name.size() % 12 != 5;  // some properties are unknown, some null
        }
        return true;
    };
    static_cast<void>(zr::host::EvaluateWql(*query.where, lookup));
    return 0;
}
