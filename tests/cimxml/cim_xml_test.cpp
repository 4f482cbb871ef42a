// Reading CIM-XML requests and writing the XML of responses, back and forth.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "host/cimxml/cim_request.h"
#include "host/cimxml/cim_xml_writer.h"
#include "host/repository/repository.h"
#include "platform/text.h"

#include <sstream>

namespace zr::cimxml {
namespace {

// The call text goes in as it is, without escaping, so a caller can pass broken or empty content:
// Request("") gives a SIMPLEREQ with no call in it, which the parser must refuse.
std::string Request(const std::string& call) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">"
           "<MESSAGE ID=\"77\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ>" +
           call + "</SIMPLEREQ></MESSAGE></CIM>";
}

// The namespace is sent as two elements, root and zrx, which the parser joins to root\zrx. The
// params are raw XML, so a test may pass several IPARAMVALUE elements, none, or markup printed by
// another writer.
std::string Call(const std::string& method, const std::string& params) {
    return Request(
        "<IMETHODCALL NAME=\"" + method +
        "\"><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"zrx\"/></LOCALNAMESPACEPATH>" +
        params + "</IMETHODCALL>");
}

TEST(CimRequest, ReadsMethodNamespaceAndParameters) {
    CimRequest request;
    std::string error;
    ASSERT_EQ(ParseCimRequest(
                  Call("EnumerateInstances",
                       "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Processor\"/></IPARAMVALUE>"
                       "<IPARAMVALUE NAME=\"LocalOnly\"><VALUE>FALSE</VALUE></IPARAMVALUE>"
                       "<IPARAMVALUE NAME=\"PropertyList\"><VALUE.ARRAY><VALUE>Name</VALUE>"
                       "<VALUE>Family</VALUE></VALUE.ARRAY></IPARAMVALUE>"
                       "<IPARAMVALUE NAME=\"IncludeQualifiers\"/>"),
                  &request, &error),
              ParseStatus::kOk)
        << error;
    EXPECT_EQ(request.message_id, "77");
    EXPECT_EQ(request.method, L"EnumerateInstances");
    EXPECT_TRUE(request.intrinsic);
    EXPECT_EQ(request.ns, L"root\\zrx");
    // The lower-case spelling finds the parameter that was sent as ClassName, so Find ignores
    // case.
    ASSERT_NE(request.Find(L"classname"), nullptr);
    EXPECT_EQ(request.Find(L"ClassName")->kind, CimParam::Kind::kClassName);
    EXPECT_EQ(request.Find(L"ClassName")->text, L"ZR_Processor");
    EXPECT_EQ(request.Find(L"LocalOnly")->text, L"FALSE");
    EXPECT_EQ(request.Find(L"PropertyList")->array, (std::vector<std::wstring>{L"Name", L"Family"}));
    // A parameter sent without content is kept with kind kNull, while one that was not sent gives
    // a null pointer, as DeepInheritance does below. Callers can so tell an explicit null from an
    // absent parameter.
    EXPECT_EQ(request.Find(L"IncludeQualifiers")->kind, CimParam::Kind::kNull);
    EXPECT_EQ(request.Find(L"DeepInheritance"), nullptr);
}

TEST(CimRequest, InstanceNameKeysBecomeWmiPathKeys) {
    CimRequest request;
    std::string error;
    ASSERT_EQ(
        ParseCimRequest(
            Call(
                "GetInstance",
                "<IPARAMVALUE NAME=\"InstanceName\"><INSTANCENAME CLASSNAME=\"ZR_Thing\">"
                "<KEYBINDING NAME=\"Id\"><KEYVALUE VALUETYPE=\"string\">a \"quoted\" \\ "
                "name</KEYVALUE></KEYBINDING>"
                "<KEYBINDING NAME=\"Number\"><KEYVALUE VALUETYPE=\"numeric\">-12</KEYVALUE></KEYBINDING>"
                "<KEYBINDING NAME=\"Flag\"><KEYVALUE VALUETYPE=\"boolean\">true</KEYVALUE></KEYBINDING>"
                "<KEYBINDING NAME=\"Owner\"><VALUE.REFERENCE><INSTANCEPATH><NAMESPACEPATH><HOST>vm</HOST>"
                "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"ZRX\"/></LOCALNAMESPACEPATH>"
                "</NAMESPACEPATH><INSTANCENAME CLASSNAME=\"ZR_Owner\"><KEYBINDING NAME=\"Tag\">"
                "<KEYVALUE>T1</KEYVALUE></KEYBINDING></INSTANCENAME></INSTANCEPATH></VALUE.REFERENCE></"
                "KEYBINDING>"
                "</INSTANCENAME></IPARAMVALUE>"),
            &request, &error),
        ParseStatus::kOk)
        << error;
    const CimParam* name = request.Find(L"InstanceName");
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(name->kind, CimParam::Kind::kInstanceName);
    // String values gain quotes and have their inner quotes and backslashes escaped, numbers stay
    // bare, and true becomes TRUE. The reference is first written as a path of its own,
    // \\vm\root\ZRX:ZR_Owner.Tag="T1", and then quoted as a string value, which doubles its four
    // backslashes to eight and escapes its two quotes. Tag has no VALUETYPE and is still read as a
    // string.
    EXPECT_EQ(zr::host::FormatRelativePath(name->path.class_name, name->path.keys),
              L"ZR_Thing.Id=\"a \\\"quoted\\\" \\\\ name\",Number=-12,Flag=TRUE,"
              L"Owner=\"\\\\\\\\vm\\\\root\\\\ZRX:ZR_Owner.Tag=\\\"T1\\\"\"");
}

// Text that does not parse as XML, the empty body included, is kept apart from XML of the wrong
// shape, and MULTIREQ has a status of its own. The call without a name is made by cutting the nine
// characters of the NAME="X" attribute and its leading space out of a good call.
TEST(CimRequest, RefusesWhatIsNoSingleOperationRequest) {
    const struct {
        const char* label;
        std::string body;
        ParseStatus status;
    } cases[] = {
        {"garbage", "this is not xml <", ParseStatus::kNotWellFormed},
        {"unclosed", "<CIM><MESSAGE>", ParseStatus::kNotWellFormed},
        {"empty", "", ParseStatus::kNotWellFormed},
        {"no message", "<CIM CIMVERSION=\"2.0\"/>", ParseStatus::kNotValid},
        {"no call", Request(""), ParseStatus::kNotValid},
        {"no namespace", Request("<IMETHODCALL NAME=\"GetClass\"/>"), ParseStatus::kNotValid},
        {"call without name", Call("X", "").replace(Call("X", "").find(" NAME=\"X\""), 9, ""),
         ParseStatus::kNotValid},
        {"unknown key type",
         Call("GetInstance",
              "<IPARAMVALUE NAME=\"InstanceName\"><INSTANCENAME CLASSNAME=\"A\"><KEYBINDING NAME=\"K\">"
              "<KEYVALUE VALUETYPE=\"blob\">1</KEYVALUE></KEYBINDING></INSTANCENAME></IPARAMVALUE>"),
         ParseStatus::kNotValid},
        {"protocol 2", "<CIM><MESSAGE ID=\"1\" PROTOCOLVERSION=\"2.0\"><SIMPLEREQ/></MESSAGE></CIM>",
         ParseStatus::kNotValid},
        {"multiple", "<CIM><MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\"><MULTIREQ/></MESSAGE></CIM>",
         ParseStatus::kMultipleRequests},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CimRequest request;
        std::string error;
        EXPECT_EQ(ParseCimRequest(c.body, &request, &error), c.status);
        // A refusal must explain itself too, so the error text is required along with the status.
        EXPECT_FALSE(error.empty());
    }
}

TEST(CimRequest, ExtrinsicCallIsReadAsSuch) {
    CimRequest request;
    std::string error;
    ASSERT_EQ(ParseCimRequest(Request("<METHODCALL NAME=\"Reset\"><LOCALINSTANCEPATH/></METHODCALL>"),
                              &request, &error),
              ParseStatus::kOk)
        << error;
    // METHODCALL in place of IMETHODCALL is what clears the flag. The empty LOCALINSTANCEPATH is
    // enough here, although an IMETHODCALL without a namespace is refused.
    EXPECT_FALSE(request.intrinsic);
    EXPECT_EQ(request.method, L"Reset");
}

// Instance names written from a class's keys read back to the same WMI path.
class CimXmlWriterTest : public ::testing::Test {
  protected:
    // Runs once before the tests of this fixture and compiles the classes into the shared
    // repository, where they are later found under root\CimXmlTest. The namespace is escaped
    // twice, for C++ and for MOF, and ends up as \\.\root\CimXmlTest. XT_Thing has a string, a
    // number, a boolean and a reference as keys, so one instance name covers the different ways a
    // key is written.
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_EQ(
            zr::host::Repository::Instance().CompileMofText(
                "#pragma namespace(\"\\\\\\\\.\\\\root\\\\CimXmlTest\")\n"
                "class XT_Owner { [Key] string Tag; };\n"
                "class XT_Thing { [Key] string Id; [Key] uint32 Number; [Key] boolean Flag;\n"
                "  [Key] XT_Owner ref Owner; real32 Ratio; char16 Letter; uint16 Codes[]; string Note; };\n",
                "cimxml_test.mof", false, &error),
            S_OK)
            << error;
    }
};

