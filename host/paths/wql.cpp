/*
 * Parses WQL SELECT queries into a condition tree and evaluates such a tree against an object's
 * properties. ParseWql runs a recursive-descent Parser over a Lexer; the parser looks at one
 * current token, and each successful rule leaves it on the first token it did not use. EvaluateWql
 * walks the tree, fetches values through a lookup function such as the one ObjectLookup makes, and
 * compares them as WqlValue. Values that cannot be compared make a condition false instead of
 * raising an error. Integers are held as sign and magnitude, so signed and unsigned 64-bit values
 * share one form.
 */
#include "host/paths/wql.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <optional>

#include "com/variant.h"
#include "platform/text.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

WqlValue WqlValue::String(std::wstring s) {
    WqlValue v;
    v.kind = Kind::kString;
    v.text = std::move(s);
    return v;
}

// -5 becomes negative with magnitude 5, and -9223372036854775808 gets magnitude
// 9223372036854775808, one more than a signed 64-bit value can hold. Zero is not marked negative,
// which CompareIntegers relies on.
WqlValue WqlValue::Signed(std::int64_t value) {
    WqlValue v;
    v.kind = Kind::kInteger;
    v.negative = value < 0;
    // Two's complement negation done unsigned so that the minimum value survives.
    v.magnitude = v.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return v;
}

WqlValue WqlValue::Unsigned(std::uint64_t value) {
    WqlValue v;
    v.kind = Kind::kInteger;
    v.magnitude = value;
    return v;
}

WqlValue WqlValue::Real(double value) {
    WqlValue v;
    v.kind = Kind::kReal;
    v.real = value;
    return v;
}

WqlValue WqlValue::Boolean(bool value) {
    WqlValue v;
    v.kind = Kind::kBoolean;
    v.boolean = value;
    return v;
}

// Carries the kind alone, without elements. Compare refuses it, so such a value passes IS NOT NULL
// but no comparison operator.
WqlValue WqlValue::Array() {
    WqlValue v;
    v.kind = Kind::kArray;
    return v;
}

namespace {

// For a string, text is the content without quotes and escapes; for the other tokens it is the
// text as written. The position counts from 0, and messages add 1 to it.
struct Token {
    enum class Kind { kEnd, kIdent, kString, kNumber, kStar, kComma, kOpen, kClose, kOperator };
    Kind kind = Kind::kEnd;
    std::wstring text;
    WqlValue number;  // kNumber
    std::size_t position = 0;
};

// Only ASCII letters and the underscore start a name, so a query with another letter outside a
// string fails as an unexpected character.
bool IsIdentStart(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_';
}
bool IsIdentChar(wchar_t c) {
    return IsIdentStart(c) || (c >= L'0' && c <= L'9');
}
bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

std::string Narrow(std::wstring_view text) {
    return zr::platform::WideToUtf8(text);
}

// Reads a decimal number (optional sign, digits, fraction, exponent) in full; nullopt otherwise.
std::optional<WqlValue> ParseNumber(std::wstring_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    const std::size_t digits_start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    const std::size_t int_digits = i - digits_start;
    bool is_real = false;
    std::size_t frac_digits = 0;
    if (i < text.size() && text[i] == L'.') {
        is_real = true;
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++frac_digits;
    }
    // Digits on one side of the point are enough: "5." and ".5" are numbers, a lone point or sign
    // is not.
    if (int_digits == 0 && frac_digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
        is_real = true;
        ++i;
        if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) ++i;
        const std::size_t exp_start = i;
        while (i < text.size() && IsDigit(text[i])) ++i;
        if (i == exp_start) return std::nullopt;
    }
    // The whole text must be a number, so "12ab", "0x10" and " 5" are refused. AsNumber depends on
    // this when it decides whether a string can be compared with a number.
    if (i != text.size()) return std::nullopt;
    if (!is_real) {
        std::uint64_t magnitude = 0;
        bool overflow = false;
        for (std::size_t k = digits_start; k < digits_start + int_digits; ++k) {
            const auto digit = static_cast<std::uint64_t>(text[k] - L'0');
            // Tests before multiplying, so the magnitude cannot wrap. With 1844674407370955161
            // read so far, a next digit 5 gives exactly the 64-bit maximum and passes, while a 6
            // lowers the limit to 1844674407370955160 and counts as overflow.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        if (!overflow) {
            WqlValue v = WqlValue::Unsigned(magnitude);
            // "-0" is stored as plain 0; with the sign kept, CompareIntegers would place it below
            // 0.
            v.negative = negative && magnitude != 0;
            return v;
        }
    }
    // Reached by fractions, exponents and integers beyond 64 bits. The last lose exact digits but
    // still compare by size.
    const std::string narrow = Narrow(text);
    return WqlValue::Real(std::strtod(narrow.c_str(), nullptr));
}

