#include "host/cimxml/cim_request.h"

#include <pugixml.hpp>

#include "platform/text.h"

namespace zr::cimxml {
namespace {

using zr::host::ObjectPath;
using zr::host::ObjectPathKey;
using zr::platform::Utf8ToWide;

// Thrown inside the reader only; turned into kNotValid at its edge.
struct InvalidRequest {
    std::string message;
};

[[noreturn]] void Invalid(std::string message) {
    throw InvalidRequest{std::move(message)};
}

bool Is(const pugi::xml_node& node, const char* name) {
    return std::string_view(node.name()) == name;
}

std::wstring Attr(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute attr = node.attribute(name);
    if (!attr) Invalid(std::string(node.name()) + " without " + name);
    return Utf8ToWide(attr.value());
}

bool IsNameStart(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_' || c >= 0x80;
}

bool IsNameChar(wchar_t c) {
    return IsNameStart(c) || (c >= L'0' && c <= L'9');
}

// Class, key and namespace names go into the WMI path text as they are, so each must be one
// name: nothing in it may end the name or start a value.
std::wstring NameAttr(const pugi::xml_node& node, const char* attribute) {
    std::wstring name = Attr(node, attribute);
    bool valid = !name.empty() && IsNameStart(name[0]);
    for (wchar_t c : name) valid = valid && IsNameChar(c);
    if (!valid) {
        Invalid(std::string(node.name()) + " " + attribute + " \"" + zr::platform::WideToUtf8(name) +
                "\" is not a name (letters, digits and '_', not starting with a digit)");
    }
    return name;
}

// The host part of a HOST element ("name", "name:5989", "[::1]:5989"), without the port, which a
// WMI path cannot hold.
std::wstring HostName(const pugi::xml_node& host) {
    std::wstring text = Utf8ToWide(host.text().get());
    if (!text.empty() && text[0] == L'[') {
        const std::size_t close = text.find(L']');
        if (close != std::wstring::npos) text = text.substr(1, close - 1);
    } else if (const std::size_t colon = text.find(L':');
               colon != std::wstring::npos && text.find(L':', colon + 1) == std::wstring::npos) {
        text.resize(colon);
    }
    if (text.empty()) Invalid("HOST without a name");
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'/' || c == L'"' || (c == L':' && text.find(L'.') != std::wstring::npos) ||
            c < 0x20) {
            Invalid("HOST \"" + zr::platform::WideToUtf8(text) + "\" is not a host name");
        }
    }
    return text;
}

std::wstring ReadLocalNamespacePath(const pugi::xml_node& node) {
    std::wstring ns;
    for (const pugi::xml_node& part : node.children("NAMESPACE")) {
        if (!ns.empty()) ns += L'\\';
        ns += NameAttr(part, "NAME");
    }
    if (ns.empty()) Invalid("LOCALNAMESPACEPATH without NAMESPACE");
    return ns;
}

void ReadNamespacePath(const pugi::xml_node& node, ObjectPath* path) {
    const pugi::xml_node host = node.child("HOST");
    const pugi::xml_node local = node.child("LOCALNAMESPACEPATH");
    if (!host || !local) Invalid("NAMESPACEPATH needs HOST and LOCALNAMESPACEPATH");
    path->server = HostName(host);
    path->ns = ReadLocalNamespacePath(local);
}

// A numeric key as the path grammar reads it (hex converted, "+" dropped, typed by its range), so
// that the text holds one number and nothing else.
void ReadNumber(const std::wstring& text, ObjectPathKey* key) {
    bool valid = !text.empty();
    for (wchar_t c : text) valid = valid && (IsNameChar(c) || c == L'-' || c == L'+');
    ObjectPath parsed;
    std::wstring why;
    if (!valid || !zr::host::ParseObjectPath(L"C.K=" + text, &parsed, &why) || parsed.keys.size() != 1 ||
        parsed.keys[0].apparent_type == CIM_STRING || parsed.keys[0].apparent_type == CIM_BOOLEAN) {
        Invalid("numeric KEYVALUE \"" + zr::platform::WideToUtf8(text) + "\" is not an integer");
    }
    key->text = parsed.keys[0].text;
    key->apparent_type = parsed.keys[0].apparent_type;
}

// Reads one request. References nest (a key of a reference may hold a reference); each level
// escapes the text of the one inside it again, so the text of a reference grows with the power
// of two of its depth. The depth and the text formed are bounded, so that no request costs more
// than its own size allows.
class Reader {
  public:
    void ReadCall(const pugi::xml_node& call, CimRequest* request) {
        request->method = Attr(call, "NAME");
        const pugi::xml_node ns = call.child("LOCALNAMESPACEPATH");
        if (request->intrinsic) {
            if (!ns) Invalid("IMETHODCALL without LOCALNAMESPACEPATH");
            request->ns = ReadLocalNamespacePath(ns);
        }
        for (const pugi::xml_node& param : call.children(request->intrinsic ? "IPARAMVALUE" : "PARAMVALUE")) {
            std::wstring name = Attr(param, "NAME");
            CimParam value = ReadParamValue(param, name);
            request->params.emplace_back(std::move(name), std::move(value));
        }
    }

