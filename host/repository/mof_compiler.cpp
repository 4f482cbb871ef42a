/*
 * Compiles MOF text into a RepositoryData. CompileMof has the text split into tokens, and Compiler
 * walks them once with a single cursor, dispatching on each statement's first word. Values pass
 * through two stages: parsing yields untyped literals, which are then converted to the CIM type of
 * the property or qualifier they belong to. Classes and instances are stored as soon as their
 * statement is complete, so a class must come before its subclasses and instances, and what was
 * stored before a failure stays. The first failure is recorded and ends the run.
 */
#include "host/repository/mof_compiler.h"

#include <map>

#include "host/paths/object_path.h"
#include "host/repository/mof_lexer.h"
#include "platform/text.h"

namespace zr::host {

namespace {

// A value as written, before its target type is known. Integers keep sign and magnitude apart so
// that both 18446744073709551615 and -9223372036854775808 can be held. The text field serves
// strings, characters and alias names alike, and at points at the value's first token for error
// positions.
struct Literal {
    enum Kind { kInt, kReal, kString, kChar, kBool, kNull, kAlias };
    Kind kind = kNull;
    bool negative = false;
    std::uint64_t magnitude = 0;
    double real = 0;
    std::wstring text;
    bool boolean = false;
    const MofToken* at = nullptr;
};

// What stands after an equals sign or in a qualifier's braces. The is_array flag records whether
// braces were written, so {5} and 5 stay distinct although both hold one item.
struct Initializer {
    bool is_array = false;
    std::vector<Literal> items;  // one item when !is_array
    const MofToken* at = nullptr;
};

// Qualifiers that stay with the class that states them.
bool IsRestrictedByDefault(std::wstring_view name) {
    // Without the propagate flavor ParseClass does not copy the qualifier into subclasses, so a
    // class derived from an abstract one is not marked abstract through inheritance. An explicit
    // ToSubclass flavor still overrides this default.
    return NamesEqual(name, L"Abstract");
}

std::string Narrow(const std::wstring& text) {
    return zr::platform::WideToUtf8(text);
}

// Recursive descent parser that writes its results straight into the repository data. Parsing
// methods report trouble through Fail; those returning bool pass false up, and the callers of void
// ones look at ok_. Token pointers and references held during a parse stay valid because tokens_
// is not changed after construction.
class Compiler {
  public:
    // The token list must hold at least one token, since Cur reads tokens_[i_] without a bounds
    // check. It should end in a kEnd or kError token, which is where the skipping loops stop.
    Compiler(RepositoryData* data, std::vector<MofToken> tokens, std::string file, std::wstring start_ns)
        : data_(data), tokens_(std::move(tokens)), file_(std::move(file)), ns_(std::move(start_ns)) {}

    // Runs statements until the end token or the first failure. The error string is written only
    // on failure and is otherwise left as the caller passed it.
    HRESULT Run(std::string* error) {
        while (Cur().kind != MofTokenKind::kEnd && ok_) {
            if (Cur().kind == MofTokenKind::kPragma) {
                ParsePragma();
                continue;
            }
            // Leading qualifiers are parsed before the statement's kind is known. Only a class
            // takes them over; for an instance or a qualifier declaration they are checked for
            // syntax and then dropped.
            QualifierList qualifiers;
            if (Cur().IsPunct(L'[') && !ParseQualifierList(&qualifiers)) break;
            if (Cur().IsWord(L"class")) {
                ParseClass(std::move(qualifiers));
            } else if (Cur().IsWord(L"instance")) {
                ParseInstance();
            } else if (Cur().IsWord(L"qualifier")) {
                // Qualifier declarations have no effect on the result: flavors come from the
                // defaults and the flavors written at each use in ParseQualifierList.
                SkipStatement();
            } else {
                Fail(Cur(), zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
                     L"expected 'class', 'instance' or '#pragma'");
            }
        }
        if (!ok_ && error != nullptr) *error = message_;
        return ok_ ? zr::com::WbemHr(WBEM_S_NO_ERROR) : status_;
    }

  private:
    const MofToken& Cur() const { return tokens_[i_]; }
    const MofToken& Ahead(std::size_t k) const {
        return i_ + k < tokens_.size() ? tokens_[i_ + k] : tokens_.back();
    }
    // Stays on the last token instead of running past it, so Cur remains valid however often this
    // is called at the end of the text.
    void Advance() {
        if (i_ + 1 < tokens_.size()) ++i_;
    }