class Lexer {
  public:
    explicit Lexer(std::wstring_view text) : text_(text) {}

    // False with a message on a character that starts no token or an unterminated string.
    bool Next(Token* token, std::string* message) {
        while (pos_ < text_.size() && std::iswspace(static_cast<wint_t>(text_[pos_]))) ++pos_;
        *token = Token{};
        token->position = pos_;
        // At the end of the text the token keeps its kind kEnd and the call succeeds; further
        // calls give the same result.
        if (pos_ >= text_.size()) return true;
        const wchar_t c = text_[pos_];
        if (IsIdentStart(c)) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
            token->kind = Token::Kind::kIdent;
            token->text = std::wstring(text_.substr(start, pos_ - start));
            return true;
        }
        // A sign or point starts a number only when a digit or point follows, so a lone minus is
        // reported as an unexpected character.
        if (IsDigit(c) || ((c == L'-' || c == L'+' || c == L'.') && pos_ + 1 < text_.size() &&
                           (IsDigit(text_[pos_ + 1]) || text_[pos_ + 1] == L'.'))) {
            const std::size_t start = pos_;
            ++pos_;
            // Takes letters along, so 12ab is reported as one malformed number instead of
            // splitting into 12 and ab. A sign is taken only right after an e: 1e-3 is one token,
            // while 1-3 stops after the 1.
            while (pos_ < text_.size() && (IsIdentChar(text_[pos_]) || text_[pos_] == L'.' ||
                                           ((text_[pos_] == L'-' || text_[pos_] == L'+') &&
                                            (text_[pos_ - 1] == L'e' || text_[pos_ - 1] == L'E')))) {
                ++pos_;
            }
            token->text = std::wstring(text_.substr(start, pos_ - start));
            auto number = ParseNumber(token->text);
            if (!number) return Fail(message, start, "malformed number '" + Narrow(token->text) + "'");
            token->kind = Token::Kind::kNumber;
            token->number = *number;
            return true;
        }
        if (c == L'"' || c == L'\'') return ReadString(c, token, message);
        ++pos_;
        token->text = std::wstring(1, c);
        switch (c) {
            case L'*':
                token->kind = Token::Kind::kStar;
                return true;
            case L',':
                token->kind = Token::Kind::kComma;
                return true;
            case L'(':
                token->kind = Token::Kind::kOpen;
                return true;
            case L')':
                token->kind = Token::Kind::kClose;
                return true;
            case L'=':
                token->kind = Token::Kind::kOperator;
                return true;
            case L'<':
            case L'>':
            case L'!': {
                token->kind = Token::Kind::kOperator;
                // Makes two-character operators of <=, >=, != and <>. OperatorOf matches these
                // exact texts, so a new operator needs a change in both places.
                if (pos_ < text_.size() && (text_[pos_] == L'=' || (c == L'<' && text_[pos_] == L'>'))) {
                    token->text += text_[pos_++];
                }
                if (token->text == L"!") return Fail(message, token->position, "'!' without '='");
                return true;
            }
            default:
                return Fail(message, token->position,
                            "unexpected character '" + Narrow(std::wstring(1, c)) + "'");
        }
    }

  private:
    // Either quote character opens a string and only the same one closes it, so 'a"b' needs no
    // escape.
    bool ReadString(wchar_t quote, Token* token, std::string* message) {
        const std::size_t start = pos_++;
        std::wstring value;
        while (pos_ < text_.size() && text_[pos_] != quote) {
            if (text_[pos_] == L'\\' && pos_ + 1 < text_.size()) ++pos_;
            value += text_[pos_++];
        }
        if (pos_ >= text_.size()) return Fail(message, start, "unterminated string");
        ++pos_;
        token->kind = Token::Kind::kString;
        token->text = std::move(value);
        return true;
    }

    static bool Fail(std::string* message, std::size_t position, const std::string& what) {
        *message = what + " at position " + std::to_string(position + 1);
        return false;
    }

    std::wstring_view text_;
    std::size_t pos_ = 0;
};

