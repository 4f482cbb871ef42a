/*
 * Appends CIM-XML response markup to one text buffer, which can be handed on in pieces once a
 * spill function is set. An attribute belongs to a start tag that is still open, so attributes
 * come before children and text, and elements end in the reverse order of their opening. Free
 * functions build names, paths, qualifiers, properties and classes on top of this; a reference
 * value leads to an instance name, whose reference keys lead back to the same code. For instances,
 * the markup that depends only on the class is rendered once and the values are put between its
 * pieces.
 */
#include "host/cimxml/cim_xml_writer.h"

#include <charconv>
#include <cstdio>

#include "com/variant.h"
#include "host/repository/repository.h"
#include "platform/text.h"

namespace zr::cimxml {

using zr::host::CimScalar;
using zr::host::CimValue;
using zr::host::ClassDef;
using zr::host::ObjectPath;
using zr::host::PropertyDef;
using zr::platform::WideToUtf8;

// ---- XmlOut ---------------------------------------------------------------------------------

void XmlOut::Declaration() {
    buffer_ += "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
}

// Ends the parent's start tag first, so once a child is opened the parent can take no more
// attributes. The new start tag stays open for Attr until text, a child or Close ends it.
void XmlOut::Open(const char* name) {
    EndStartTag();
    MaybeSpill();
    buffer_ += '<';
    buffer_ += name;
    open_.push_back(name);
    tag_open_ = true;
}

// Call it only between Open and the first content of the element: nothing here checks tag_open_,
// and later the attribute would land in the element's text.
void XmlOut::Attr(const char* name, std::string_view utf8) {
    buffer_ += ' ';
    buffer_ += name;
    buffer_ += "=\"";
    EscapedUtf8(utf8, true);
    buffer_ += '"';
}

void XmlOut::Attr(const char* name, std::wstring_view text) {
    buffer_ += ' ';
    buffer_ += name;
    buffer_ += "=\"";
    Escaped(text, true);
    buffer_ += '"';
}

void XmlOut::Attr(const char* name, long long number) {
    // A signed 64-bit number takes at most 20 characters with its sign, so to_chars cannot run out
    // of room and its error code is not looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    Attr(name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void XmlOut::Text(std::string_view utf8) {
    EndStartTag();
    EscapedUtf8(utf8, false);
}

void XmlOut::Text(std::wstring_view text) {
    EndStartTag();
    Escaped(text, false);
}

namespace {

// Characters written as they are (ASCII, neither markup nor a control character).
bool Plain(std::uint32_t c, bool attribute) {
    // A quote needs escaping only inside an attribute, and ">" is escaped only in text.
    // EscapedUtf8 relies on this split for its switch cases.
    return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && (attribute ? c != '"' : c != '>');
}

}  // namespace

// Works through the text in runs: for "a&b" it copies "a", sends "&" through EscapedUtf8 to become
// "&amp;", then copies "b".
void XmlOut::Escaped(std::wstring_view text, bool attribute) {
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of plain characters is narrowed into the buffer in one go.
        std::size_t j = i;
        while (j < text.size() && Plain(static_cast<std::uint32_t>(text[j]), attribute)) ++j;
        if (j > i) {
            const std::size_t at = buffer_.size();
            buffer_.resize(at + (j - i));
            char* to = buffer_.data() + at;
            // The cast loses nothing, because Plain admits only 0x20 to 0x7F.
            for (std::size_t k = i; k < j; ++k) *to++ = static_cast<char>(text[k]);
            i = j;
            continue;
        }
        const auto c = static_cast<std::uint32_t>(text[i]);
        // Text ends at a NUL, as in EscapedUtf8, so both overloads of Text and Attr cut it at the
        // same place.
        if (c == 0) return;
        // From the first non-ASCII character on, the whole rest is converted in one call. Where
        // wchar_t is 16 bits wide, converting character by character would split a surrogate pair.
        if (c >= 0x80) {
            EscapedUtf8(WideToUtf8(text.substr(i)), attribute);
            return;
        }
        // Only markup and control characters get here, so a single byte is a complete UTF-8
        // character.
        const char ch = static_cast<char>(c);
        EscapedUtf8(std::string_view(&ch, 1), attribute);
        ++i;
    }
}

