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

std::wstring ReadLocalNamespacePath(const pugi::xml_node& node) {
    std::wstring ns;
    for (const pugi::xml_node& part : node.children("NAMESPACE")) {
        if (!ns.empty()) ns += L'\\';
        ns += Attr(part, "NAME");
    }
    if (ns.empty()) Invalid("LOCALNAMESPACEPATH without NAMESPACE");
    return ns;
}

void ReadNamespacePath(const pugi::xml_node& node, ObjectPath* path) {
    const pugi::xml_node host = node.child("HOST");
    const pugi::xml_node local = node.child("LOCALNAMESPACEPATH");
    if (!host || !local) Invalid("NAMESPACEPATH needs HOST and LOCALNAMESPACEPATH");
    path->server = Utf8ToWide(host.text().get());
    path->ns = ReadLocalNamespacePath(local);
}

ObjectPath ReadInstanceName(const pugi::xml_node& node);

// A VALUE.REFERENCE as the WMI path text that a reference key holds.
std::wstring ReadValueReference(const pugi::xml_node& node) {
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
    return ReferenceText(path);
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
        key.text = (key.text == L"true" || key.text == L"TRUE" || key.text == L"True") ? L"TRUE" : L"FALSE";
    } else if (type == "numeric") {
        key.apparent_type = !key.text.empty() && key.text[0] == L'-' ? CIM_SINT64 : CIM_UINT64;
    } else {
        Invalid("KEYVALUE with VALUETYPE " + std::string(type));
    }
    return key;
}

ObjectPath ReadInstanceName(const pugi::xml_node& node) {
    if (!node || !Is(node, "INSTANCENAME")) Invalid("INSTANCENAME expected");
    ObjectPath path;
    path.class_name = Attr(node, "CLASSNAME");
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        if (Is(child, "KEYBINDING")) {
            path.keys.push_back(ReadKeyValue(child.first_child(), Attr(child, "NAME")));
        } else {
            path.keys.push_back(ReadKeyValue(child, L""));
        }
    }
    if (path.keys.empty()) path.singleton = true;
    return path;
}

CimParam ReadParamValue(const pugi::xml_node& holder) {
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
        param.text = Attr(value, "NAME");
    } else if (Is(value, "INSTANCENAME")) {
        param.kind = CimParam::Kind::kInstanceName;
        param.path = ReadInstanceName(value);
    } else if (Is(value, "VALUE.REFERENCE")) {
        const std::wstring text = ReadValueReference(value);
        param.kind = CimParam::Kind::kInstanceName;
        std::wstring error;
        if (!zr::host::ParseObjectPath(text, &param.path, &error))
            Invalid("a reference that is no object path");
    } else {
        Invalid(std::string("parameter value ") + value.name() + " is not supported");
    }
    return param;
}

void ReadCall(const pugi::xml_node& call, CimRequest* request) {
    request->method = Attr(call, "NAME");
    const pugi::xml_node ns = call.child("LOCALNAMESPACEPATH");
    if (request->intrinsic) {
        if (!ns) Invalid("IMETHODCALL without LOCALNAMESPACEPATH");
        request->ns = ReadLocalNamespacePath(ns);
    }
    for (const pugi::xml_node& param : call.children(request->intrinsic ? "IPARAMVALUE" : "PARAMVALUE")) {
        request->params.emplace_back(Attr(param, "NAME"), ReadParamValue(param));
    }
}

}  // namespace

const CimParam* CimRequest::Find(std::wstring_view name) const {
    for (const auto& [param_name, value] : params) {
        if (zr::host::NamesEqual(param_name, name)) return &value;
    }
    return nullptr;
}

std::wstring ReferenceText(const ObjectPath& path) {
    ObjectPath full = path;
    if (full.server.empty() && !full.ns.empty()) {
        return full.ns + L":" + zr::host::FormatRelativePath(full.class_name, full.keys, full.singleton);
    }
    return zr::host::FormatObjectPath(full);
}

ParseStatus ParseCimRequest(std::string_view body, CimRequest* request, std::string* error) {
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
        if (const pugi::xml_node call = simple.child("IMETHODCALL")) {
            request->intrinsic = true;
            ReadCall(call, request);
        } else if (const pugi::xml_node extrinsic = simple.child("METHODCALL")) {
            request->intrinsic = false;
            ReadCall(extrinsic, request);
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