  private:
    ObjectPath ReadInstanceName(const pugi::xml_node& node) {
        if (!node || !Is(node, "INSTANCENAME")) Invalid("INSTANCENAME expected");
        ObjectPath path;
        path.class_name = NameAttr(node, "CLASSNAME");
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            if (Is(child, "KEYBINDING")) {
                path.keys.push_back(ReadKeyValue(child.first_child(), NameAttr(child, "NAME")));
            } else {
                path.keys.push_back(ReadKeyValue(child, L""));
            }
        }
        // A value without KEYBINDING is the one key of `Class=value`; beside others it has no
        // place in a path.
        if (path.keys.size() > 1) {
            for (const ObjectPathKey& key : path.keys) {
                if (key.name.empty())
                    Invalid("INSTANCENAME with a key value outside KEYBINDING beside other keys");
            }
        }
        if (path.keys.empty()) path.singleton = true;
        return path;
    }

    // A VALUE.REFERENCE as the WMI path text that a reference key holds, with the path itself.
    std::wstring ReadValueReference(const pugi::xml_node& node, ObjectPath* read = nullptr) {
        if (depth_ >= kMaxReferenceDepth) {
            Invalid("references nested deeper than " + std::to_string(kMaxReferenceDepth) + " levels");
        }
        ++depth_;
        const pugi::xml_node target = node.first_child();
        ObjectPath path;
        if (Is(target, "INSTANCEPATH")) {
            path = ReadInstanceName(target.child("INSTANCENAME"));
            ReadNamespacePath(target.child("NAMESPACEPATH"), &path);
        } else if (Is(target, "LOCALINSTANCEPATH")) {
            path = ReadInstanceName(target.child("INSTANCENAME"));
            path.ns = ReadLocalNamespacePath(target.child("LOCALNAMESPACEPATH"));
        } else if (Is(target, "INSTANCENAME")) {
            path = ReadInstanceName(target);
        } else {
            Invalid("VALUE.REFERENCE to something other than an instance");
        }
        --depth_;
        std::wstring text = ReferenceText(path);
        text_formed_ += text.size();
        if (text_formed_ > kMaxReferenceText) {
            Invalid("the references of the request make more than " + std::to_string(kMaxReferenceText) +
                    " characters of path text");
        }
        if (read != nullptr) *read = std::move(path);
        return text;
    }

    ObjectPathKey ReadKeyValue(const pugi::xml_node& value, std::wstring name) {
        ObjectPathKey key;
        key.name = std::move(name);
        if (Is(value, "VALUE.REFERENCE")) {
            key.text = ReadValueReference(value);
            key.apparent_type = CIM_REFERENCE;
            return key;
        }
        if (!Is(value, "KEYVALUE")) Invalid("KEYBINDING without KEYVALUE or VALUE.REFERENCE");
        key.text = Utf8ToWide(value.text().get());
        const std::string_view type = value.attribute("VALUETYPE").as_string("string");
        if (type == "string") {
            key.apparent_type = CIM_STRING;
        } else if (type == "boolean") {
            key.apparent_type = CIM_BOOLEAN;
            key.text =
                (key.text == L"true" || key.text == L"TRUE" || key.text == L"True") ? L"TRUE" : L"FALSE";
        } else if (type == "numeric") {
            ReadNumber(key.text, &key);
        } else {
            Invalid("KEYVALUE with VALUETYPE " + std::string(type));
        }
        return key;
    }

    CimParam ReadParamValue(const pugi::xml_node& holder, const std::wstring& name) {
        CimParam param;
        const pugi::xml_node value =
            holder.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
        if (!value) return param;
        if (Is(value, "VALUE")) {
            param.kind = CimParam::Kind::kValue;
            param.text = Utf8ToWide(value.text().get());
        } else if (Is(value, "VALUE.ARRAY")) {
            param.kind = CimParam::Kind::kValueArray;
            for (const pugi::xml_node& item : value.children("VALUE"))
                param.array.push_back(Utf8ToWide(item.text().get()));
        } else if (Is(value, "CLASSNAME")) {
            param.kind = CimParam::Kind::kClassName;
            param.text = NameAttr(value, "NAME");
        } else if (Is(value, "INSTANCENAME")) {
            param.kind = CimParam::Kind::kInstanceName;
            param.path = ReadInstanceName(value);
        } else if (Is(value, "VALUE.REFERENCE")) {
            param.kind = CimParam::Kind::kInstanceName;
            static_cast<void>(ReadValueReference(value, &param.path));
            // This server answers for its own computer only; a reference to another one is not
            // quietly answered from here.
            if (!zr::host::IsLocalServer(param.path.server) && !IsLoopbackName(param.path.server)) {
                Invalid(zr::platform::WideToUtf8(name) + " names the host " +
                        zr::platform::WideToUtf8(param.path.server) +
                        "; this server answers for its own computer only");
            }
        } else {
            Invalid(std::string("parameter value ") + value.name() + " is not supported");
        }
        return param;
    }

    static bool IsLoopbackName(const std::wstring& host) {
        return zr::platform::EqualsIgnoreCase(host, L"localhost") || host == L"::1" ||
               host.rfind(L"127.", 0) == 0;
    }

    unsigned depth_ = 0;
    std::size_t text_formed_ = 0;
};

