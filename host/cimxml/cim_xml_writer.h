// Writing CIM-XML as text, as it goes: the response envelope, errors, instance names and paths
// built from the class's key properties, instances and class definitions. No document is built:
// an answer of any size is held only in XmlOut's buffer, which can be handed on in pieces.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/cimxml/cim_status.h"
#include "host/paths/object_path.h"
#include "host/repository/class_object.h"
#include "wmi/wbem_interfaces.h"

namespace zr::cimxml {

// XML text with its elements opened and closed in order; attribute values and text are escaped
// (markup characters and control characters as character references; text up to a NUL). Element
// names are literals. An element without content is written with an end tag, never as "<X/>".
class XmlOut {
  public:
    void Declaration();
    void Open(const char* name);  // the start tag stays open for attributes
    void Attr(const char* name, std::string_view utf8);
    void Attr(const char* name, std::wstring_view text);
    void Attr(const char* name, long long number);
    void Text(std::string_view utf8);
    void Text(std::wstring_view text);
    void Number(long long value);
    void Number(unsigned long long value);
    void Close();
    void CloseAll();
    // Text that is already markup (written by another XmlOut), after the open start tag is ended.
    void Raw(std::string_view markup);

    // Where the text stands, to go back to while nothing has been handed on.
    struct Mark {
        std::size_t bytes = 0;
        std::size_t depth = 0;
    };
    Mark Here();
    // False when the text past the mark has been handed on already.
    bool Rewind(Mark mark);

    // From now on, once the buffer holds at least threshold bytes it is passed to spill and
    // emptied. spill returns false when the text can no longer be delivered; writing goes on
    // (and is dropped) so that callers need not check every call.
    void SpillTo(std::function<bool(std::string_view)> spill, std::size_t threshold);
    bool Spilled() const { return spilled_; }
    bool Delivering() const { return !spill_failed_; }
    // Hands the buffer on now (only when SpillTo was called).
    void Spill();

    const std::string& Buffer() const { return buffer_; }
    std::string Take() { return std::move(buffer_); }

  private:
    void EndStartTag() {
        if (tag_open_) {
            buffer_ += '>';
            tag_open_ = false;
        }
    }
    void MaybeSpill() {
        if (spill_ && buffer_.size() >= threshold_) Spill();
    }
    void EscapedUtf8(std::string_view text, bool attribute);
    void Escaped(std::wstring_view text, bool attribute);

    std::string buffer_;
    std::vector<const char*> open_;
    bool tag_open_ = false;
    bool spilled_ = false;
    bool spill_failed_ = false;
    std::function<bool(std::string_view)> spill_;
    std::size_t threshold_ = 0;
};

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

// <?xml ...?><CIM><MESSAGE ID=..><SIMPLERSP><IMETHODRESPONSE NAME=..> (METHODRESPONSE for an
// extrinsic method), left open for the response's content.
void BeginResponse(XmlOut& out, const std::string& message_id, const std::wstring& method,
                   bool intrinsic = true);
void WriteError(XmlOut& out, const CimError& error);

// Key VALUETYPE and text are taken from the class definition (found through the repository in the
// path's namespace, or in fallback_ns); reference keys become VALUE.REFERENCE with INSTANCEPATH.
void WriteInstanceName(XmlOut& out, const zr::host::ObjectPath& path, const std::wstring& fallback_ns);
// The same with the class definition already found (null: key types as the path shows them).
void WriteInstanceName(XmlOut& out, const zr::host::ObjectPath& path, const std::wstring& fallback_ns,
                       const zr::host::ClassDef* def);
// <INSTANCEPATH><NAMESPACEPATH><HOST/><LOCALNAMESPACEPATH/></NAMESPACEPATH><INSTANCENAME/>.
void WriteInstancePath(XmlOut& out, const zr::host::ObjectPath& path, const std::wstring& fallback_ns);
void WriteLocalNamespacePath(XmlOut& out, const std::wstring& ns);

// The object's path as __PATH gives it; false when it has none or it does not parse.
bool ObjectPathOf(IWbemClassObject* object, zr::host::ObjectPath* path);
// Only what an instance name needs (class and keys; no server or namespace), read from the
// object's keys without making its whole path first when this host made it.
bool InstanceNameOf(IWbemClassObject* object, zr::host::ObjectPath* path);

// <INSTANCE CLASSNAME=..> with the properties the filter lets through. False for an object this
// host did not make.
bool WriteInstance(XmlOut& out, IWbemClassObject* object, const ElementFilter& filter);

// Writes many instances and their names with one filter: what does not change from one instance of
// a class to the next (start tags, qualifiers, which properties go out, key types) is worked out
// once per class and reused.
class InstanceWriter {
  public:
    explicit InstanceWriter(ElementFilter filter) : filter_(std::move(filter)) {}
    bool Write(XmlOut& out, IWbemClassObject* object);
    void WriteName(XmlOut& out, const zr::host::ObjectPath& path, const std::wstring& fallback_ns);

  private:
    struct Property {
        std::size_t index;  // in the class's properties
        std::string start;  // the start tag and qualifiers
        const char* end;    // the end tag
        CIMTYPE element;
    };
    struct Plan {
        std::shared_ptr<const zr::host::ClassDef> def;
        std::string start;  // <INSTANCE CLASSNAME=..> and qualifiers
        std::vector<Property> properties;
    };
    const Plan& PlanFor(const std::shared_ptr<const zr::host::ClassDef>& def);

    ElementFilter filter_;
    std::vector<Plan> plans_;
    struct NameTypes {
        std::wstring ns;
        std::wstring class_name;
        std::shared_ptr<const zr::host::ClassDef> def;
    };
    std::vector<NameTypes> names_;
};
// <CLASS NAME=.. SUPERCLASS=..> with qualifiers, properties and their defaults.
void WriteClass(XmlOut& out, const zr::host::ClassDef& def, const ElementFilter& filter);

// A scalar as a CIM-XML VALUE writes it.
std::string ScalarText(const zr::host::CimScalar& scalar, CIMTYPE element_type);

}  // namespace zr::cimxml