TEST_F(CimXmlWriterTest, InstanceNameTakesKeyTypesFromTheClassAndReadsBack) {
    zr::host::ObjectPath path;
    std::wstring parse_error;
    // The owner is a complete path whose key holds <, > and &, so the writer has to undo the path
    // quoting and then apply XML escaping. QuotePathValue makes it fit as a value inside the outer
    // path. Number is 4000000000, which fits uint32 but is above the signed 32-bit maximum of
    // 2147483647.
    const std::wstring owner = L"\\\\VM\\root\\CimXmlTest:XT_Owner.Tag=\"T<1>&\"";
    ASSERT_TRUE(zr::host::ParseObjectPath(
        L"XT_Thing.Flag=FALSE,Id=\"x\\\"y\",Number=4000000000,Owner=" + zr::host::QuotePathValue(owner),
        &path, &parse_error));
    // The name is written inside an IPARAMVALUE so that the same XML can be inspected here and
    // later pasted into a request as its InstanceName parameter.
    XmlOut out;
    out.Open("IPARAMVALUE");
    out.Attr("NAME", "InstanceName");
    // The path text gives just a class name, so the namespace is passed separately.
    WriteInstanceName(out, path, L"root\\CimXmlTest");
    out.Close();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(out.Buffer().c_str())) << out.Buffer();
    const pugi::xml_node holder = doc.child("IPARAMVALUE");

    const pugi::xml_node name = holder.child("INSTANCENAME");
    EXPECT_STREQ(name.attribute("CLASSNAME").value(), "XT_Thing");
    const struct {
        const char* key;
        const char* value_type;  // empty: a reference
        const char* text;
    } expected[] = {{"Flag", "boolean", "FALSE"},
                    {"Id", "string", "x\"y"},
                    {"Number", "numeric", "4000000000"},
                    {"Owner", "", ""}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        const pugi::xml_node binding = name.find_child_by_attribute("KEYBINDING", "NAME", e.key);
        ASSERT_TRUE(binding);
        // An empty value_type selects the reference branch, where the text field is not used.
        // There the owner must appear as nested elements, with host, class and key split apart,
        // and not as one quoted path string.
        if (*e.value_type == '\0') {
            const pugi::xml_node target = binding.child("VALUE.REFERENCE").child("INSTANCEPATH");
            EXPECT_STREQ(target.child("NAMESPACEPATH").child_value("HOST"), "VM");
            EXPECT_STREQ(target.child("INSTANCENAME").attribute("CLASSNAME").value(), "XT_Owner");
            EXPECT_STREQ(target.child("INSTANCENAME").child("KEYBINDING").child_value("KEYVALUE"), "T<1>&");
        } else {
            EXPECT_STREQ(binding.child("KEYVALUE").attribute("VALUETYPE").value(), e.value_type);
            EXPECT_STREQ(binding.child_value("KEYVALUE"), e.text);
        }
    }

    // The whole IPARAMVALUE is printed, not just the name inside it, because Call expects complete
    // parameters. Raw format adds no indentation or line breaks to the markup.
    std::ostringstream text;
    holder.print(text, "", pugi::format_raw);
    CimRequest request;
    std::string error;
    ASSERT_EQ(ParseCimRequest(Call("GetInstance", text.str()), &request, &error), ParseStatus::kOk) << error;
    const CimParam* back = request.Find(L"InstanceName");
    ASSERT_NE(back, nullptr);
    // The path has gone from text to XML and back. It is compared with the one parsed at the
    // start, and a mismatch prints the path that came back.
    EXPECT_TRUE(zr::host::PathsEqualForLookup(back->path, path))
        << zr::platform::WideToUtf8(zr::host::FormatObjectPath(back->path));
}

