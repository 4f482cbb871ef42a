#include "host/cimxml/cim_xml_writer.h"

#include <charconv>
#include <sstream>

#include "com/variant.h"
#include "host/repository.h"
#include "platform/text.h"

namespace zr::cimxml {
namespace {

using zr::host::CimScalar;
using zr::host::CimValue;
using zr::host::ClassDef;
using zr::host::ObjectPath;
using zr::host::PropertyDef;
using zr::platform::WideToUtf8;

void SetAttr(pugi::xml_node node, const char* name, const std::wstring& value) {
    node.append_attribute(name).set_value(WideToUtf8(value).c_str());
}

std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string TypeName(CIMTYPE type) {
    return WideToUtf8(zr::host::CimTypeName(type & ~CIM_FLAG_ARRAY));
}

const char* KeyValueType(CIMTYPE type) {
    if (type == CIM_BOOLEAN) return "boolean";
    if (zr::host::IsIntegerType(type) || type == CIM_REAL32 || type == CIM_REAL64) return "numeric";
    return "string";
}

std::shared_ptr<const ClassDef> FindDef(const ObjectPath& path, const std::wstring& fallback_ns) {
    return zr::host::Repository::Instance().FindClass(path.ns.empty() ? fallback_ns : path.ns,
                                                      path.class_name);
}

void WriteReferenceTarget(pugi::xml_node value_reference, const std::wstring& text,
                          const std::wstring& fallback_ns) {
    ObjectPath target;
    std::wstring error;
    if (!zr::host::ParseObjectPath(text, &target, &error) || !target.IsInstance()) {
        // Not an instance path: the client still gets the text rather than nothing.
        pugi::xml_node name = value_reference.append_child("INSTANCENAME");
        SetAttr(name, "CLASSNAME", text);
        return;
    }
    if (target.HasServer()) {
        WriteInstancePath(value_reference, target, fallback_ns);
    } else if (!target.ns.empty()) {
        pugi::xml_node local = value_reference.append_child("LOCALINSTANCEPATH");
        WriteLocalNamespacePath(local, target.ns);
        WriteInstanceName(local, target, fallback_ns);
    } else {
        WriteInstanceName(value_reference, target, fallback_ns);
    }
}

void WriteValue(pugi::xml_node parent, const CimScalar& scalar, CIMTYPE element_type) {
    parent.append_child("VALUE").text().set(ScalarText(scalar, element_type).c_str());
}

void WriteValueElement(pugi::xml_node parent, const CimValue& value, const std::wstring& ns) {
    if (value.null) return;
    const CIMTYPE element = value.ElementType();
    if (value.IsArray()) {
        pugi::xml_node array = parent.append_child("VALUE.ARRAY");
        for (const CimScalar& item : value.array) WriteValue(array, item, element);
    } else if (element == CIM_REFERENCE) {
        const auto* text = std::get_if<std::wstring>(&value.scalar);
        if (text != nullptr) WriteReferenceTarget(parent.append_child("VALUE.REFERENCE"), *text, ns);
    } else {
        WriteValue(parent, value.scalar, element);
    }
}

void WriteQualifiers(pugi::xml_node parent, const zr::host::QualifierList& qualifiers,
                     const std::wstring& ns) {
    for (const zr::host::Qualifier& q : qualifiers) {
        pugi::xml_node node = parent.append_child("QUALIFIER");
        SetAttr(node, "NAME", q.name);
        node.append_attribute("TYPE").set_value(
            TypeName(q.value.type == CIM_EMPTY ? CIM_BOOLEAN : q.value.type).c_str());
        if ((q.flavor & WBEM_FLAVOR_NOT_OVERRIDABLE) != 0) node.append_attribute("OVERRIDABLE") = "false";
        if ((q.flavor & WBEM_FLAVOR_FLAG_PROPAGATE_TO_INSTANCE) != 0)
            node.append_attribute("TOINSTANCE") = "true";
        if ((q.flavor & WBEM_FLAVOR_AMENDED) != 0) node.append_attribute("TRANSLATABLE") = "true";
        if (q.value.null) {
            node.append_child("VALUE").text().set("TRUE");
        } else {
            WriteValueElement(node, q.value, ns);
        }
    }
}

void WriteProperty(pugi::xml_node parent, const ClassDef& def, const PropertyDef& property,
                   const CimValue& value, const ElementFilter& filter) {
    const bool is_array = (property.type & CIM_FLAG_ARRAY) != 0;
    const CIMTYPE element = property.type & ~CIM_FLAG_ARRAY;
    pugi::xml_node node;
    if (element == CIM_REFERENCE && !is_array) {
        node = parent.append_child("PROPERTY.REFERENCE");
        SetAttr(node, "NAME", property.name);
        if (!property.ref_class.empty()) SetAttr(node, "REFERENCECLASS", property.ref_class);
    } else {
        node = parent.append_child(is_array ? "PROPERTY.ARRAY" : "PROPERTY");
        SetAttr(node, "NAME", property.name);
        node.append_attribute("TYPE").set_value(TypeName(element).c_str());
    }
    if (filter.include_class_origin) {
        SetAttr(node, "CLASSORIGIN", property.origin_class.empty() ? def.name : property.origin_class);
    }
    if (!property.origin_class.empty() && !zr::host::NamesEqual(property.origin_class, def.name)) {
        node.append_attribute("PROPAGATED") = "true";
    }
    if (filter.include_qualifiers) WriteQualifiers(node, property.qualifiers, def.ns);
    WriteValueElement(node, value, def.ns);
}

}  // namespace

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
        const auto result = element_type == CIM_REAL32
                                ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(*d))
                                : std::to_chars(buffer, buffer + sizeof buffer, *d);
        return std::string(buffer, result.ptr);
    }
    return WideToUtf8(std::get<std::wstring>(scalar));
}