// XML allows no NUL character, raw or as a character reference; a reader that stores text as
// NUL-terminated strings would cut the value there, so the whole request is refused. References
// beyond the last Unicode character are refused too: a decoder counting in 32 bits would wrap
// them around to NUL. CDATA sections and comments hold no references.
bool FindForbiddenCharacter(std::string_view body, std::string* error) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\0') {
            *error = "a NUL byte at byte " + std::to_string(i) + " (XML allows no NUL character)";
            return true;
        }
        if (body.compare(i, 9, "<![CDATA[") == 0 || body.compare(i, 4, "<!--") == 0) {
            const bool cdata = body[i + 2] == '[';
            const std::size_t end = body.find(cdata ? "]]>" : "-->", i);
            if (end == std::string_view::npos) return false;  // not well-formed; the parser says so
            if (body.substr(i, end - i).find('\0') != std::string_view::npos) {
                *error = "a NUL byte in a CDATA section or comment (XML allows no NUL character)";
                return true;
            }
            i = end;
            continue;
        }
        if (body[i] != '&' || i + 1 >= body.size() || body[i + 1] != '#') continue;
        std::size_t p = i + 2;
        const bool hex = p < body.size() && (body[p] == 'x' || body[p] == 'X');
        if (hex) ++p;
        std::uint64_t value = 0;
        bool any = false;
        for (; p < body.size(); ++p) {
            const char c = body[p];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) break;
            any = true;
            value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
            if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never wraps
        }
        if (any && (value == 0 || value > 0x10FFFF)) {
            *error = "the character reference at byte " + std::to_string(i) +
                     (value == 0 ? " is NUL (XML allows no NUL character)" : " is beyond the last character");
            return true;
        }
    }
    return false;
}

}  // namespace

const CimParam* CimRequest::Find(std::wstring_view name) const {
    for (const auto& [param_name, value] : params) {
        if (zr::host::NamesEqual(param_name, name)) return &value;
    }
    return nullptr;
}

std::wstring ReferenceText(const ObjectPath& path) {
    if (path.server.empty() && !path.ns.empty()) {
        return path.ns + L":" + zr::host::FormatRelativePath(path.class_name, path.keys, path.singleton);
    }
    return zr::host::FormatObjectPath(path);
}

ParseStatus ParseCimRequest(std::string_view body, CimRequest* request, std::string* error) {
    if (FindForbiddenCharacter(body, error)) {
        *error = "not well-formed XML: " + *error;
        return ParseStatus::kNotWellFormed;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        *error = std::string("not well-formed XML: ") + parsed.description() + " at byte " +
                 std::to_string(parsed.offset);
        return ParseStatus::kNotWellFormed;
    }
    try {
        const pugi::xml_node message = doc.child("CIM").child("MESSAGE");
        if (!message) Invalid("no CIM/MESSAGE element");
        request->message_id = message.attribute("ID").value();
        const std::string_view version = message.attribute("PROTOCOLVERSION").value();
        if (version.rfind("1.", 0) != 0) Invalid("PROTOCOLVERSION " + std::string(version) + " is not 1.x");
        if (message.child("MULTIREQ")) {
            *error = "multiple requests in one message are not supported";
            return ParseStatus::kMultipleRequests;
        }
        const pugi::xml_node simple = message.child("SIMPLEREQ");
        if (!simple) Invalid("MESSAGE without SIMPLEREQ");
        Reader reader;
        if (const pugi::xml_node call = simple.child("IMETHODCALL")) {
            request->intrinsic = true;
            reader.ReadCall(call, request);
        } else if (const pugi::xml_node extrinsic = simple.child("METHODCALL")) {
            request->intrinsic = false;
            reader.ReadCall(extrinsic, request);
        } else {
            Invalid("SIMPLEREQ without IMETHODCALL or METHODCALL");
        }
    } catch (const InvalidRequest& invalid) {
        *error = invalid.message;
        return ParseStatus::kNotValid;
    }
    return ParseStatus::kOk;
}

}  // namespace zr::cimxml