class Parser {
  public:
    Parser(std::wstring_view text, std::string* message) : lexer_(text), message_(message) {}

    // Fills *query while it reads, so a failure can leave it partly filled. ParseWql passes a
    // local, and its callers do not see that.
    bool Parse(WqlQuery* query) {
        if (!Advance()) return false;
        if (!ExpectKeyword(L"SELECT")) return false;
        if (current_.kind == Token::Kind::kStar) {
            if (!Advance()) return false;
        } else {
            do {
                // From the second pass on, the loop starts at the comma that kept it going and
                // steps over it. In "SELECT a, FROM X" the next token is then FROM, which is
                // reserved, and the query is refused.
                if (current_.kind == Token::Kind::kComma && !Advance()) return false;
                if (current_.kind != Token::Kind::kIdent || IsReserved(current_.text)) {
                    return Error("expected a property name or '*'");
                }
                query->properties.push_back(current_.text);
                if (!Advance()) return false;
            } while (current_.kind == Token::Kind::kComma);
        }
        if (!ExpectKeyword(L"FROM")) return false;
        if (current_.kind != Token::Kind::kIdent || IsReserved(current_.text))
            return Error("expected a class name");
        query->class_name = current_.text;
        query->meta_class = zr::platform::EqualsIgnoreCase(current_.text, L"meta_class");
        // An empty property list is how SELECT * is represented, so a non-empty one means that
        // names were listed.
        if (query->meta_class && !query->properties.empty()) {
            return Error("meta_class queries select '*' only");
        }
        if (!Advance()) return false;
        if (IsKeyword(L"WHERE")) {
            if (!Advance()) return false;
            if (!ParseOr(&query->where)) return false;
        }
        // Without this check "SELECT * FROM A B" would be accepted and B ignored.
        if (current_.kind != Token::Kind::kEnd) return Error("unexpected text after the query");
        return true;
    }

  private:
    // Words that cannot name a property or class, in upper or lower case. They let "SELECT FROM A"
    // fail at FROM instead of taking it for a property.
    static bool IsReserved(const std::wstring& word) {
        for (const wchar_t* k : {L"SELECT", L"FROM", L"WHERE", L"AND", L"OR", L"NOT", L"IS", L"NULL", L"TRUE",
                                 L"FALSE", L"ISA", L"LIKE", L"ASSOCIATORS", L"REFERENCES", L"OF"}) {
            if (zr::platform::EqualsIgnoreCase(word, k)) return true;
        }
        return false;
    }

    bool IsKeyword(const wchar_t* word) const {
        return current_.kind == Token::Kind::kIdent && zr::platform::EqualsIgnoreCase(current_.text, word);
    }

    bool ExpectKeyword(const wchar_t* word) {
        if (!IsKeyword(word)) return Error("expected " + Narrow(word));
        return Advance();
    }

    bool Advance() { return lexer_.Next(&current_, message_); }

    // Describes the current token as the offending one, so it must be called before advancing past
    // it. It returns false so that a rule can return its result directly.
    bool Error(const std::string& what) {
        std::string found = "end of query";
        if (current_.kind != Token::Kind::kEnd) {
            std::wstring shown = current_.text;
            if (current_.kind == Token::Kind::kString) shown = L"\"" + shown + L"\"";
            found = "'" + Narrow(shown) + "'";
        }
        *message_ = what + " at position " + std::to_string(current_.position + 1) + ", found " + found;
        return false;
    }

    // OR of ANDs; a run of the same operator becomes one node.
    bool ParseOr(std::unique_ptr<WqlCondition>* out) { return ParseRun(L"OR", WqlCondition::Kind::kOr, out); }

    bool ParseAnd(std::unique_ptr<WqlCondition>* out) {
        return ParseRun(L"AND", WqlCondition::Kind::kAnd, out);
    }