// Digits and a minus sign need no escaping, so they go straight into the buffer.
void XmlOut::Number(long long value) {
    EndStartTag();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffer_.append(digits, end);
}

void XmlOut::Number(unsigned long long value) {
    EndStartTag();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffer_.append(digits, end);
}

// As the XML library this host reads requests with writes them: in attributes & < " and every
// control character become references, in text & < > and the control characters but tab and
// line ends; the text ends at a NUL.
void XmlOut::EscapedUtf8(std::string_view text, bool attribute) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = i;
        // Bytes from 0x80 up are parts of multi-byte characters and are copied unexamined. The
        // casts matter where char is signed: such bytes would be negative and fail the comparison.
        while (j < text.size() && (static_cast<unsigned char>(text[j]) >= 0x80 ||
                                   Plain(static_cast<unsigned char>(text[j]), attribute))) {
            ++j;
        }
        buffer_.append(text.data() + i, j - i);
        if (j == text.size()) return;
        const char ch = text[j];
        const auto c = static_cast<unsigned char>(ch);
        // Moves past the special character before the switch, since its cases continue the outer
        // loop directly.
        i = j + 1;
        switch (ch) {
            case '\0':
                return;
            case '&':
                buffer_ += "&amp;";
                continue;
            case '<':
                buffer_ += "&lt;";
                continue;
            case '>':
                buffer_ += "&gt;";
                continue;  // text only: Plain lets it through in attributes
            case '"':
                buffer_ += "&quot;";
                continue;  // attributes only
            default:
                break;
        }
        // A tab in an attribute becomes "&#09;", because an XML parser turns a raw tab or line end
        // there into a space. In text, tab, line feed and carriage return fall to the else branch
        // and stay raw. The longest reference, such as "&#31;", is five characters and fits ref
        // with its terminator.
        if (c < 0x20 && (attribute || (c != '\t' && c != '\n' && c != '\r'))) {
            char ref[8];
            std::snprintf(ref, sizeof ref, "&#%02u;", static_cast<unsigned>(c));
            buffer_ += ref;
        } else {
            buffer_ += ch;
        }
    }
}

// Does nothing when no element is open. An element without content is written as a start and an
// end tag, such as "<VALUE></VALUE>", not in the short form.
void XmlOut::Close() {
    if (open_.empty()) return;
    if (tag_open_) {
        buffer_ += '>';
        tag_open_ = false;
    }
    buffer_ += "</";
    buffer_ += open_.back();
    buffer_ += '>';
    open_.pop_back();
}

// The markup is neither escaped nor recorded in open_, so whoever opens an element this way must
// also write its end tag: Close and CloseAll do not know of it.
void XmlOut::Raw(std::string_view markup) {
    EndStartTag();
    MaybeSpill();
    buffer_ += markup;
}

void XmlOut::CloseAll() {
    while (!open_.empty()) Close();
}

// Ends the start tag first, so a mark never lies inside one; Rewind depends on that when it clears
// tag_open_.
XmlOut::Mark XmlOut::Here() {
    EndStartTag();
    return Mark{buffer_.size(), open_.size()};
}

// Drops what was written since the mark. It refuses once text has been handed on, as that cannot
// be taken back and the byte offset no longer fits the buffer. The elements open at the mark must
// still be the open ones, since only their number is compared.
bool XmlOut::Rewind(Mark mark) {
    if (spilled_ || mark.bytes > buffer_.size() || mark.depth > open_.size()) return false;
    buffer_.resize(mark.bytes);
    open_.resize(mark.depth);
    tag_open_ = false;
    return true;
}