    // Records the failure and returns false, so callers can write return Fail(...). Only the first
    // call counts: later ones, made while the parse unwinds, must not replace the original
    // position and message.
    bool Fail(const MofToken& at, HRESULT hr, const std::wstring& message) {
        if (!ok_) return false;
        ok_ = false;
        // A lexical error where the parse stopped explains the failure better than what was expected.
        const MofToken& where = Cur().kind == MofTokenKind::kError ? Cur() : at;
        // A lexical error also overrides the caller's code. If a type mismatch is reported while
        // the cursor stands on an error token, the result is the invalid syntax status with the
        // lexer's text.
        status_ = Cur().kind == MofTokenKind::kError ? zr::com::WbemHr(WBEM_E_INVALID_SYNTAX) : hr;
        const std::wstring& text = Cur().kind == MofTokenKind::kError ? Cur().text : message;
        // Gives file:line:column: text, for example a.mof:3:7: expected ';' after property.
        message_ = file_ + ":" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": " +
                   Narrow(text);
        return false;
    }
    // Steps over the token only when it matches. On a mismatch the cursor stays put, which lets
    // Fail see whether that token is a lexical error.
    bool Expect(wchar_t punct, const std::wstring& context) {
        if (Cur().IsPunct(punct)) {
            Advance();
            return true;
        }
        return Fail(Cur(), zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
                    std::wstring(L"expected '") + punct + L"' " + context);
    }
    // Keywords arrive as identifiers too, so a word such as class is accepted here as a name. The
    // pointer handed out refers into tokens_ and is set only on success.
    bool ExpectIdentifier(const std::wstring& what, const MofToken** out) {
        if (Cur().kind != MofTokenKind::kIdentifier)
            return Fail(Cur(), zr::com::WbemHr(WBEM_E_INVALID_SYNTAX), L"expected " + what);
        *out = &Cur();
        Advance();
        return true;
    }

    // Skips to the next semicolon token. Stopping at the end or at a lexical error makes the
    // Expect below fail, so an unterminated declaration is reported.
    void SkipStatement() {
        while (Cur().kind != MofTokenKind::kEnd && Cur().kind != MofTokenKind::kError &&
               !Cur().IsPunct(L';')) {
            Advance();
        }
        Expect(L';', L"after a qualifier declaration");
    }

    // Adjacent string literals are one string.
    std::wstring Strings() {
        std::wstring text;
        // Consumes the whole run of strings, so "ab" "cd" yields abcd and the cursor ends on the
        // token after it. With no string at the cursor the result is empty, hence callers check
        // the token kind first.
        while (Cur().kind == MofTokenKind::kString) {
            text += Cur().text;
            Advance();
        }
        return text;
    }

    void ParsePragma() {
        const MofToken& pragma = Cur();
        Advance();
        const MofToken* name = nullptr;
        if (!ExpectIdentifier(L"a pragma name after #pragma", &name)) return;
        if (!Expect(L'(', L"after the pragma name")) return;
        if (name->IsWord(L"namespace")) {
            if (Cur().kind != MofTokenKind::kString) {
                Fail(Cur(), zr::com::WbemHr(WBEM_E_INVALID_SYNTAX), L"expected a namespace string");
                return;
            }
            // Taken before Strings moves the cursor, so a bad namespace is reported where its text
            // begins.
            const MofToken& at = Cur();
            const std::wstring text = Strings();
            if (!Expect(L')', L"after the namespace")) return;
            SetNamespace(at, text);
            return;
        }
        // Other pragmas (classflags, instanceflags, locale ...) do not change what is compiled.
        int depth = 1;
        // The opening parenthesis is already consumed, so the count starts at one and reaches zero
        // on its partner. Nested pairs inside the argument are balanced on the way.
        while (depth > 0 && Cur().kind != MofTokenKind::kEnd && Cur().kind != MofTokenKind::kError) {
            if (Cur().IsPunct(L'(')) ++depth;
            if (Cur().IsPunct(L')')) --depth;
            Advance();
        }
        if (depth > 0)
            Fail(pragma, zr::com::WbemHr(WBEM_E_INVALID_SYNTAX), L"expected ')' closing the pragma");
    }

    void SetNamespace(const MofToken& at, const std::wstring& text) {
        std::wstring target;
        const bool has_server = text.rfind(L"\\\\", 0) == 0 || text.rfind(L"//", 0) == 0;
        const std::wstring normalized = NormalizeNamespace(text);
        if (normalized.empty()) {
            Fail(at, zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE), L"invalid namespace \"" + text + L"\"");
            return;
        }
        // When there is no backslash, find returns npos and substr yields the whole text, so a
        // bare root is also recognised as absolute.
        const bool from_root = NamesEqual(normalized.substr(0, normalized.find(L'\\')), L"root");
        if (has_server || from_root) {
            target = normalized;
        } else {
            target = ns_ + L"\\" + normalized;
        }
        ns_ = data_->EnsureNamespace(target).name;
    }

