// The built-in MSSmBios_RawSMBiosTables source: raw tables and dump-bin files, and the instance a
// query of root\wmi returns.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host/services/smbios_source.h"
#include "host/services/wmi_host.h"
#include "tests/host/services_fixture.h"

namespace zr::host::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A dump-bin file: an entry point at 0 stating the table's address and length, then the bytes.
Bytes DumpBin(bool v3, std::uint64_t address, std::uint32_t length, const Bytes& table) {
    // The header fills exactly 0x20 bytes and the table follows it, so an address of 0x20 points
    // at the table. The checksum bytes stay 0, and the parser is expected to accept that.
    Bytes file(0x20, 0);
    if (v3) {
        std::copy_n("_SM3_", 5, file.begin());
        file[7] = 3, file[8] = 2, file[9] = 1;
        // Little-endian, lowest byte first: 4000 is 0xFA0 and is stored as A0 0F 00 00.
        for (int i = 0; i < 4; ++i) file[0x0C + i] = static_cast<std::uint8_t>(length >> (8 * i));
        for (int i = 0; i < 8; ++i) file[0x10 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    } else {
        std::copy_n("_SM_", 4, file.begin());
        file[6] = 2, file[7] = 7, file[10] = 0;
        // The 2.x entry point has room for a 16-bit length and a 32-bit address only, and higher
        // bits are dropped here. An address beyond 32 bits therefore needs the 3.x form.
        for (int i = 0; i < 2; ++i) file[0x16 + i] = static_cast<std::uint8_t>(length >> (8 * i));
        for (int i = 0; i < 4; ++i) file[0x18 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    }
    file.insert(file.end(), table.begin(), table.end());
    return file;
}

TEST(SmbiosFileTest, RawTablesAndDumpBinFiles) {
    // Two structures in 13 bytes. Type 4 has length 5, its five bytes followed by two zeros for an
    // empty string set; type 127, the end of the table, has length 4 and two zeros more.
    const Bytes table = {4, 5, 0, 0, 1, 0, 0, 127, 4, 0, 0, 0, 0};
    struct Case {
        const char* what;
        Bytes file;
        Bytes table;
        // -1 stands for a version that the file does not state, as with a raw table.
        int major;
        int minor;
    };
    // A stated length is a limit, not a promise: 4000 yields the 13 bytes present, 4 yields the
    // first four. An address outside the file is no error but gives an empty table. 0x100000020
    // cut to 32 bits would be 0x20 and find the table, so the empty result shows that the full
    // address is used.
    const Case cases[] = {
        {"raw", table, table, -1, -1},
        {"2.x dump-bin", DumpBin(false, 0x20, 13, table), table, 2, 7},
        {"3.x dump-bin", DumpBin(true, 0x20, 13, table), table, 3, 2},
        {"length past the end is clipped", DumpBin(true, 0x20, 4000, table), table, 3, 2},
        {"shorter length", DumpBin(false, 0x20, 4, table), Bytes(table.begin(), table.begin() + 4), 2, 7},
        {"address past the end", DumpBin(false, 0x1000, 13, table), Bytes{}, 2, 7},
        {"address beyond 32 bits", DumpBin(true, 0x100000020ull, 13, table), Bytes{}, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmbiosTableImage image;
        std::string error;
        ASSERT_TRUE(ParseSmbiosFile(c.file, &image, &error)) << error;
        EXPECT_EQ(image.table, c.table);
        EXPECT_EQ(image.major_version ? *image.major_version : -1, c.major);
        EXPECT_EQ(image.minor_version ? *image.minor_version : -1, c.minor);
    }
    SmbiosTableImage image;
    std::string error;
    // Six bytes that begin like an entry point but are too short for one are refused, not taken
    // for a raw table.
    EXPECT_FALSE(ParseSmbiosFile(Bytes{'_', 'S', 'M', '_', 0, 0}, &image, &error));
    EXPECT_FALSE(error.empty());
}

TEST(SmbiosFileTest, TheCheckTellsATableFromBytesThatHoldNone) {
    const struct {
        const char* what;
        Bytes table;
        const char* problem;  // empty: a table
    } cases[] = {
        {"one structure", {4, 5, 0, 0, 1, 0, 0}, ""},
        {"end of table alone", {127, 4, 0, 0, 0, 0}, ""},
        {"damaged after the first", {4, 4, 0, 0, 0, 0, 9, 2}, ""},
        {"empty", {}, "holds no structure table"},
        {"shorter than a header", {4, 5}, "shorter than one structure header"},
        {"zeros", Bytes(64, 0), "length byte is 0"},
        {"length past the end", {4, 200, 0, 0, 0, 0}, "runs past the end"},
        {"strings never end", {4, 4, 0, 0, 'a', 'b', 0, 'c'}, "runs past the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string problem;
        EXPECT_EQ(CheckSmbiosTable(c.table, &problem), *c.problem == '\0');
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator reads the raw characters without skipping whitespace, which matters for
    // binary data. A file that cannot be opened gives an empty result.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tool reads and checks the file before it starts the host; any other caller is refused by
// StartHost itself.
TEST(SmbiosFileTest, StartHostRefusesAFileThatCannotBeRead) {
    zr::test::TempRoot root;
    HostOptions options;
    options.root = root.Path();
    // The folder surely exists, so the refusal must come from its being a folder and not from a
    // missing path.
    options.smbios_file = root.Path();  // a folder
    options.first_use_setup = false;
    std::string error;
    EXPECT_FALSE(StartHost(options, &error));
    EXPECT_EQ(error, root.Path() + ": is a directory");
}

TEST(SmbiosFileTest, DumpBinOfARealMachineHoldsItsRawTable) {
    const std::string raw = zr::test::SharedDataPath("smbios/lenovo-laptop-2.7.raw");
    const std::string dumpbin = zr::test::SharedDataPath("smbios/lenovo-laptop-2.7.dumpbin");
    if (raw.empty() || dumpbin.empty()) GTEST_SKIP() << "shared SMBIOS data absent";
    std::optional<SmbiosTableImage> image;
    std::string error;
    ASSERT_TRUE(LoadSmbiosTable(dumpbin, &image, &error)) << error;
    // Checked apart from the return value, because the image is optional and is dereferenced next.
    ASSERT_TRUE(image);
    EXPECT_EQ(image->table, ReadFile(raw));
    // An optional without a value compares unequal to 2, so a missing version fails here too.
    EXPECT_EQ(image->major_version, 2);
    EXPECT_EQ(image->minor_version, 7);
    EXPECT_FALSE(LoadSmbiosTable("/nonexistent/table.raw", &image, &error));
    EXPECT_FALSE(error.empty());
}

// Declares the raw table class in root\wmi and leaves the table file to each test. The MOF names
// WMIProv as the provider, and the tests rely on the built-in source answering for the class all
// the same.
class SmbiosSourceTest : public ServicesFixture {
  protected:
    void SetUp() override {
        Compile(R"(#pragma namespace("\\\\.\\root\\wmi")
[Dynamic, Provider("WMIProv")] class MSSmBios_RawSMBiosTables {
    [Key] string InstanceName; boolean Active; uint32 Size; uint8 SMBiosData[];
    uint8 SmbiosMajorVersion; uint8 SmbiosMinorVersion; uint32 DmiRevision;
};)");
    }
    // The file setting lives outside the fixture, so it is reset here; otherwise later tests would
    // inherit a path into a temporary folder that belongs to this one.
    void TearDown() override { SetSmbiosFile(""); }
};

TEST_F(SmbiosSourceTest, QueryReturnsTheConfiguredTable) {
    // 14 bytes that start with one whole structure. The rest only has to come back byte for byte.
    const Bytes table = {4, 5, 0, 0, 1, 0, 0, 200, 127, 4, 0, 0, 0, 0};
    const Bytes file = DumpBin(false, 0x20, static_cast<std::uint32_t>(table.size()), table);
    SetSmbiosFile(root_.WriteFile("table.bin", std::string(file.begin(), file.end())));
    zr::com::ComPtr<IWbemServices> services = Connect(L"root\\wmi");
    ObjectList objects;
    ASSERT_EQ(RunQuery(services.Get(), L"SELECT Size,SMBiosData FROM MSSmBios_RawSMBiosTables", &objects),
              zr::com::WbemHr(WBEM_S_NO_ERROR))
        << LastErrorMessage();
    ASSERT_EQ(objects.size(), 1u);
    zr::com::Variant size, data;
    ASSERT_EQ(objects[0]->Get(L"Size", 0, size.Ptr(), nullptr, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // WMI hands a uint32 over as VT_I4, hence lVal.
    EXPECT_EQ(size->lVal, static_cast<LONG>(table.size()));
    ASSERT_EQ(objects[0]->Get(L"SMBiosData", 0, data.Ptr(), nullptr, nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Fatal, as parray is meaningful only for an array VARIANT.
    ASSERT_EQ(data->vt, VT_ARRAY | VT_UI1);
    Bytes got;
    for (LONG i = 0; i < static_cast<LONG>(table.size()); ++i) {
        BYTE b = 0;
        ASSERT_EQ(SafeArrayGetElement(data->parray, &i, &b), S_OK);
        got.push_back(b);
    }
    EXPECT_EQ(got, table);
    // The full instance, by the path it gives.
    ASSERT_EQ(RunQuery(services.Get(), L"SELECT * FROM MSSmBios_RawSMBiosTables", &objects),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(objects.size(), 1u);
    // A round trip: the __PATH the provider's instance reports must lead GetObject back to that
    // instance.
    zr::com::Bstr path(StringProperty(objects[0].Get(), L"__PATH"));
    zr::com::ComPtr<IWbemClassObject> again;
    ASSERT_EQ(services->GetObject(path.Get(), 0, nullptr, again.Put(), nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    zr::com::Variant active, major;
    ASSERT_EQ(again->Get(L"Active", 0, active.Ptr(), nullptr, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(active->boolVal, VARIANT_TRUE);
    ASSERT_EQ(again->Get(L"SmbiosMajorVersion", 0, major.Ptr(), nullptr, nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    // The 2 comes from the major version DumpBin writes into a 2.x entry point; a uint8 arrives in
    // bVal.
    EXPECT_EQ(major->bVal, 2);
}

TEST_F(SmbiosSourceTest, NoTableNoInstance) {
    // An entry point alone, 32 bytes long, whose address 0x4000 lies past the end. It parses to an
    // empty table, so the query has to succeed with no instance and not fail.
    const Bytes file = DumpBin(true, 0x4000, 100, {});
    SetSmbiosFile(root_.WriteFile("empty.bin", std::string(file.begin(), file.end())));
    ObjectList objects;
    ASSERT_EQ(RunQuery(Connect(L"root\\wmi").Get(), L"SELECT * FROM MSSmBios_RawSMBiosTables", &objects),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_TRUE(objects.empty());
}

}  // namespace
}  // namespace zr::host::test