void XmlOut::SpillTo(std::function<bool(std::string_view)> spill, std::size_t threshold) {
    spill_ = std::move(spill);
    threshold_ = threshold;
    // Leaves a quarter more than the threshold, so that text running somewhat past it needs no
    // reallocation: a threshold of 4096 reserves 5120 bytes.
    buffer_.reserve(threshold + threshold / 4);
}

void XmlOut::Spill() {
    if (!spill_ || buffer_.empty()) return;
    // An open start tag is completed by what follows; it may go out as it is.
    spilled_ = true;
    // After the first refusal the function is not called again, but the buffer is still emptied
    // below. Writers can then carry on without checking, and the text of a lost response does not
    // pile up in memory.
    if (!spill_failed_ && !spill_(buffer_)) spill_failed_ = true;
    buffer_.clear();
}

namespace {

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string TypeName(CIMTYPE type) {
    // The array flag is dropped because CIM-XML shows an array by the element's name, while TYPE
    // holds the element type alone.
    return WideToUtf8(zr::host::CimTypeName(type & ~CIM_FLAG_ARRAY));
}

// These are the three VALUETYPE words that ReadKeyValue accepts in a request, so a key written
// here can be read back by type.
const char* KeyValueType(CIMTYPE type) {
    if (type == CIM_BOOLEAN) return "boolean";
    if (zr::host::IsIntegerType(type) || type == CIM_REAL32 || type == CIM_REAL64) return "numeric";
    return "string";
}

std::shared_ptr<const ClassDef> FindDef(const ObjectPath& path, const std::wstring& fallback_ns) {
    // The path's own namespace wins; the fallback serves paths that name only a class.
    return zr::host::Repository::Instance().FindClass(path.ns.empty() ? fallback_ns : path.ns,
                                                      path.class_name);
}

// Inside an open VALUE.REFERENCE.
void WriteReferenceTarget(XmlOut& out, const std::wstring& text, const std::wstring& fallback_ns) {
    ObjectPath target;
    std::wstring error;
    if (!zr::host::ParseObjectPath(text, &target, &error) || !target.IsInstance()) {
        // Not an instance path: the client still gets the text rather than nothing.
        out.Open("INSTANCENAME");
        out.Attr("CLASSNAME", text);
        out.Close();
        return;
    }
    // The element depends on how much the path holds: "\\H\root\x:C.K=1" gives INSTANCEPATH,
    // "root\x:C.K=1" gives LOCALINSTANCEPATH and "C.K=1" a bare INSTANCENAME. A reference among
    // the keys comes back to this function through WriteInstanceName.
    if (target.HasServer()) {
        WriteInstancePath(out, target, fallback_ns);
    } else if (!target.ns.empty()) {
        out.Open("LOCALINSTANCEPATH");
        WriteLocalNamespacePath(out, target.ns);
        WriteInstanceName(out, target, fallback_ns);
        out.Close();
    } else {
        WriteInstanceName(out, target, fallback_ns);
    }
}

void WriteScalar(XmlOut& out, const CimScalar& scalar, CIMTYPE element_type) {
    if (const auto* b = std::get_if<bool>(&scalar)) {
        out.Text(std::string_view(*b ? "TRUE" : "FALSE"));
    } else if (const auto* i = std::get_if<std::int64_t>(&scalar)) {
        // A char16 is held as an integer but written as its character: 65 gives "A", not "65". A
        // zero gives an empty element, as escaping stops at a NUL.
        if (element_type == CIM_CHAR16) {
            const wchar_t c = static_cast<wchar_t>(*i);
            out.Text(std::wstring_view(&c, 1));
        } else {
            out.Number(static_cast<long long>(*i));
        }
    } else if (const auto* u = std::get_if<std::uint64_t>(&scalar)) {
        out.Number(static_cast<unsigned long long>(*u));
    } else if (const auto* w = std::get_if<std::wstring>(&scalar)) {
        out.Text(std::wstring_view(*w));
    } else {
        // Floating-point values end up here; the cases above write directly to save a temporary
        // string.
        out.Text(ScalarText(scalar, element_type));
    }
}

void WriteValue(XmlOut& out, const CimScalar& scalar, CIMTYPE element_type) {
    out.Open("VALUE");
    WriteScalar(out, scalar, element_type);
    out.Close();
}

void WriteValueElement(XmlOut& out, const CimValue& value, const std::wstring& ns) {
    // A null value writes no element, which leaves the surrounding property without a value child.
    // An empty array is different: it still gets an empty VALUE.ARRAY.
    if (value.null) return;
    const CIMTYPE element = value.ElementType();
    if (value.IsArray()) {
        out.Open("VALUE.ARRAY");
        for (const CimScalar& item : value.array) WriteValue(out, item, element);
        out.Close();
    } else if (element == CIM_REFERENCE) {
        const auto* text = std::get_if<std::wstring>(&value.scalar);
        if (text != nullptr) {
            out.Open("VALUE.REFERENCE");
            WriteReferenceTarget(out, *text, ns);
            out.Close();
        }
    } else {
        WriteValue(out, value.scalar, element);
    }
}

// The flavor attributes are written only where they differ from the defaults of the CIM-XML DTD,
// so a qualifier with none of these flavors has just NAME and TYPE.
void WriteQualifiers(XmlOut& out, const zr::host::QualifierList& qualifiers, const std::wstring& ns) {
    for (const zr::host::Qualifier& q : qualifiers) {
        out.Open("QUALIFIER");
        out.Attr("NAME", std::wstring_view(q.name));
        out.Attr("TYPE", TypeName(q.value.type == CIM_EMPTY ? CIM_BOOLEAN : q.value.type));
        if ((q.flavor & WBEM_FLAVOR_NOT_OVERRIDABLE) != 0) out.Attr("OVERRIDABLE", "false");
        if ((q.flavor & WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE) != 0) out.Attr("TOINSTANCE", "true");
        if ((q.flavor & WBEM_FLAVOR_AMENDED) != 0) out.Attr("TRANSLATABLE", "true");
        // A qualifier without a value counts as set, so it is written as TRUE; one with no type
        // either is declared boolean above to match.
        if (q.value.null) {
            out.Open("VALUE");
            out.Text(std::string_view("TRUE"));
            out.Close();
        } else {
            WriteValueElement(out, q.value, ns);
        }
        out.Close();
    }
}

// The property's start tag and qualifiers, left open for its value.
void OpenProperty(XmlOut& out, const ClassDef& def, const PropertyDef& property,
                  const ElementFilter& filter) {
    const bool is_array = (property.type & CIM_FLAG_ARRAY) != 0;
    const CIMTYPE element = property.type & ~CIM_FLAG_ARRAY;
    // Only a single reference has an element of its own. An array of references goes out as
    // PROPERTY.ARRAY, with its paths as plain VALUE text. PlanFor picks its end tags by this same
    // condition, so the two must change together.
    if (element == CIM_REFERENCE && !is_array) {
        out.Open("PROPERTY.REFERENCE");
        out.Attr("NAME", std::wstring_view(property.name));
        if (!property.ref_class.empty()) out.Attr("REFERENCECLASS", std::wstring_view(property.ref_class));
    } else {
        out.Open(is_array ? "PROPERTY.ARRAY" : "PROPERTY");
        out.Attr("NAME", std::wstring_view(property.name));
        out.Attr("TYPE", TypeName(element));
    }
    if (filter.include_class_origin) {
        // An empty origin_class means that the class declares the property itself, so its own name
        // is given as the origin.
        out.Attr("CLASSORIGIN",
                 std::wstring_view(property.origin_class.empty() ? def.name : property.origin_class));
    }
    if (!property.origin_class.empty() && !zr::host::NamesEqual(property.origin_class, def.name)) {
        out.Attr("PROPAGATED", "true");
    }
    // Has to come after the last attribute, because the first QUALIFIER ends the property's start
    // tag.
    if (filter.include_qualifiers) WriteQualifiers(out, property.qualifiers, def.ns);
}

void WriteProperty(XmlOut& out, const ClassDef& def, const PropertyDef& property, const CimValue& value,
                   const ElementFilter& filter) {
    OpenProperty(out, def, property, filter);
    WriteValueElement(out, value, def.ns);
    out.Close();
}

}  // namespace