    // Reads one value and moves past it. The result is written only on success, and NULL is a
    // value here; whether it is allowed is decided during conversion.
    bool ParseLiteral(Literal* out) {
        Literal l;
        l.at = &Cur();
        const MofToken& t = Cur();
        switch (t.kind) {
            case MofTokenKind::kInteger:
                l.kind = Literal::kInt;
                // Minus zero is stored as plain zero, so the sign flag always means a value below
                // zero.
                l.negative = t.negative && t.integer != 0;
                l.magnitude = t.integer;
                Advance();
                break;
            case MofTokenKind::kReal:
                l.kind = Literal::kReal;
                l.real = t.real;
                Advance();
                break;
            case MofTokenKind::kString:
                l.kind = Literal::kString;
                // Strings already leaves the cursor behind the last piece, so no Advance follows
                // here as it does in the other cases.
                l.text = Strings();
                break;
            case MofTokenKind::kChar:
                l.kind = Literal::kChar;
                l.text = t.text;
                Advance();
                break;
            case MofTokenKind::kAlias:
                l.kind = Literal::kAlias;
                l.text = t.text;
                Advance();
                break;
            case MofTokenKind::kIdentifier:
                if (t.IsWord(L"TRUE") || t.IsWord(L"FALSE")) {
                    l.kind = Literal::kBool;
                    l.boolean = t.IsWord(L"TRUE");
                } else if (t.IsWord(L"NULL")) {
                    l.kind = Literal::kNull;
                } else {
                    return Fail(t, zr::com::WbemHr(WBEM_E_INVALID_SYNTAX), L"expected a value");
                }
                Advance();
                break;
            default:
                return Fail(t, zr::com::WbemHr(WBEM_E_INVALID_SYNTAX), L"expected a value");
        }
        *out = std::move(l);
        return true;
    }

    // Accepts a single value or a braced list. {} is a valid empty array, but {1,} fails because a
    // comma must be followed by another value.
    bool ParseInitializer(Initializer* out) {
        Initializer init;
        init.at = &Cur();
        if (Cur().IsPunct(L'{')) {
            init.is_array = true;
            Advance();
            if (!Cur().IsPunct(L'}')) {
                for (;;) {
                    Literal l;
                    if (!ParseLiteral(&l)) return false;
                    init.items.push_back(std::move(l));
                    if (Cur().IsPunct(L',')) {
                        Advance();
                        continue;
                    }
                    break;
                }
            }
            if (!Expect(L'}', L"closing the array value")) return false;
        } else if (Cur().IsWord(L"instance")) {
            // Checked before ParseLiteral, which would reject the word as well but with a plain
            // syntax error instead of saying what is not supported.
            return Fail(Cur(), zr::com::WbemHr(WBEM_E_NOT_SUPPORTED), L"embedded objects are not supported");
        } else {
            Literal l;
            if (!ParseLiteral(&l)) return false;
            init.items.push_back(std::move(l));
        }
        *out = std::move(init);
        return true;
    }

    // A qualifier's type follows its value.
    static CIMTYPE LiteralType(const Literal& l) {
        switch (l.kind) {
            case Literal::kInt:
                // The smallest fitting choice starts at 32 bits: 2147483647 gives sint32 and
                // 2147483648 gives uint64. On the negative side the limit is one larger, so
                // -2147483648 is still sint32 and -2147483649 becomes sint64.
                if (!l.negative && l.magnitude <= 0x7FFFFFFF) return CIM_SINT32;
                if (l.negative && l.magnitude <= 0x80000000ull) return CIM_SINT32;
                return l.negative ? CIM_SINT64 : CIM_UINT64;
            case Literal::kReal:
                return CIM_REAL64;
            case Literal::kBool:
                return CIM_BOOLEAN;
            case Literal::kChar:
                return CIM_CHAR16;
            default:
                return CIM_STRING;
        }
    }