pugi::xml_node BeginResponse(pugi::xml_document* doc, const std::string& message_id,
                             const std::wstring& method, bool intrinsic) {
    pugi::xml_node cim = doc->append_child("CIM");
    cim.append_attribute("CIMVERSION") = "2.0";
    cim.append_attribute("DTDVERSION") = "2.0";
    pugi::xml_node message = cim.append_child("MESSAGE");
    message.append_attribute("ID").set_value(message_id.empty() ? "0" : message_id.c_str());
    message.append_attribute("PROTOCOLVERSION") = "1.0";
    pugi::xml_node response =
        message.append_child("SIMPLERSP").append_child(intrinsic ? "IMETHODRESPONSE" : "METHODRESPONSE");
    SetAttr(response, "NAME", method);
    return response;
}

void WriteError(pugi::xml_node response, const CimError& error) {
    pugi::xml_node node = response.append_child("ERROR");
    node.append_attribute("CODE") = error.code;
    node.append_attribute("DESCRIPTION").set_value(error.description.c_str());
}

std::string DocumentText(const pugi::xml_document& doc) {
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration | pugi::format_no_empty_element_tags,
             pugi::encoding_utf8);
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n" + out.str();
}

void WriteLocalNamespacePath(pugi::xml_node parent, const std::wstring& ns) {
    pugi::xml_node local = parent.append_child("LOCALNAMESPACEPATH");
    std::size_t start = 0;
    while (start <= ns.size()) {
        const std::size_t end = ns.find_first_of(L"\\/", start);
        const std::wstring part =
            ns.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!part.empty()) SetAttr(local.append_child("NAMESPACE"), "NAME", part);
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
}

void WriteInstanceName(pugi::xml_node parent, const ObjectPath& path, const std::wstring& fallback_ns) {
    pugi::xml_node name = parent.append_child("INSTANCENAME");
    SetAttr(name, "CLASSNAME", path.class_name);
    const std::shared_ptr<const ClassDef> def = FindDef(path, fallback_ns);
    const std::wstring ns = path.ns.empty() ? fallback_ns : path.ns;
    for (const zr::host::ObjectPathKey& key : path.keys) {
        CIMTYPE type = key.apparent_type;
        if (def) {
            const int index = key.name.empty() ? -1 : def->FindProperty(key.name);
            if (index >= 0) type = def->properties[static_cast<std::size_t>(index)].type;
        }
        pugi::xml_node holder = name;
        if (!key.name.empty()) {
            holder = name.append_child("KEYBINDING");
            SetAttr(holder, "NAME", key.name);
        }
        if (type == CIM_REFERENCE) {
            WriteReferenceTarget(holder.append_child("VALUE.REFERENCE"), key.text, ns);
            continue;
        }
        pugi::xml_node value = holder.append_child("KEYVALUE");
        value.append_attribute("VALUETYPE") = KeyValueType(type);
        std::string text = WideToUtf8(key.text);
        if (type == CIM_BOOLEAN) text = LowerAscii(text) == "true" ? "TRUE" : "FALSE";
        value.text().set(text.c_str());
    }
}

void WriteInstancePath(pugi::xml_node parent, const ObjectPath& path, const std::wstring& fallback_ns) {
    pugi::xml_node instance_path = parent.append_child("INSTANCEPATH");
    pugi::xml_node ns_path = instance_path.append_child("NAMESPACEPATH");
    const std::wstring server =
        path.server.empty() || path.server == L"." ? zr::host::LocalServerName() : path.server;
    ns_path.append_child("HOST").text().set(WideToUtf8(server).c_str());
    WriteLocalNamespacePath(ns_path, path.ns.empty() ? fallback_ns : path.ns);
    WriteInstanceName(instance_path, path, fallback_ns);
}

bool ObjectPathOf(IWbemClassObject* object, ObjectPath* path) {
    zr::com::Variant value;
    if (FAILED(object->Get(L"__PATH", 0, value.Ptr(), nullptr, nullptr)) || value->vt != VT_BSTR)
        return false;
    std::wstring error;
    return zr::host::ParseObjectPath(std::wstring(value->bstrVal, SysStringLen(value->bstrVal)), path,
                                     &error);
}

bool WriteInstance(pugi::xml_node parent, IWbemClassObject* object, const ElementFilter& filter) {
    zr::host::CWbemObject* host_object = zr::host::CWbemObject::FromInterface(object);
    if (host_object == nullptr) return false;
    const std::shared_ptr<const ClassDef> def = host_object->ClassPtr();
    pugi::xml_node instance = parent.append_child("INSTANCE");
    SetAttr(instance, "CLASSNAME", def->name);
    if (filter.include_qualifiers) WriteQualifiers(instance, def->qualifiers, def->ns);
    for (const PropertyDef& property : def->properties) {
        if (!filter.Includes(*def, property)) continue;
        CimValue value;
        if (!host_object->GetTypedValue(property.name, &value)) value = CimValue::Null(property.type);
        WriteProperty(instance, *def, property, value, filter);
    }
    return true;
}

void WriteClass(pugi::xml_node parent, const ClassDef& def, const ElementFilter& filter) {
    pugi::xml_node node = parent.append_child("CLASS");
    SetAttr(node, "NAME", def.name);
    if (!def.superclass.empty()) SetAttr(node, "SUPERCLASS", def.superclass);
    if (filter.include_qualifiers) WriteQualifiers(node, def.qualifiers, def.ns);
    for (const PropertyDef& property : def.properties) {
        if (!filter.Includes(def, property)) continue;
        ElementFilter property_filter = filter;
        WriteProperty(node, def, property, property.default_value, property_filter);
    }
}

}  // namespace zr::cimxml