// A property must pass each filter that is set. A property list that is present but empty lets
// nothing through, while an absent one excludes nothing. Names are compared with NamesEqual, as in
// CimRequest::Find.
bool ElementFilter::Includes(const ClassDef& def, const PropertyDef& property) const {
    if (local_only && !property.origin_class.empty() &&
        !zr::host::NamesEqual(property.origin_class, def.name)) {
        return false;
    }
    if (within != nullptr && within->FindProperty(property.name) < 0) return false;
    if (property_list) {
        for (const std::wstring& name : *property_list) {
            if (zr::host::NamesEqual(name, property.name)) return true;
        }
        return false;
    }
    return true;
}

std::string ScalarText(const CimScalar& scalar, CIMTYPE element_type) {
    if (const auto* b = std::get_if<bool>(&scalar)) return *b ? "TRUE" : "FALSE";
    if (const auto* i = std::get_if<std::int64_t>(&scalar)) {
        if (element_type == CIM_CHAR16) return WideToUtf8(std::wstring(1, static_cast<wchar_t>(*i)));
        return std::to_string(*i);
    }
    if (const auto* u = std::get_if<std::uint64_t>(&scalar)) return std::to_string(*u);
    if (const auto* d = std::get_if<double>(&scalar)) {
        char buffer[64];
        // to_chars gives the shortest text that reads back as the same number. A real32 is
        // narrowed first, since the shortest text for the double would show digits a float never
        // had: 0.1 would come out as 0.10000000149011612.
        const auto result = element_type == CIM_REAL32
                                ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(*d))
                                : std::to_chars(buffer, buffer + sizeof buffer, *d);
        return std::string(buffer, result.ptr);
    }
    // The string is the one alternative left at this point; std::get would throw for another, so a
    // type added to CimScalar needs a branch above.
    return WideToUtf8(std::get<std::wstring>(scalar));
}