    // Converts one value to the element type by packing it into a VARIANT and letting
    // CimValueFromVariant do the conversion. The exits inside the switch happen before a BSTR is
    // allocated, so they have nothing to free.
    bool ConvertLiteral(const Literal& l, CIMTYPE element, CimScalar* out) {
        VARIANT v;
        VariantInit(&v);
        switch (l.kind) {
            case Literal::kInt:
                if (l.negative) {
                    // 2^63 is the largest magnitude a negative 64-bit integer can have.
                    if (l.magnitude > 0x8000000000000000ull) {
                        return Fail(*l.at, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), L"value out of range");
                    }
                    v.vt = VT_I8;
                    // The lowest value needs its own case because 2^63 does not fit a positive
                    // int64, so it cannot be cast and then negated. A magnitude of 5 simply
                    // becomes -5.
                    v.llVal = l.magnitude == 0x8000000000000000ull ? INT64_MIN
                                                                   : -static_cast<std::int64_t>(l.magnitude);
                } else {
                    v.vt = VT_UI8;
                    v.ullVal = l.magnitude;
                }
                break;
            case Literal::kReal:
                v.vt = VT_R8;
                v.dblVal = l.real;
                break;
            case Literal::kBool:
                v.vt = VT_BOOL;
                v.boolVal = l.boolean ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case Literal::kChar:
                v.vt = VT_UI2;
                v.uiVal = static_cast<std::uint16_t>(l.text.empty() ? 0 : l.text[0]);
                if (element != CIM_CHAR16)
                    return Fail(*l.at, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH),
                                L"a character literal fits only char16");
                break;
            case Literal::kString:
            case Literal::kAlias: {
                std::wstring text = l.text;
                if (l.kind == Literal::kAlias) {
                    // Aliases are resolved at the point of use, so the instance that defines one
                    // must come earlier in the text. The reference then receives that instance's
                    // relative path as a string.
                    const auto it = aliases_.find(l.text);
                    if (it == aliases_.end())
                        return Fail(*l.at, zr::com::WbemHr(WBEM_E_NOT_FOUND),
                                    L"alias $" + l.text + L" not defined");
                    if (element != CIM_REFERENCE) {
                        return Fail(*l.at, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH),
                                    L"an alias fits only a reference");
                    }
                    text = it->second;
                }
                v.vt = VT_BSTR;
                // The explicit length keeps characters after an embedded null, which
                // SysAllocString would cut off.
                v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
                break;
            }
            case Literal::kNull:
                // A lone NULL is turned into a null value by ConvertInitializer before it gets
                // here, so only a NULL between braces reaches this case.
                return Fail(*l.at, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH), L"NULL inside an array");
        }
        CimValue converted;
        const HRESULT hr = CimValueFromVariant(v, element, &converted);
        // Released before the result is checked, so the string is freed on both paths.
        VariantClear(&v);
        if (FAILED(hr)) {
            return Fail(*l.at, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH),
                        L"value does not fit type " + CimTypeName(element));
        }
        *out = std::move(converted.scalar);
        return true;
    }

    // Turns a parsed value into one of the given type, where the array flag in type must agree
    // with the braces. The output is left alone on failure.
    bool ConvertInitializer(const Initializer& init, CIMTYPE type, CimValue* out) {
        const bool array_type = (type & CIM_FLAG_ARRAY) != 0;
        // NULL fits scalar and array types alike, so it is handled before the check for braces. An
        // array property set to NULL is null rather than empty.
        if (!init.is_array && init.items.size() == 1 && init.items[0].kind == Literal::kNull) {
            *out = CimValue::Null(type);
            return true;
        }
        if (init.is_array != array_type) {
            return Fail(*init.at, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH),
                        array_type ? L"an array value is expected"
                                   : L"an array value for a property that is no array");
        }
        CimValue v = CimValue::Null(type);
        // Set explicitly so that {} gives an empty array that is not null; the loop below would
        // not run for it.
        v.null = false;
        const CIMTYPE element = type & ~CIM_FLAG_ARRAY;
        for (const Literal& l : init.items) {
            CimScalar s;
            if (!ConvertLiteral(l, element, &s)) return false;
            if (array_type) {
                v.array.push_back(std::move(s));
            } else {
                v.scalar = std::move(s);
            }
        }
        *out = std::move(v);
        return true;
    }

    // Expects the cursor on the opening bracket. At least one qualifier must follow, so [] is an
    // error.
    bool ParseQualifierList(QualifierList* out) {
        Advance();  // '['
        for (;;) {
            const MofToken* name = nullptr;
            if (!ExpectIdentifier(L"a qualifier name", &name)) return false;
            Qualifier q;
            q.name = name->text;
            // Starts from the default flavor; the words after a colon then add or remove bits.
            q.flavor = IsRestrictedByDefault(q.name) ? 0 : WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS;
            if (Cur().IsPunct(L'(')) {
                Advance();
                Literal l;
                if (!ParseLiteral(&l)) return false;
                if (!Expect(L')', L"after the qualifier value")) return false;
                if (l.kind == Literal::kNull) {
                    q.value = CimValue::Null(CIM_STRING);
                } else {
                    Initializer init;
                    init.at = l.at;
                    init.items.push_back(l);
                    if (!ConvertInitializer(init, LiteralType(l), &q.value)) return false;
                }
            } else if (Cur().IsPunct(L'{')) {
                Initializer init;
                if (!ParseInitializer(&init)) return false;
                // The first item decides the element type for the whole list, and the others must
                // convert to it. An empty list has nothing to go by and becomes an array of
                // strings.
                const CIMTYPE element =
                    init.items.empty() ? static_cast<CIMTYPE>(CIM_STRING) : LiteralType(init.items[0]);
                if (!ConvertInitializer(init, element | CIM_FLAG_ARRAY, &q.value)) return false;
            } else {
                // A bare name stands for true, so [Key] and [Key(TRUE)] mean the same.
                q.value = CimValue::Boolean(true);
            }
            if (Cur().IsPunct(L':')) {
                Advance();
                // Flavors follow each other without commas, because a comma starts the next
                // qualifier. They apply in the order written, so of Restricted and ToSubclass the
                // later one wins, and words not listed here are passed over.
                while (Cur().kind == MofTokenKind::kIdentifier) {
                    const MofToken& f = Cur();
                    if (f.IsWord(L"ToSubclass")) q.flavor |= WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS;
                    if (f.IsWord(L"ToInstance")) q.flavor |= WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE;
                    if (f.IsWord(L"Restricted")) q.flavor &= ~WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS;
                    if (f.IsWord(L"DisableOverride")) q.flavor |= WBEM_FLAVOR_NOT_OVERRIDABLE;
                    if (f.IsWord(L"Amended")) q.flavor |= WBEM_FLAVOR_AMENDED;
                    Advance();
                }
            }
            SetQualifier(out, std::move(q));
            if (Cur().IsPunct(L',')) {
                Advance();
                continue;
            }
            return Expect(L']', L"closing the qualifier list");
        }
    }

    // Keeps names unique in the list. A repeated qualifier replaces the earlier one, value and
    // flavor together, at its old place; [A(1), A(2)] leaves A with 2. ParseClass and ParseFeature
    // also use this to lay a class's own qualifiers over inherited ones.
    static void SetQualifier(QualifierList* list, Qualifier q) {
        for (Qualifier& existing : *list) {
            if (NamesEqual(existing.name, q.name)) {
                existing = std::move(q);
                return;
            }
        }
        list->push_back(std::move(q));
    }

    NamespaceData& Namespace() { return data_->EnsureNamespace(ns_); }

    // Builds the definition apart from the repository and stores it only once the closing
    // semicolon is read, so a class with an error in its body does not replace an existing one.
    // The superclass must already be present in the current namespace.
    void ParseClass(QualifierList qualifiers) {
        Advance();
        const MofToken* name = nullptr;
        if (!ExpectIdentifier(L"a class name", &name)) return;
        auto def = std::make_shared<ClassDef>();
        def->name = name->text;
        def->ns = Namespace().name;
        if (Cur().IsPunct(L':')) {
            Advance();
            const MofToken* super = nullptr;
            if (!ExpectIdentifier(L"a superclass name", &super)) return;
            const auto parent = Namespace().FindClass(super->text);
            if (!parent) {
                Fail(*super, zr::com::WbemHr(WBEM_E_INVALID_SUPERCLASS),
                     L"superclass " + super->text + L" not found");
                return;
            }
            // Only a redefinition can make a cycle; a new name is nobody's ancestor yet.
            if (NamesEqual(parent->name, def->name) ||
                (Namespace().FindClassIndex(def->name) >= 0 && parent->InheritsFrom(def->name))) {
                Fail(*super, zr::com::WbemHr(WBEM_E_INVALID_SUPERCLASS),
                     L"class " + def->name + L" cannot derive from itself");
                return;
            }
            // The new class has one ancestor more than its parent. Exactly kMaxDerivationDepth
            // ancestors are still allowed.
            if (parent->AncestorCount() + 1 > kMaxDerivationDepth) {
                Fail(*super, zr::com::WbemHr(WBEM_E_INVALID_SUPERCLASS),
                     L"class " + def->name + L" would have more than " +
                         std::to_wstring(kMaxDerivationDepth) + L" ancestors");
                return;
            }
            def->superclass = parent->name;
            def->parent = parent;
            // Each definition carries its inherited properties itself, placed before its own, so
            // lookups need not climb to the parent. The price is that redefining a class means
            // rebuilding its subclasses, which ReplaceClass does.
            def->properties = parent->properties;
            for (const Qualifier& q : parent->qualifiers) {
                if ((q.flavor & WBEM_FLAVOR_FLAG_PROPAGATE_TO_DERIVED_CLASS) != 0)
                    def->qualifiers.push_back(q);
            }
        }
        // Comes after the inherited qualifiers so that the class's own statements win over them.
        for (Qualifier& q : qualifiers) SetQualifier(&def->qualifiers, std::move(q));
        if (!Expect(L'{', L"after the class name")) return;
        // Runs parallel to def->properties. Inherited entries start as false, so the body may
        // override each of them once; a second declaration of the same name is refused.
        std::vector<bool> declared(def->properties.size(), false);
        while (ok_ && !Cur().IsPunct(L'}')) {
            if (Cur().kind == MofTokenKind::kEnd) {
                Fail(Cur(), zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
                     L"expected '}' closing class " + def->name);
                return;
            }
            if (!ParseFeature(def.get(), &declared)) return;
        }
        Advance();  // '}'
        if (!Expect(L';', L"after class")) return;
        // The list includes qualifiers passed down by the parent, so a subclass can get its
        // provider name by inheritance.
        if (const Qualifier* p = FindQualifier(def->qualifiers, L"Provider")) {
            std::wstring provider;
            if (p->value.AsString(&provider)) def->provider_name = provider;
        }
        StoreClass(std::move(def));
    }

    // One property, reference or method of a class body.
    bool ParseFeature(ClassDef* def, std::vector<bool>* declared) {
        QualifierList qualifiers;
        if (Cur().IsPunct(L'[') && !ParseQualifierList(&qualifiers)) return false;
        const MofToken* type_token = nullptr;
        if (!ExpectIdentifier(L"a property type", &type_token)) return false;
        PropertyDef p;
        // The word before ref is the class referred to, so it is not checked as a type name, nor
        // is the class looked up.
        if (Cur().IsWord(L"ref")) {
            Advance();
            p.type = CIM_REFERENCE;
            // "object ref" is a reference to any class.
            if (!type_token->IsWord(L"object")) p.ref_class = type_token->text;
        } else {
            p.type = CimTypeFromName(type_token->text);
            // References have their own syntax with ref, so a type name that maps to a reference
            // or object type is turned away here.
            if (p.type == CIM_ILLEGAL || p.type == CIM_REFERENCE || p.type == CIM_OBJECT) {
                return Fail(*type_token, zr::com::WbemHr(WBEM_E_INVALID_PROPERTY_TYPE),
                            L"unknown type " + type_token->text);
            }
        }
        const MofToken* name = nullptr;
        if (!ExpectIdentifier(L"a property name", &name)) return false;
        p.name = name->text;
        if (Cur().IsPunct(L'(')) {
            // Methods are accepted and not kept: the host serves no method.
            int depth = 0;
            do {
                if (Cur().IsPunct(L'(')) ++depth;
                if (Cur().IsPunct(L')')) --depth;
                Advance();
            } while (depth > 0 && Cur().kind != MofTokenKind::kEnd && Cur().kind != MofTokenKind::kError);
            if (depth > 0)
                return Fail(*name, zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
                            L"expected ')' closing the method parameters");
            return Expect(L';', L"after method");
        }
        if (Cur().IsPunct(L'[')) {
            Advance();
            // The size is optional and not kept: uint8 a[16] and uint8 a[] give the same type.
            if (Cur().kind == MofTokenKind::kInteger) Advance();
            if (!Expect(L']', L"closing the array size")) return false;
            if (p.type == CIM_REFERENCE)
                return Fail(*name, zr::com::WbemHr(WBEM_E_INVALID_PROPERTY_TYPE),
                            L"arrays of references are not supported");
            p.type |= CIM_FLAG_ARRAY;
        }
        if (Cur().IsPunct(L'=')) {
            Advance();
            Initializer init;
            if (!ParseInitializer(&init)) return false;
            if (!ConvertInitializer(init, p.type, &p.default_value)) return false;
        } else {
            p.default_value = CimValue::Null(p.type);
        }
        if (!Expect(L';', L"after property")) return false;
        if (const Qualifier* k = FindQualifier(qualifiers, L"Key")) {
            bool b = true;
            // Key(FALSE) switches the key off, while a Key whose value cannot be read as a boolean
            // still counts as one.
            p.key = !k->value.AsBool(&b) || b;
        }
        p.qualifiers = std::move(qualifiers);
        // Matters only for a new property, since an override is merged into the inherited entry
        // and keeps that entry's origin. Rederive relies on this to tell a class's own properties
        // from inherited ones.
        p.origin_class = def->name;
        const int existing = def->FindProperty(p.name);
        if (existing < 0) {
            def->properties.push_back(std::move(p));
            declared->push_back(true);
            return true;
        }
        const auto index = static_cast<std::size_t>(existing);
        if ((*declared)[index])
            return Fail(*name, zr::com::WbemHr(WBEM_E_INVALID_SYNTAX),
                        L"property " + p.name + L" declared twice");
        PropertyDef& inherited = def->properties[index];
        // The array flag is part of the type, so uint32[] cannot override uint32.
        if (inherited.type != p.type) {
            return Fail(*name, zr::com::WbemHr(WBEM_E_TYPE_MISMATCH),
                        L"property " + p.name + L" overrides with another type");
        }
        // An override keeps the place and origin of the inherited property.
        for (Qualifier& q : p.qualifiers) SetQualifier(&inherited.qualifiers, std::move(q));
        // A property that is a key in the parent stays one, whatever the override says. In the
        // same way, an override that states no default or no reference class keeps the inherited
        // one.
        inherited.key = inherited.key || p.key;
        if (!p.default_value.null) inherited.default_value = std::move(p.default_value);
        if (!p.ref_class.empty()) inherited.ref_class = p.ref_class;
        (*declared)[index] = true;
        return true;
    }

    // Re-derives a class on a redefined parent: the parent's properties, with the class's own
    // overrides of them, then the class's own properties.
    static std::shared_ptr<ClassDef> Rederive(const ClassDef& child, const ClassDef& old_parent,
                                              const std::shared_ptr<const ClassDef>& new_parent_def) {
        const ClassDef& new_parent = *new_parent_def;
        auto def = std::make_shared<ClassDef>(child);
        def->parent = new_parent_def;
        def->properties.clear();
        for (const PropertyDef& p : new_parent.properties) {
            const int mine = child.FindProperty(p.name);
            const int before = old_parent.FindProperty(p.name);
            bool overridden = false;
            if (mine >= 0 && before >= 0) {
                const PropertyDef& a = child.properties[static_cast<std::size_t>(mine)];
                const PropertyDef& b = old_parent.properties[static_cast<std::size_t>(before)];
                // Compares the child with the old parent to find what the child changed itself. If
                // the old parent had default 1 and the child 5, a new parent default of 2 leaves
                // the child at 5; had the child also held 1, it would take 2.
                overridden = a.qualifiers.size() != b.qualifiers.size() ||
                             !(a.default_value == b.default_value) || a.key != b.key;
            }
            // The child's version is kept only if the type still agrees with the new parent;
            // otherwise the parent's definition is taken.
            def->properties.push_back(overridden &&
                                              child.properties[static_cast<std::size_t>(mine)].type == p.type
                                          ? child.properties[static_cast<std::size_t>(mine)]
                                          : p);
        }
        for (const PropertyDef& p : child.properties) {
            // The origin test drops properties that came from the old parent and are gone from the
            // new one. The lookup avoids a duplicate when the new parent now has a property of the
            // same name.
            if (NamesEqual(p.origin_class, child.name) && def->FindProperty(p.name) < 0)
                def->properties.push_back(p);
        }
        return def;
    }

    // Moves an instance to a new definition of its class by copying values by property name. Nulls
    // are skipped, leaving what the new instance starts with. The result of setting a value is
    // dropped, so one that the new definition does not take does not stop the rest.
    static zr::com::ComPtr<IWbemClassObject> Rebuild(IWbemClassObject* old_instance,
                                                     std::shared_ptr<const ClassDef> def) {
        auto fresh = CWbemObject::NewInstance(def, LocalServerName());
        CWbemObject* from = CWbemObject::FromInterface(old_instance);
        CWbemObject* to = CWbemObject::FromInterface(fresh.Get());
        if (from == nullptr || to == nullptr) return fresh;
        for (const PropertyDef& p : from->Class().properties) {
            CimValue v;
            if (from->GetTypedValue(p.name, &v) && !v.null) (void)to->SetTypedValue(p.name, v);
        }
        return fresh;
    }

    // Puts a new definition in place and carries the change down: first the instances of exactly
    // this class, then every direct subclass, which repeats the same steps for its own instances
    // and subclasses. The recursion ends because ParseClass refuses a class that derives from
    // itself.
    void ReplaceClass(NamespaceData& ns, std::size_t index, std::shared_ptr<const ClassDef> def) {
        // Holds the old definition alive after its slot is overwritten, because Rederive compares
        // each subclass with it.
        const std::shared_ptr<const ClassDef> old = ns.classes[index];
        ns.classes[index] = def;
        for (auto& instance : ns.instances) {
            CWbemObject* o = CWbemObject::FromInterface(instance.Get());
            if (o != nullptr && NamesEqual(o->Class().name, def->name))
                instance = Rebuild(instance.Get(), def);
        }
        // Indexing is sound across the recursive calls because they replace entries but do not add
        // or remove any.
        for (std::size_t i = 0; i < ns.classes.size(); ++i) {
            if (NamesEqual(ns.classes[i]->superclass, def->name)) {
                ReplaceClass(ns, i, Rederive(*ns.classes[i], *old, def));
            }
        }
    }

    void StoreClass(std::shared_ptr<ClassDef> def) {
        NamespaceData& ns = Namespace();
        if (const std::ptrdiff_t i = ns.FindClassIndex(def->name); i >= 0) {
            ReplaceClass(ns, static_cast<std::size_t>(i), std::move(def));
            return;
        }
        ns.AddClass(std::move(def));
    }

    // Parses one instance, fills an object of the class and stores it in the current namespace.
    // Nothing is stored unless the whole statement is valid and all keys have values.
    void ParseInstance() {
        // Kept for errors found after the body, such as a missing key, which belong to the
        // instance as a whole and not to one token.
        const MofToken& instance_token = Cur();
        Advance();
        if (!Cur().IsWord(L"of")) {
            Fail(Cur(), zr::com::WbemHr(WBEM_E_INVALID_SYNTAX), L"expected 'of' after 'instance'");
            return;
        }
        Advance();
        const MofToken* class_name = nullptr;
        if (!ExpectIdentifier(L"a class name", &class_name)) return;
        std::wstring alias;
        if (Cur().IsWord(L"as")) {
            Advance();
            if (Cur().kind != MofTokenKind::kAlias) {
                Fail(Cur(), zr::com::WbemHr(WBEM_E_INVALID_SYNTAX), L"expected an alias ($Name) after 'as'");
                return;
            }
            alias = Cur().text;
            Advance();
        }
        NamespaceData& ns = Namespace();
        const auto def = ns.FindClass(class_name->text);
        if (!def) {
            Fail(*class_name, zr::com::WbemHr(WBEM_E_INVALID_CLASS),
                 L"class " + class_name->text + L" not found in " + ns.name);
            return;
        }
        if (def->IsAbstract()) {
            Fail(*class_name, zr::com::WbemHr(WBEM_E_INVALID_OPERATION),
                 L"class " + def->name + L" is abstract");
            return;
        }
        if (def->IsDynamic()) {
            Fail(*class_name, zr::com::WbemHr(WBEM_E_INVALID_OPERATION),
                 L"instances of " + def->name + L" come from its provider");
            return;
        }
        auto object = CWbemObject::NewInstance(def, LocalServerName());
        // Borrowed from object, which owns the instance, so it must not be used after object is
        // moved into StoreInstance.
        CWbemObject* instance = CWbemObject::FromInterface(object.Get());
        if (!Expect(L'{', L"after the class name")) return;
        while (ok_ && !Cur().IsPunct(L'}')) {
            // Qualifiers on instance values are accepted and dropped, though a syntax error in
            // them still fails the statement.
            QualifierList ignored;
            if (Cur().IsPunct(L'[') && !ParseQualifierList(&ignored)) return;
            const MofToken* property = nullptr;
            if (!ExpectIdentifier(L"a property name", &property)) return;
            const int index = def->FindProperty(property->text);
            if (index < 0) {
                Fail(*property, zr::com::WbemHr(WBEM_E_NOT_FOUND),
                     L"class " + def->name + L" has no property " + property->text);
                return;
            }
            if (!Expect(L'=', L"after the property name")) return;
            Initializer init;
            if (!ParseInitializer(&init)) return;
            // The declared type drives the conversion, so the same literal 1 can become a uint8 in
            // one property and a uint64 in another.
            const PropertyDef& p = def->properties[static_cast<std::size_t>(index)];
            CimValue value;
            if (!ConvertInitializer(init, p.type, &value)) return;
            if (!Expect(L';', L"after the property value")) return;
            (void)instance->SetTypedValue(p.name, value);
        }
        if (!ok_) return;
        Advance();  // '}'
        if (!Expect(L';', L"after instance")) return;
        // Done after the whole body because the keys can be assigned in any order. It also has to
        // come before the relative path is built, since that path identifies the instance by its
        // keys.
        for (const PropertyDef& p : def->properties) {
            CimValue v;
            if (p.key && instance->GetTypedValue(p.name, &v) && v.null) {
                Fail(instance_token, zr::com::WbemHr(WBEM_E_ILLEGAL_NULL),
                     L"instance of " + def->name + L" lacks key " + p.name);
                return;
            }
        }
        const std::wstring relpath = instance->RelativePath();
        // Defined only now, so an instance cannot refer to itself by an alias that it introduces.
        // Defining the same alias again replaces the earlier path.
        if (!alias.empty()) aliases_[alias] = relpath;
        // Storing an instance of this class also creates the namespace it names. In root\cimv2 an
        // instance with Name = "sub" creates root\cimv2\sub, while ns_ stays unchanged and the
        // instance itself is stored in the parent.
        if (def->InheritsFrom(L"__NAMESPACE")) {
            CimValue child;
            std::wstring child_name;
            if (instance->GetTypedValue(L"Name", &child) && child.AsString(&child_name)) {
                // These characters separate parts of an object path, so a name must not contain
                // them; a\b would stand for two levels instead of one child.
                if (child_name.empty() || child_name.find_first_of(L"\\/:") != std::wstring::npos) {
                    Fail(instance_token, zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE),
                         L"invalid namespace name \"" + child_name + L"\"");
                    return;
                }
                const std::wstring parent = ns.name;
                data_->EnsureNamespace(parent + L"\\" + child_name);
            }
        }
        StoreInstance(std::move(object), *def);
    }

    // Stores an instance, replacing one with the same identity at its old place in the list.
    // Identity means the same class name and equal values for every key.
    void StoreInstance(zr::com::ComPtr<IWbemClassObject> object, const ClassDef& def) {
        NamespaceData& ns = Namespace();
        CWbemObject* fresh = CWbemObject::FromInterface(object.Get());
        const std::vector<std::wstring> keys = def.KeyNames();
        for (auto& existing : ns.instances) {
            CWbemObject* o = CWbemObject::FromInterface(existing.Get());
            // Only the exact class is compared, so an instance of a subclass with equal keys is
            // kept as a separate one.
            if (o == nullptr || !NamesEqual(o->Class().name, def.name)) continue;
            // For a class without keys the loop below does not run and this stays true, so such a
            // class holds one instance and a later one replaces it.
            bool same = true;
            for (const std::wstring& k : keys) {
                CimValue a;
                CimValue b;
                if (!o->GetTypedValue(k, &a) || !fresh->GetTypedValue(k, &b) || !(a == b)) {
                    same = false;
                    break;
                }
            }
            if (same) {
                existing = std::move(object);
                return;
            }
        }
        ns.instances.push_back(std::move(object));
    }

    // Borrowed from the caller of CompileMof, which has already ruled out null.
    RepositoryData* data_;
    std::vector<MofToken> tokens_;
    std::size_t i_ = 0;
    std::string file_;
    std::wstring ns_;
    // Maps an alias name to the relative path of its instance. It lasts for one compilation,
    // across namespace changes.
    std::map<std::wstring, std::wstring> aliases_;
    // Once false it stays false; status_ and message_ then describe the first failure.
    bool ok_ = true;
    HRESULT status_ = zr::com::WbemHr(WBEM_S_NO_ERROR);
    std::string message_;
};

}  // namespace

// Compiles the text into data, starting in start_ns. The file name is used only in messages. A
// null data is refused before anything is parsed, and in that case error is not filled in.
HRESULT CompileMof(RepositoryData* data, std::wstring_view text, const std::string& file_name,
                   const std::wstring& start_ns, std::string* error) {
    if (data == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    Compiler compiler(data, LexMof(text), file_name, start_ns);
    return compiler.Run(error);
}

}  // namespace zr::host