    // One level of precedence. OR takes its operands from ParseAnd and AND from ParseNot, so AND
    // binds tighter: a=1 OR b=2 AND c=3 becomes an OR of a=1 and an AND of b=2 and c=3.
    bool ParseRun(const wchar_t* keyword, WqlCondition::Kind kind, std::unique_ptr<WqlCondition>* out) {
        std::unique_ptr<WqlCondition> first;
        const auto operand = [&](std::unique_ptr<WqlCondition>* into) {
            return kind == WqlCondition::Kind::kOr ? ParseAnd(into) : ParseNot(into);
        };
        if (!operand(&first)) return false;
        // A single operand is passed up without a node around it, so AND and OR nodes have at
        // least two operands.
        if (!IsKeyword(keyword)) {
            *out = std::move(first);
            return true;
        }
        auto node = std::make_unique<WqlCondition>();
        node->kind = kind;
        node->operands.push_back(std::move(first));
        while (IsKeyword(keyword)) {
            if (!Advance()) return false;
            node->operands.emplace_back();
            // Parsed straight into the new slot. The pointer stays valid because nothing else adds
            // to this node's operands in the meantime.
            if (!operand(&node->operands.back())) return false;
        }
        *out = std::move(node);
        return true;
    }

    // NOT and parentheses nest; each level is one deeper, up to kMaxWqlNesting.
    bool ParseNot(std::unique_ptr<WqlCondition>* out) {
        const bool is_not = IsKeyword(L"NOT");
        if (!is_not && current_.kind != Token::Kind::kOpen) return ParseComparison(out);
        // Bounds the recursion here and, through the depth of the tree, in the functions that walk
        // it. NOT and "(" count separately, so NOT (a=1) uses two levels.
        if (nesting_ >= kMaxWqlNesting) {
            return Error("conditions nested deeper than " + std::to_string(kMaxWqlNesting) +
                         " levels of parentheses and NOT");
        }
        ++nesting_;
        if (!Advance()) return false;
        if (is_not) {
            auto node = std::make_unique<WqlCondition>();
            node->kind = WqlCondition::Kind::kNot;
            node->operands.emplace_back();
            // NOT takes just the next operand: NOT a=1 AND b=2 is an AND whose first operand is
            // the negation. The node gets exactly one operand, which EvaluateWql counts on.
            if (!ParseNot(&node->operands.back())) return false;
            *out = std::move(node);
        } else {
            if (!ParseOr(out)) return false;
            if (current_.kind != Token::Kind::kClose) return Error("expected ')'");
            if (!Advance()) return false;
        }
        // Not undone on the failing returns above, since these end the whole parse.
        --nesting_;
        return true;
    }

    // A literal token as a value; false when the token is none.
    bool LiteralOf(const Token& token, WqlValue* value) const {
        if (token.kind == Token::Kind::kString) {
            *value = WqlValue::String(token.text);
            return true;
        }
        if (token.kind == Token::Kind::kNumber) {
            *value = token.number;
            return true;
        }
        // TRUE and FALSE reach the parser as identifiers. NULL is not accepted as a literal, so it
        // can appear only after IS or IS NOT.
        if (token.kind == Token::Kind::kIdent && (zr::platform::EqualsIgnoreCase(token.text, L"TRUE") ||
                                                  zr::platform::EqualsIgnoreCase(token.text, L"FALSE"))) {
            *value = WqlValue::Boolean(zr::platform::EqualsIgnoreCase(token.text, L"TRUE"));
            return true;
        }
        return false;
    }

    static std::optional<WqlOperator> OperatorOf(const Token& token) {
        if (token.kind != Token::Kind::kOperator) return std::nullopt;
        if (token.text == L"=") return WqlOperator::kEqual;
        if (token.text == L"<>" || token.text == L"!=") return WqlOperator::kNotEqual;
        if (token.text == L"<") return WqlOperator::kLess;
        if (token.text == L">") return WqlOperator::kGreater;
        if (token.text == L"<=") return WqlOperator::kLessOrEqual;
        if (token.text == L">=") return WqlOperator::kGreaterOrEqual;
        return std::nullopt;
    }