// Leaves four elements open, the innermost with its start tag unfinished, so the caller can go on
// with content or WriteError and must close them in the end.
void BeginResponse(XmlOut& out, const std::string& message_id, const std::wstring& method, bool intrinsic) {
    out.Declaration();
    out.Open("CIM");
    out.Attr("CIMVERSION", "2.0");
    out.Attr("DTDVERSION", "2.0");
    out.Open("MESSAGE");
    out.Attr("ID", message_id.empty() ? std::string_view("0") : std::string_view(message_id));
    out.Attr("PROTOCOLVERSION", "1.0");
    out.Open("SIMPLERSP");
    out.Open(intrinsic ? "IMETHODRESPONSE" : "METHODRESPONSE");
    out.Attr("NAME", std::wstring_view(method));
}

void WriteError(XmlOut& out, const CimError& error) {
    out.Open("ERROR");
    out.Attr("CODE", static_cast<long long>(error.code));
    out.Attr("DESCRIPTION", std::string_view(error.description));
    out.Close();
}

void WriteLocalNamespacePath(XmlOut& out, const std::wstring& ns) {
    out.Open("LOCALNAMESPACEPATH");
    std::size_t start = 0;
    // The "<=" admits an empty remainder: for "root\" the second round starts at 5, the text's
    // size, finds an empty part and stops. Empty parts write nothing, so doubled or leading
    // separators do no harm.
    while (start <= ns.size()) {
        const std::size_t end = ns.find_first_of(L"\\/", start);
        const std::wstring_view part =
            std::wstring_view(ns).substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!part.empty()) {
            out.Open("NAMESPACE");
            out.Attr("NAME", part);
            out.Close();
        }
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    out.Close();
}

// Looks the class up on each call; InstanceWriter::WriteName keeps the definition for runs of
// names.
void WriteInstanceName(XmlOut& out, const ObjectPath& path, const std::wstring& fallback_ns) {
    const std::shared_ptr<const ClassDef> def = FindDef(path, fallback_ns);
    WriteInstanceName(out, path, fallback_ns, def.get());
}