// The instance as written, read back into a document.
bool Written(pugi::xml_document* doc, IWbemClassObject* object, const ElementFilter& filter) {
    // The text is loaded only if WriteInstance succeeds, so false means either that the writer
    // failed or that its output is not well-formed XML. Loading replaces whatever the document
    // held before.
    XmlOut out;
    return WriteInstance(out, object, filter) && doc->load_string(out.Buffer().c_str());
}

TEST_F(CimXmlWriterTest, InstancePropertiesWithTheirTypesNullsAndFilters) {
    // Number, Flag, Owner and Note are left unset on purpose: the checks below use Note and Owner
    // to see how properties without a value are written.
    const auto def = zr::host::Repository::Instance().FindClass(L"root\\CimXmlTest", L"XT_Thing");
    ASSERT_TRUE(def);
    auto instance = zr::host::CWbemObject::NewInstance(def, L"VM");
    auto* object = zr::host::CWbemObject::FromInterface(instance.Get());
    ASSERT_EQ(object->SetTypedValue(L"Id", zr::host::CimValue::String(L"a&b")), S_OK);
    // 0.5 is exact in binary, so its real32 text is 0.5 with no rounding digits.
    ASSERT_EQ(object->SetTypedValue(L"Ratio", zr::host::CimValue::Real(0.5, CIM_REAL32)), S_OK);
    // The character is stored as a number, 90 for Z, and must come out as the letter and not as
    // digits.
    ASSERT_EQ(object->SetTypedValue(L"Letter", zr::host::CimValue::Signed(L'Z', CIM_CHAR16)), S_OK);
    // The type joins the element type with the array flag, and the elements are stored as 64-bit
    // integers although the property is uint16. The values 3 and 2 run downwards, so the checks of
    // the first and last element would notice a reordering.
    zr::host::CimValue codes;
    codes.type = CIM_UINT16 | CIM_FLAG_ARRAY;
    codes.null = false;
    codes.array = {std::uint64_t{3}, std::uint64_t{2}};
    ASSERT_EQ(object->SetTypedValue(L"Codes", codes), S_OK);

    pugi::xml_document doc;
    // A default filter has no property list and does not ask for class origins, so the properties
    // of the class are written whether or not they have a value.
    ASSERT_TRUE(Written(&doc, instance.Get(), ElementFilter{}));
    const pugi::xml_node inst = doc.child("INSTANCE");
    EXPECT_STREQ(inst.attribute("CLASSNAME").value(), "XT_Thing");
    EXPECT_STREQ(inst.find_child_by_attribute("PROPERTY", "NAME", "Id").child_value("VALUE"), "a&b");
    EXPECT_STREQ(inst.find_child_by_attribute("PROPERTY", "NAME", "Ratio").child_value("VALUE"), "0.5");
    EXPECT_STREQ(inst.find_child_by_attribute("PROPERTY", "NAME", "Ratio").attribute("TYPE").value(),
                 "real32");
    EXPECT_STREQ(inst.find_child_by_attribute("PROPERTY", "NAME", "Letter").child_value("VALUE"), "Z");
    // Arrays have an element name of their own, PROPERTY.ARRAY, with the values one level down in
    // VALUE.ARRAY. A search for PROPERTY would not find Codes.
    const pugi::xml_node array =
        inst.find_child_by_attribute("PROPERTY.ARRAY", "NAME", "Codes").child("VALUE.ARRAY");
    EXPECT_STREQ(array.first_child().text().get(), "3");
    EXPECT_STREQ(array.last_child().text().get(), "2");
    const pugi::xml_node note = inst.find_child_by_attribute("PROPERTY", "NAME", "Note");
    ASSERT_TRUE(note);
    EXPECT_FALSE(note.child("VALUE")) << "a null property has no VALUE";
    // Owner was not set, yet its element is there and names the referenced class, which can come
    // only from the declaration XT_Owner ref Owner.
    EXPECT_TRUE(inst.find_child_by_attribute("PROPERTY.REFERENCE", "NAME", "Owner"));
    EXPECT_STREQ(inst.find_child_by_attribute("PROPERTY.REFERENCE", "NAME", "Owner")
                     .attribute("REFERENCECLASS")
                     .value(),
                 "XT_Owner");
    EXPECT_FALSE(inst.find_child_by_attribute("PROPERTY", "NAME", "Id").attribute("CLASSORIGIN"));

    ElementFilter filter;
    // The lower-case name selects Ratio, and the output uses the spelling of the class. The
    // unknown name is dropped without an error, so the instance is still written with one
    // property.
    filter.property_list = std::vector<std::wstring>{L"ratio", L"NoSuchProperty"};
    filter.include_class_origin = true;
    pugi::xml_document filtered;
    ASSERT_TRUE(Written(&filtered, instance.Get(), filter));
    std::vector<std::string> names;
    for (const pugi::xml_node& p : filtered.child("INSTANCE").children())
        names.push_back(p.attribute("NAME").value());
    EXPECT_EQ(names, std::vector<std::string>{"Ratio"});
    EXPECT_STREQ(filtered.child("INSTANCE").first_child().attribute("CLASSORIGIN").value(), "XT_Thing");

    // An empty list is not the same as no list: the default filter above wrote the properties,
    // while this one must leave INSTANCE without children.
    filter.property_list = std::vector<std::wstring>{};
    pugi::xml_document none;
    ASSERT_TRUE(Written(&none, instance.Get(), filter));
    EXPECT_FALSE(none.child("INSTANCE").first_child()) << "an empty property list selects no property";
}