    // Turns an operator round for swapped operands: 5 < Size becomes Size > 5. Equality and
    // inequality read the same both ways and pass through.
    static WqlOperator Mirror(WqlOperator op) {
        switch (op) {
            case WqlOperator::kLess:
                return WqlOperator::kGreater;
            case WqlOperator::kGreater:
                return WqlOperator::kLess;
            case WqlOperator::kLessOrEqual:
                return WqlOperator::kGreaterOrEqual;
            case WqlOperator::kGreaterOrEqual:
                return WqlOperator::kLessOrEqual;
            default:
                return op;
        }
    }

    bool ParseComparison(std::unique_ptr<WqlCondition>* out) {
        auto node = std::make_unique<WqlCondition>();
        WqlValue literal;
        // Tried before the property name, because TRUE and FALSE are reserved identifiers that the
        // check further down would refuse.
        if (LiteralOf(current_, &literal)) {
            // literal op property: the same comparison seen from the property's side.
            if (!Advance()) return false;
            auto op = OperatorOf(current_);
            if (!op) return Error("expected a comparison operator");
            if (!Advance()) return false;
            // The other side must be a property, so a comparison of two literals such as 1 = 1 is
            // an error.
            if (current_.kind != Token::Kind::kIdent || IsReserved(current_.text)) {
                return Error("expected a property name");
            }
            node->property = current_.text;
            node->op = Mirror(*op);
            node->literal = literal;
            if (!Advance()) return false;
            *out = std::move(node);
            return true;
        }
        if (current_.kind != Token::Kind::kIdent || IsReserved(current_.text)) {
            return Error("expected a property name");
        }
        node->property = current_.text;
        if (!Advance()) return false;
        if (IsKeyword(L"IS")) {
            if (!Advance()) return false;
            // Stored first as IS NULL and changed when NOT follows. This NOT belongs to the
            // operator and does not count as nesting.
            node->op = WqlOperator::kIsNull;
            if (IsKeyword(L"NOT")) {
                node->op = WqlOperator::kIsNotNull;
                if (!Advance()) return false;
            }
            if (!IsKeyword(L"NULL")) return Error("expected NULL");
            if (!Advance()) return false;
            *out = std::move(node);
            return true;
        }
        auto op = OperatorOf(current_);
        if (!op) return Error("expected a comparison operator");
        node->op = *op;
        if (!Advance()) return false;
        if (!LiteralOf(current_, &node->literal)) {
            if (IsKeyword(L"NULL")) return Error("NULL is compared with IS or IS NOT only");
            return Error("expected a string, number or boolean");
        }
        if (!Advance()) return false;
        *out = std::move(node);
        return true;
    }

    Lexer lexer_;
    std::string* message_;
    Token current_;
    unsigned nesting_ = 0;
};

// Goes through the tree from left to right and keeps duplicates. A null condition, meaning a query
// without WHERE, adds nothing.
void CollectProperties(const WqlCondition* condition, std::vector<std::wstring>* names) {
    if (!condition) return;
    if (condition->kind == WqlCondition::Kind::kCompare) {
        names->push_back(condition->property);
        return;
    }
    for (const auto& operand : condition->operands) CollectProperties(operand.get(), names);
}

// <0, 0, >0, or nullopt when the two cannot be compared.
std::optional<int> CompareIntegers(const WqlValue& a, const WqlValue& b) {
    // Different signs settle the order at once, so -1 is below 18446744073709551615. For two
    // negatives the order of magnitudes is reversed: 3 is less than 5, hence -3 is greater than
    // -5.
    if (a.negative != b.negative) return a.negative ? -1 : 1;
    int magnitude_order = a.magnitude < b.magnitude ? -1 : (a.magnitude > b.magnitude ? 1 : 0);
    return a.negative ? -magnitude_order : magnitude_order;
}

// Used only when at least one side is real. Integers above 2^53 may be rounded here, which is why
// two integers go through CompareIntegers.
double AsDouble(const WqlValue& v) {
    if (v.kind == WqlValue::Kind::kReal) return v.real;
    const double m = static_cast<double>(v.magnitude);
    return v.negative ? -m : m;
}

// A boolean counts as 0 or 1, and a string counts only if all of it is a number. Null and arrays
// have no numeric form.
std::optional<WqlValue> AsNumber(const WqlValue& v) {
    switch (v.kind) {
        case WqlValue::Kind::kInteger:
        case WqlValue::Kind::kReal:
            return v;
        case WqlValue::Kind::kBoolean:
            return WqlValue::Unsigned(v.boolean ? 1 : 0);
        case WqlValue::Kind::kString:
            return ParseNumber(v.text);
        default:
            return std::nullopt;
    }
}

