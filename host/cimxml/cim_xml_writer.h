// The XML of CIM-XML responses: the message envelope, errors, instance names and paths built from
// the class's key properties, instances and class definitions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "host/cimxml/cim_status.h"
#include "host/class_object.h"
#include "host/object_path.h"
#include "wmi/wbem_interfaces.h"

namespace zr::cimxml {

// Which parts of an instance or class go out.
struct ElementFilter {
    bool local_only = false;                     // only properties whose origin is the object's own class
    const zr::host::ClassDef* within = nullptr;  // when set, only properties this class has
    bool include_qualifiers = false;
    bool include_class_origin = false;
    // Absent: every property; present: only those named (without regard to case; unknown names
    // are ignored).
    std::optional<std::vector<std::wstring>> property_list;

    bool Includes(const zr::host::ClassDef& def, const zr::host::PropertyDef& property) const;
};

// <CIM><MESSAGE ID=..><SIMPLERSP><IMETHODRESPONSE NAME=..> (METHODRESPONSE for an extrinsic
// method); returns the response node.
pugi::xml_node BeginResponse(pugi::xml_document* doc, const std::string& message_id,
                             const std::wstring& method, bool intrinsic = true);
void WriteError(pugi::xml_node response, const CimError& error);
std::string DocumentText(const pugi::xml_document& doc);

// Key VALUETYPE and text are taken from the class definition (found through the repository in the
// path's namespace, or in fallback_ns); reference keys become VALUE.REFERENCE with INSTANCEPATH.
void WriteInstanceName(pugi::xml_node parent, const zr::host::ObjectPath& path,
                       const std::wstring& fallback_ns);
// <INSTANCEPATH><NAMESPACEPATH><HOST/><LOCALNAMESPACEPATH/></NAMESPACEPATH><INSTANCENAME/>.
void WriteInstancePath(pugi::xml_node parent, const zr::host::ObjectPath& path,
                       const std::wstring& fallback_ns);
void WriteLocalNamespacePath(pugi::xml_node parent, const std::wstring& ns);

// The object's path as __PATH gives it; false when it has none or it does not parse.
bool ObjectPathOf(IWbemClassObject* object, zr::host::ObjectPath* path);

// <INSTANCE CLASSNAME=..> with the properties the filter lets through. False for an object this
// host did not make.
bool WriteInstance(pugi::xml_node parent, IWbemClassObject* object, const ElementFilter& filter);
// <CLASS NAME=.. SUPERCLASS=..> with qualifiers, properties and their defaults.
void WriteClass(pugi::xml_node parent, const zr::host::ClassDef& def, const ElementFilter& filter);

// A scalar as a CIM-XML VALUE writes it.
std::string ScalarText(const zr::host::CimScalar& scalar, CIMTYPE element_type);

}  // namespace zr::cimxml