void WriteInstanceName(XmlOut& out, const ObjectPath& path, const std::wstring& fallback_ns,
                       const ClassDef* def) {
    out.Open("INSTANCENAME");
    out.Attr("CLASSNAME", std::wstring_view(path.class_name));
    const std::wstring& ns = path.ns.empty() ? fallback_ns : path.ns;
    for (const zr::host::ObjectPathKey& key : path.keys) {
        // The declared type wins over the one the key's text suggests, because a reference in a
        // path is quoted like a string and only the class tells them apart. Without a definition,
        // or for an unnamed key, the apparent type stands.
        CIMTYPE type = key.apparent_type;
        if (def) {
            const int index = key.name.empty() ? -1 : def->FindProperty(key.name);
            if (index >= 0) type = def->properties[static_cast<std::size_t>(index)].type;
        }
        // A key without a name, as in "Class=5", is written directly under INSTANCENAME. The
        // matching Close below is guarded by the same test.
        if (!key.name.empty()) {
            out.Open("KEYBINDING");
            out.Attr("NAME", std::wstring_view(key.name));
        }
        if (type == CIM_REFERENCE) {
            out.Open("VALUE.REFERENCE");
            WriteReferenceTarget(out, key.text, ns);
            out.Close();
        } else {
            out.Open("KEYVALUE");
            out.Attr("VALUETYPE", KeyValueType(type));
            if (type == CIM_BOOLEAN) {
                out.Text(std::string_view(LowerAscii(WideToUtf8(key.text)) == "true" ? "TRUE" : "FALSE"));
            } else {
                out.Text(std::wstring_view(key.text));
            }
            out.Close();
        }
        if (!key.name.empty()) out.Close();
    }
    out.Close();
}

void WriteInstancePath(XmlOut& out, const ObjectPath& path, const std::wstring& fallback_ns) {
    out.Open("INSTANCEPATH");
    out.Open("NAMESPACEPATH");
    // An empty server or "." means this computer only to this host, so a client is given the
    // computer's actual name.
    const std::wstring server =
        path.server.empty() || path.server == L"." ? zr::host::LocalServerName() : path.server;
    out.Open("HOST");
    out.Text(std::wstring_view(server));
    out.Close();
    WriteLocalNamespacePath(out, path.ns.empty() ? fallback_ns : path.ns);
    out.Close();
    WriteInstanceName(out, path, fallback_ns);
    out.Close();
}

bool ObjectPathOf(IWbemClassObject* object, ObjectPath* path) {
    zr::com::Variant value;
    // The property can be null, for instance on an object that has no complete path yet; the type
    // check turns that into false.
    if (FAILED(object->Get(L"__PATH", 0, value.Ptr(), nullptr, nullptr)) || value->vt != VT_BSTR)
        return false;
    std::wstring error;
    return zr::host::ParseObjectPath(std::wstring(value->bstrVal, SysStringLen(value->bstrVal)), path,
                                     &error);
}

bool InstanceNameOf(IWbemClassObject* object, ObjectPath* path) {
    const zr::host::CWbemObject* host_object = zr::host::CWbemObject::FromInterface(object);
    // Objects that are not the host's own, or are not instances, go by __PATH, so the result may
    // carry a server and namespace there. For the host's own instances it is parsed from the
    // relative path.
    if (host_object == nullptr || !host_object->IsInstance()) return ObjectPathOf(object, path);
    const std::wstring relative = host_object->RelativePath();
    std::wstring error;
    return !relative.empty() && zr::host::ParseObjectPath(relative, path, &error);
}

bool WriteInstance(XmlOut& out, IWbemClassObject* object, const ElementFilter& filter) {
    // Builds a plan for this one object; for a series of instances, one InstanceWriter kept by the
    // caller reuses it.
    InstanceWriter writer(filter);
    return writer.Write(out, object);
}