std::optional<int> Compare(const WqlValue& a, const WqlValue& b) {
    using K = WqlValue::Kind;
    if (a.kind == K::kNull || b.kind == K::kNull || a.kind == K::kArray || b.kind == K::kArray)
        return std::nullopt;
    // Two strings are compared as text even when both look like numbers; a string against a
    // number, such as "10" against 9, is compared by value.
    if (a.kind == K::kString && b.kind == K::kString) {
        const int c = zr::platform::CompareIgnoreCase(a.text, b.text);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.kind == K::kBoolean && b.kind == K::kBoolean)
        return static_cast<int>(a.boolean) - static_cast<int>(b.boolean);
    // A boolean and a string do not compare, not even TRUE with "TRUE" or "1"; without this test
    // the "1" would match through AsNumber.
    if ((a.kind == K::kBoolean || b.kind == K::kBoolean) && (a.kind == K::kString || b.kind == K::kString)) {
        return std::nullopt;
    }
    auto na = AsNumber(a);
    auto nb = AsNumber(b);
    if (!na || !nb) return std::nullopt;
    if (na->kind == K::kInteger && nb->kind == K::kInteger) return CompareIntegers(*na, *nb);
    const double da = AsDouble(*na);
    const double db = AsDouble(*nb);
    // NaN has no order. Without this test both comparisons below would fail and NaN would pass as
    // equal to everything.
    if (std::isnan(da) || std::isnan(db)) return std::nullopt;
    return da < db ? -1 : (da > db ? 1 : 0);
}

// Turns the three-way result into the answer for one operator. The two NULL operators need no
// order and are handled by EvaluateWql before it comes here.
bool Holds(WqlOperator op, int order) {
    switch (op) {
        case WqlOperator::kEqual:
            return order == 0;
        case WqlOperator::kNotEqual:
            return order != 0;
        case WqlOperator::kLess:
            return order < 0;
        case WqlOperator::kGreater:
            return order > 0;
        case WqlOperator::kLessOrEqual:
            return order <= 0;
        case WqlOperator::kGreaterOrEqual:
            return order >= 0;
        default:
            return false;
    }
}

// Accepts whole numbers from 0 to the unsigned 64-bit maximum. Larger ones come back from
// ParseNumber as reals and are refused, like negative ones and fractions.
std::optional<std::uint64_t> ParseUnsignedDecimal(const std::wstring& text) {
    auto n = ParseNumber(text);
    if (!n || n->kind != WqlValue::Kind::kInteger || n->negative) return std::nullopt;
    return n->magnitude;
}

}  // namespace

// The selected names come first, then those from WHERE; a name used in both appears twice. For
// SELECT * only the names from WHERE are returned.
std::vector<std::wstring> WqlQuery::ReferencedProperties() const {
    std::vector<std::wstring> names = properties;
    CollectProperties(where.get(), &names);
    return names;
}