TEST(CimXmlWriter, ResponseEnvelopeAndErrorNeverUseEmptyElementTags) {
    XmlOut out;
    // The elements opened here, down to IMETHODRESPONSE, stay open for the content that follows,
    // and CloseAll ends them later together with the IRETURNVALUE. That one gets no content, which
    // is the case where a writer would be tempted to use the short form.
    BeginResponse(out, "9", L"GetClass");
    WriteError(out, CimError{CIM_ERR_INVALID_CLASS, "no class <X>"});
    out.Open("IRETURNVALUE");
    out.CloseAll();
    const std::string text = out.Buffer();
    EXPECT_EQ(
        text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">",
                   0),
        0u)
        << text;
    EXPECT_NE(
        text.find("<MESSAGE ID=\"9\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP><IMETHODRESPONSE NAME=\"GetClass\">"),
        std::string::npos)
        << text;
    // CIM_ERR_INVALID_CLASS is code 5. In the attribute < is escaped while > stays as it is,
    // matching the output of pugixml.
    EXPECT_NE(text.find("<ERROR CODE=\"5\" DESCRIPTION=\"no class &lt;X>\"></ERROR>"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("/>"), std::string::npos) << text;
}

TEST(CimXmlWriter, EscapesTextAndAttributesAsTheXmlLibraryDoes) {
    // Every ASCII character and a non-ASCII one, wide and UTF-8, through both writers.
    std::wstring wide;
    // Counting starts at 1 because a NUL would end the C strings handed to pugixml below. With the
    // two added characters the text has 129, and those two take two and three bytes in UTF-8.
    for (wchar_t c = 1; c < 128; ++c) wide += c;
    wide += L"\u00e9\u20ac";
    const std::string utf8 = zr::platform::WideToUtf8(wide);
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("A");
    node.append_attribute("X").set_value(utf8.c_str());
    node.text().set(utf8.c_str());
    std::ostringstream expected;
    // Raw format without a declaration leaves just the element A, so the buffers can be compared
    // byte for byte.
    doc.save(expected, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    // The wide and the UTF-8 overloads are separate ways into the writer and must give identical
    // bytes. The same text goes into an attribute and into element content, since the escaping of
    // the two differs.
    for (const bool from_wide : {true, false}) {
        XmlOut out;
        out.Open("A");
        if (from_wide) {
            out.Attr("X", std::wstring_view(wide));
            out.Text(std::wstring_view(wide));
        } else {
            out.Attr("X", std::string_view(utf8));
            out.Text(std::string_view(utf8));
        }
        out.Close();
        EXPECT_EQ(out.Buffer(), expected.str()) << (from_wide ? "wide" : "utf-8");
    }
}

TEST(CimXmlWriter, RewindsUntilTheTextIsHandedOn) {
    std::string delivered;
    XmlOut out;
    out.Open("A");
    // The mark is taken inside A and before B. Going back to it must drop the text of B and also
    // forget that B is open, otherwise the final CloseAll would add a </B> that the expected text
    // does not have.
    const XmlOut::Mark mark = out.Here();
    out.Open("B");
    EXPECT_TRUE(out.Rewind(mark));
    // From here on, text beyond the limit of 16 goes to the callback. The ten empty C elements
    // make 10 * 7 = 70 characters, so some of it is handed on before the loop ends.
    out.SpillTo(
        [&](std::string_view text) {
            delivered += text;
            return true;
        },
        16);
    for (int i = 0; i < 10; ++i) {
        out.Open("C");
        out.Close();
    }
    EXPECT_TRUE(out.Spilled());
    // The text after the mark has partly left the buffer and cannot be taken back. Rewind must
    // then refuse and change nothing: the delivered text below still has the ten C elements.
    EXPECT_FALSE(out.Rewind(mark));
    out.CloseAll();
    // Hands on what is still in the buffer after the closing tags, so that the end of the document
    // reaches the callback as well.
    out.Spill();
    std::string expected = "<A>";
    for (int i = 0; i < 10; ++i) expected += "<C></C>";
    EXPECT_EQ(delivered, expected + "</A>");
}

}  // namespace
}  // namespace zr::cimxml