// Plans are found by the identity of the definition, not by name, so a replaced class gets a plan
// of its own. Each plan shares ownership of its definition, which keeps that address from being
// reused while the plan exists. Use the returned reference before the next call, which may add a
// plan.
const InstanceWriter::Plan& InstanceWriter::PlanFor(const std::shared_ptr<const ClassDef>& def) {
    for (const Plan& plan : plans_) {
        if (plan.def == def) return plan;
    }
    Plan plan;
    plan.def = def;
    XmlOut text;
    text.Open("INSTANCE");
    text.Attr("CLASSNAME", std::wstring_view(def->name));
    if (filter_.include_qualifiers) WriteQualifiers(text, def->qualifiers, def->ns);
    (void)text.Here();  // ends the start tag
    // The text is taken with INSTANCE still open; Write adds the end tag through Raw.
    plan.start = text.Take();
    for (std::size_t i = 0; i < def->properties.size(); ++i) {
        const PropertyDef& property = def->properties[i];
        if (!filter_.Includes(*def, property)) continue;
        XmlOut tag;
        OpenProperty(tag, *def, property, filter_);
        (void)tag.Here();  // ends the start tag
        const bool is_array = (property.type & CIM_FLAG_ARRAY) != 0;
        const CIMTYPE element = property.type & ~CIM_FLAG_ARRAY;
        const char* end = element == CIM_REFERENCE && !is_array ? "</PROPERTY.REFERENCE>"
                          : is_array                            ? "</PROPERTY.ARRAY>"
                                                                : "</PROPERTY>";
        // The index is the property's position in the full definition, not among the included
        // ones, because ReadValues hands over values by that position.
        plan.properties.push_back(Property{i, tag.Take(), end, element});
    }
    plans_.push_back(std::move(plan));
    return plans_.back();
}

bool InstanceWriter::Write(XmlOut& out, IWbemClassObject* object) {
    zr::host::CWbemObject* host_object = zr::host::CWbemObject::FromInterface(object);
    // Returns before anything is written, so the caller can still choose another way to answer.
    if (host_object == nullptr) return false;
    const Plan& plan = PlanFor(host_object->ClassPtr());
    out.Raw(plan.start);
    host_object->ReadValues([&](const std::vector<CimValue>& values) {
        for (const Property& property : plan.properties) {
            out.Raw(property.start);
            // A property beyond the values supplied is still written, but empty, as if it were
            // null.
            if (property.index < values.size()) WriteValueElement(out, values[property.index], plan.def->ns);
            out.Raw(property.end);
        }
    });
    out.Raw("</INSTANCE>");
    return true;
}

void InstanceWriter::WriteName(XmlOut& out, const ObjectPath& path, const std::wstring& fallback_ns) {
    const std::wstring& ns = path.ns.empty() ? fallback_ns : path.ns;
    for (const NameTypes& known : names_) {
        // The comparison is exact, so another spelling of the same class merely adds an entry. A
        // failed lookup is kept too, and the repository is not asked again for that name during
        // the writer's lifetime.
        if (known.class_name == path.class_name && known.ns == ns) {
            WriteInstanceName(out, path, fallback_ns, known.def.get());
            return;
        }
    }
    names_.push_back(NameTypes{ns, path.class_name, FindDef(path, fallback_ns)});
    WriteInstanceName(out, path, fallback_ns, names_.back().def.get());
}

void WriteClass(XmlOut& out, const ClassDef& def, const ElementFilter& filter) {
    out.Open("CLASS");
    out.Attr("NAME", std::wstring_view(def.name));
    if (!def.superclass.empty()) out.Attr("SUPERCLASS", std::wstring_view(def.superclass));
    if (filter.include_qualifiers) WriteQualifiers(out, def.qualifiers, def.ns);
    for (const PropertyDef& property : def.properties) {
        if (!filter.Includes(def, property)) continue;
        // A class has no instance values, so each property shows its default, or no value where
        // the default is null.
        WriteProperty(out, def, property, property.default_value, filter);
    }
    out.Close();
}

}  // namespace zr::cimxml