HRESULT ParseWql(std::wstring_view text, WqlQuery* query, std::string* message) {
    // Parsed into a local, so *query changes only on success. The message is written only on
    // failure and may be null.
    WqlQuery parsed;
    std::string why;
    Parser parser(text, &why);
    if (!parser.Parse(&parsed)) {
        if (message) *message = why;
        return zr::com::WbemHr(WBEM_E_INVALID_QUERY);
    }
    *query = std::move(parsed);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Works with true and false only, with no third state for unknown. If Size is null, Size > 5 is
// false and NOT Size > 5 is therefore true. AND and OR stop at the first operand that decides
// them, so the lookup may not be called for later ones.
bool EvaluateWql(const WqlCondition& condition, const WqlPropertyLookup& lookup) {
    switch (condition.kind) {
        case WqlCondition::Kind::kAnd:
            return std::all_of(condition.operands.begin(), condition.operands.end(),
                               [&](const auto& operand) { return EvaluateWql(*operand, lookup); });
        case WqlCondition::Kind::kOr:
            return std::any_of(condition.operands.begin(), condition.operands.end(),
                               [&](const auto& operand) { return EvaluateWql(*operand, lookup); });
        case WqlCondition::Kind::kNot:
            return !EvaluateWql(*condition.operands.front(), lookup);
        case WqlCondition::Kind::kCompare:
            break;
    }
    WqlValue value;
    // A property the lookup cannot supply makes the condition false for each operator, IS NULL
    // included. A property that exists but is null gets past this point.
    if (!lookup(condition.property, &value)) return false;
    if (condition.op == WqlOperator::kIsNull) return value.kind == WqlValue::Kind::kNull;
    if (condition.op == WqlOperator::kIsNotNull) return value.kind != WqlValue::Kind::kNull;
    auto order = Compare(value, condition.literal);
    // An empty order means the values do not compare. That fails even <>, so a null Size matches
    // neither Size = 5 nor Size <> 5.
    return order && Holds(condition.op, *order);
}

// The returned function keeps the bare pointer without taking a reference, so the object must
// outlive it.
WqlPropertyLookup ObjectLookup(IWbemClassObject* object) {
    return [object](const std::wstring& name, WqlValue* out) {
        zr::com::Variant v;
        CIMTYPE type = 0;
        if (FAILED(object->Get(name.c_str(), 0, v.Ptr(), &type, nullptr))) return false;
        // The declared type matters as well as the variant's: a uint16 of 65535 travels as VT_I2
        // -1 and is read back through its unsigned bits. Null is tested before arrays, so an array
        // property without a value is NULL.
        const VARTYPE vt = v->vt;
        if (vt == VT_EMPTY || vt == VT_NULL) {
            *out = WqlValue::Null();
        } else if ((vt & VT_ARRAY) != 0 || (type & CIM_FLAG_ARRAY) != 0) {
            *out = WqlValue::Array();
        } else if (vt == VT_BSTR) {
            // The length comes from the BSTR, so embedded NUL characters are kept, and a null BSTR
            // gives an empty string.
            std::wstring text(v->bstrVal ? v->bstrVal : L"", SysStringLen(v->bstrVal));
            if (type == CIM_UINT64) {
                // 64-bit integers travel as text and are turned back into numbers, so that "10" is
                // above "9" by value. Text that is not such a number stays a string.
                auto u = ParseUnsignedDecimal(text);
                *out = u ? WqlValue::Unsigned(*u) : WqlValue::String(std::move(text));
            } else if (type == CIM_SINT64) {
                auto n = ParseNumber(text);
                *out = n && n->kind == WqlValue::Kind::kInteger ? *n : WqlValue::String(std::move(text));
            } else {
                *out = WqlValue::String(std::move(text));
            }
        } else if (vt == VT_BOOL) {
            *out = WqlValue::Boolean(v->boolVal != VARIANT_FALSE);
        } else if (vt == VT_UI1) {
            *out = WqlValue::Unsigned(v->bVal);
        } else if (vt == VT_I2) {
            *out = type == CIM_UINT16 || type == CIM_CHAR16
                       ? WqlValue::Unsigned(static_cast<std::uint16_t>(v->iVal))
                       : WqlValue::Signed(v->iVal);
        } else if (vt == VT_I4) {
            // uint32 travels as VT_I4: its bits, read back as unsigned.
            *out = type == CIM_UINT32 ? WqlValue::Unsigned(static_cast<std::uint32_t>(v->lVal))
                                      : WqlValue::Signed(v->lVal);
        } else if (vt == VT_UI2) {
            *out = WqlValue::Unsigned(v->uiVal);
        } else if (vt == VT_UI4) {
            *out = WqlValue::Unsigned(v->ulVal);
        } else if (vt == VT_I8) {
            *out = WqlValue::Signed(v->llVal);
        } else if (vt == VT_UI8) {
            *out = WqlValue::Unsigned(v->ullVal);
        } else if (vt == VT_I1) {
            *out = WqlValue::Signed(static_cast<signed char>(v->cVal));
        } else if (vt == VT_R4) {
            *out = WqlValue::Real(v->fltVal);
        } else if (vt == VT_R8) {
            *out = WqlValue::Real(v->dblVal);
        } else {
            *out = WqlValue::Array();  // an embedded object or anything else: not comparable
        }
        return true;
    };
}

}  // namespace zr::host