namespace zr::cimxml {
namespace {

// `depth` references, each an instance name whose one key holds the next, around a string key.
std::string NestedReference(int depth, const std::string& innermost) {
    // Built from the inside out, so C0 is the innermost class and the highest number the
    // outermost: depth 2 gives C1, whose key K refers to C0, whose key K is the string. Depth 0
    // gives the bare KEYVALUE. The innermost text must already be escaped for XML. The result is
    // the content of a KEYBINDING, which the caller adds.
    std::string inner = "<KEYVALUE VALUETYPE=\"string\">" + innermost + "</KEYVALUE>";
    for (int i = 0; i < depth; ++i) {
        inner = "<VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"C" + std::to_string(i) +
                "\"><KEYBINDING NAME=\"K\">" + inner + "</KEYBINDING></INSTANCENAME></VALUE.REFERENCE>";
    }
    return inner;
}

// Both arguments are inserted without escaping, which lets the cases below put entity references,
// quotes and keys where a plain name belongs.
std::string GetInstanceOf(const std::string& class_name, const std::string& bindings) {
    return Call("GetInstance", "<IPARAMVALUE NAME=\"InstanceName\"><INSTANCENAME CLASSNAME=\"" + class_name +
                                   "\">" + bindings + "</INSTANCENAME></IPARAMVALUE>");
}

// Name, value and type are inserted raw as well. A std::string keeps an embedded NUL byte, which
// one of the cases relies on.
std::string Binding(const std::string& name, const std::string& value, const char* type = "string") {
    return "<KEYBINDING NAME=\"" + name + "\"><KEYVALUE VALUETYPE=\"" + type + "\">" + value +
           "</KEYVALUE></KEYBINDING>";
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(CimRequest, HostileRequestsAreRefusedWithTheirReason) {
    // An object on another host. A HOST inside a key is just part of the value, as the Owner key
    // with host vm shows further up, but as the target of the operation it must be refused.
    const std::string remote_object =
        "<VALUE.REFERENCE><INSTANCEPATH><NAMESPACEPATH><HOST>otherhost</HOST><LOCALNAMESPACEPATH>"
        "<NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"zrx\"/></LOCALNAMESPACEPATH></NAMESPACEPATH>"
        "<INSTANCENAME CLASSNAME=\"ZR_Processor\">" +
        Binding("DeviceID", "Proc 1") + "</INSTANCENAME></INSTANCEPATH></VALUE.REFERENCE>";
    // Depth and size are bounded separately. Seventeen levels is one past the bound of 16, and
    // 13,000 must end in the same refusal and not exhaust the stack. The escaping case has just 12
    // levels, but a quote takes 2 characters in the innermost path and twice as many in the next,
    // so 400 quotes reach 400 * 4096 = 1,638,400 characters after twelve.
    const struct {
        const char* label;
        // NUL is tried as a raw byte, as a decimal and a hexadecimal reference, and as
        // &#x100000000;, which is 2^32 and would become 0 if cut to 32 bits. The raw case gives
        // its length, 8, because a plain C string would stop at the NUL. The number
        // 99999999999999999999 is above the unsigned 64-bit maximum of 18446744073709551615.
        std::string body;
        ParseStatus status;
        // A part of the expected error text. Many cases share kNotValid, so the status alone would
        // not show that a request was refused for the intended cause.
        const char* reason;
    } cases[] = {
        {"13,000 nested references",
         GetInstanceOf("T", "<KEYBINDING NAME=\"K\">" + NestedReference(13000, "v") + "</KEYBINDING>"),
         ParseStatus::kNotValid, "nested deeper than 16 levels"},
        {"one level past the bound",
         GetInstanceOf("T", "<KEYBINDING NAME=\"K\">" + NestedReference(17, "v") + "</KEYBINDING>"),
         ParseStatus::kNotValid, "nested deeper than 16 levels"},
        {"escaping that doubles per level",
         GetInstanceOf(
             "T", "<KEYBINDING NAME=\"K\">" + NestedReference(12, Repeat("&quot;", 400)) + "</KEYBINDING>"),
         ParseStatus::kNotValid, "characters of path text"},
        {"NUL reference in a key", GetInstanceOf("ZR_Processor", Binding("DeviceID", "Proc 1&#0;junk")),
         ParseStatus::kNotWellFormed, "NUL"},
        {"hex NUL reference", GetInstanceOf("ZR_Processor", Binding("DeviceID", "Proc&#x0000;")),
         ParseStatus::kNotWellFormed, "NUL"},
        {"reference that wraps to NUL", GetInstanceOf("ZR_Processor", Binding("DeviceID", "&#x100000000;")),
         ParseStatus::kNotWellFormed, "beyond the last character"},
        {"NUL in a name", GetInstanceOf("ZR_Processor", Binding("Device&#0;ID", "Proc 1")),
         ParseStatus::kNotWellFormed, "NUL"},
        {"raw NUL byte", GetInstanceOf("ZR_Processor", Binding("DeviceID", std::string("Proc 1\0x", 8))),
         ParseStatus::kNotWellFormed, "NUL byte"},
        {"key name holding a key",
         GetInstanceOf("ZR_Processor", Binding("K=&quot;&quot;,DeviceID", "Proc 1")), ParseStatus::kNotValid,
         "is not a name"},
        {"key name holding a quote", GetInstanceOf("ZR_Processor", Binding("DeviceID&quot;", "Proc 1")),
         ParseStatus::kNotValid, "is not a name"},
        {"class name holding keys", GetInstanceOf("ZR_Processor.DeviceID=&quot;Proc 1&quot;", ""),
         ParseStatus::kNotValid, "is not a name"},
        {"numeric value holding a key",
         GetInstanceOf("ZR_Processor", Binding("N", "1,DeviceID=\"Proc 1\"", "numeric")),
         ParseStatus::kNotValid, "is not an integer"},
        {"numeric value out of range",
         GetInstanceOf("ZR_Processor", Binding("N", "99999999999999999999", "numeric")),
         ParseStatus::kNotValid, "is not an integer"},
        {"namespace name holding a class",
         GetInstanceOf("T",
                       "<KEYBINDING NAME=\"K\"><VALUE.REFERENCE><LOCALINSTANCEPATH><LOCALNAMESPACEPATH>"
                       "<NAMESPACE NAME=\"zrx:ZR_Processor.DeviceID\"/></LOCALNAMESPACEPATH>"
                       "<INSTANCENAME CLASSNAME=\"C\"/></LOCALINSTANCEPATH></VALUE.REFERENCE></KEYBINDING>"),
         ParseStatus::kNotValid, "is not a name"},
        {"host holding a namespace",
         GetInstanceOf("T",
                       "<KEYBINDING NAME=\"K\"><VALUE.REFERENCE><INSTANCEPATH><NAMESPACEPATH>"
                       "<HOST>h\\root</HOST><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/>"
                       "</LOCALNAMESPACEPATH></NAMESPACEPATH><INSTANCENAME CLASSNAME=\"C\"/>"
                       "</INSTANCEPATH></VALUE.REFERENCE></KEYBINDING>"),
         ParseStatus::kNotValid, "is not a host name"},
        {"object of another host",
         Call("Associators", "<IPARAMVALUE NAME=\"ObjectName\">" + remote_object + "</IPARAMVALUE>"),
         ParseStatus::kNotValid, "ObjectName names the host otherhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CimRequest request;
        std::string error;
        EXPECT_EQ(ParseCimRequest(c.body, &request, &error), c.status) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(CimRequest, NestedReferencesRoundTripUpToTheBound) {
    const std::string innermost = "a \"quoted\" \\ value";
    CimRequest request;
    std::string error;
    // Exactly kMaxReferenceDepth levels must be accepted. The quotes are sent as &quot; and come
    // out as the plain characters of innermost.
    ASSERT_EQ(ParseCimRequest(GetInstanceOf("T", "<KEYBINDING NAME=\"K\">" +
                                                     NestedReference(kMaxReferenceDepth,
                                                                     "a &quot;quoted&quot; \\ value") +
                                                     "</KEYBINDING>"),
                              &request, &error),
              ParseStatus::kOk)
        << error;
    const CimParam* name = request.Find(L"InstanceName");
    ASSERT_NE(name, nullptr);
    zr::host::ObjectPath level = name->path;
    ASSERT_EQ(level.keys.size(), 1u);
    EXPECT_EQ(level.keys[0].apparent_type, CIM_REFERENCE);
    // Unwraps one reference per pass. The outermost class has the highest number, so the index
    // runs down to 0, and it is a signed int because an unsigned one would wrap instead of ending
    // the loop.
    for (int i = static_cast<int>(kMaxReferenceDepth) - 1; i >= 0; --i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(level.keys.size(), 1u);
        zr::host::ObjectPath inner;
        std::wstring why;
        // The key text is a path with one layer of quoting already removed, so it parses as it is.
        // It goes into a separate object because the text being parsed belongs to level.
        ASSERT_TRUE(zr::host::ParseObjectPath(level.keys[0].text, &inner, &why))
            << zr::platform::WideToUtf8(why);
        EXPECT_EQ(inner.class_name, L"C" + std::to_wstring(i));
        level = inner;
    }
    ASSERT_EQ(level.keys.size(), 1u);
    // After the loop level is the path of C0, whose key is the plain string. The text must equal
    // the original, which shows that the layers of escaping were undone exactly, with no backslash
    // or quote gained or lost.
    EXPECT_EQ(level.keys[0].text, zr::platform::Utf8ToWide(innermost));
}

TEST(CimRequest, NumericKeysAreReadAsThePathGrammarReadsThem) {
    CimRequest request;
    std::string error;
    ASSERT_EQ(
        ParseCimRequest(GetInstanceOf("T", Binding("A", "0x10", "numeric") + Binding("B", "+5", "numeric") +
                                               Binding("C", "-4294967296", "numeric")),
                        &request, &error),
        ParseStatus::kOk)
        << error;
    const CimParam* name = request.Find(L"InstanceName");
    ASSERT_NE(name, nullptr);
    // The values are normalised and not copied: 0x10 becomes 16 and +5 loses its sign. The last
    // one is -2^32, which needs more than 32 bits and must keep its full value.
    EXPECT_EQ(zr::host::FormatRelativePath(name->path.class_name, name->path.keys),
              L"T.A=16,B=5,C=-4294967296");
}

}  // namespace
}  // namespace zr::cimxml
