/*
 * Checks how WMI object paths are put together: escaping of key values, the computer name they
 * use, full paths made from relative ones, and the paths that records carry. The first two tests
 * call the functions directly; the others use a fixture that starts the host on a temporary root.
 * Names come from a fake source set by an override, so the expected paths do not depend on the
 * machine running the tests. The fixture tests compile the schema first, except where they check
 * paths made without its classes. Outputs are often preset to stale to show that a failure clears
 * them.
 */
#include "wmi/system_object_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "host/services/wmi_host.h"
#include "platform/system_info.h"
#include "tests/support/temp_root.h"
#include "wmi/record_paths.h"

namespace zr::wmi {
namespace {

// The computer's name in each format, or the error of that format.
class FakeNames : public zr::platform::ComputerNameSource {
  public:
    // A format left out of the map fails with the error below, which is the same for each missing
    // format.
    std::map<COMPUTER_NAME_FORMAT, std::wstring> names;
    DWORD error = ERROR_NOT_SUPPORTED;
    // On a miss the name is left untouched, so clearing the result is up to the function under
    // test.
    bool Get(COMPUTER_NAME_FORMAT format, std::wstring* name, DWORD* out_error) override {
        auto it = names.find(format);
        if (it == names.end()) {
            *out_error = error;
            return false;
        }
        *name = it->second;
        return true;
    }
};

TEST(GetLocalComputerName, TakesTheFirstFormatThatAnswers) {
    struct Case {
        const char* name;
        std::map<COMPUTER_NAME_FORMAT, std::wstring> names;
        DWORD result;
        std::wstring expected;
    };
    // Compared in full at the end, so a name cut off at a buffer's size would fail its case.
    const std::wstring long_name(5000, L'h');
    const Case cases[] = {
        {"a DNS domain member gives its full name",
         {{ComputerNameDnsFullyQualified, L"host.example.com"},
          {ComputerNameDnsHostname, L"host"},
          {ComputerNameNetBIOS, L"HOST"}},
         0,
         L"host.example.com"},
        {"no DNS full name: the host name",
         {{ComputerNameDnsHostname, L"host"}, {ComputerNameNetBIOS, L"HOST"}},
         0,
         L"host"},
        {"no DNS name at all: the NetBIOS name", {{ComputerNameNetBIOS, L"HOST"}}, 0, L"HOST"},
        {"a name longer than the first buffer is fetched again",
         {{ComputerNameDnsFullyQualified, long_name}},
         0,
         long_name},
        {"no name: the last error", {}, ERROR_NOT_SUPPORTED, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNames names;
        names.names = c.names;
        // Declared after names and so destroyed before it in each round; the override does not
        // outlive the source it points to.
        zr::platform::ScopedComputerNameOverride override(&names);
        // The case without names expects an empty string, so returning the error while leaving the
        // output alone would fail.
        std::wstring name = L"stale";
        EXPECT_EQ(GetLocalComputerName(&name), c.result);
        EXPECT_EQ(name, c.expected);
    }
}

TEST(EscapePathValue, EscapesQuotesAndBackslashesOnly) {
    const std::wstring long_plain(300, L'x');
    const struct {
        std::wstring value;
        std::wstring escaped;
    } cases[] = {
        {L"Slot: 1 \"a\\b\"", L"Slot: 1 \\\"a\\\\b\\\""},
        {L"", L""},
        {L"a\"", L"a\\\""},  // short values are looked through differently from long ones
        {L"\\", L"\\\\"},
        {L"abcdefgh", L"abcdefgh"},
        // Values are looked through several characters at a time, the last ones overlapping those
        // before: an escape only in the last character, at lengths on both sides of those steps.
        {L"abc\"", L"abc\\\""},
        {L"abcdefg\\", L"abcdefg\\\\"},
        {L"abcdefgh\"", L"abcdefgh\\\""},
        {L"abcdefghijklmno\"", L"abcdefghijklmno\\\""},
        {L"abcdefghijklmnopq\\", L"abcdefghijklmnopq\\\\"},
        {long_plain, long_plain},
        {long_plain + L"\"" + long_plain, long_plain + L"\\\"" + long_plain},
    };
    for (const auto& c : cases) {
        // Cut to 20 characters so that the values of 300 and more do not flood the trace; the two
        // long cases therefore show the same text.
        SCOPED_TRACE(testing::PrintToString(c.value.substr(0, 20)));
        EXPECT_EQ(EscapePathValue(c.value), c.escaped);
    }
}

// The WMI side: root\ZRX with the schema's computer-system class and its one chassis instance.
class SystemObjectPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two different names show which format fills which part of a path: the full DNS name goes
        // into the Name key, the NetBIOS name into the server part.
        names_.names = {{ComputerNameDnsFullyQualified, L"node7.lab.example"},
                        {ComputerNameNetBIOS, L"NODE7"}};
        zr::host::HostOptions options;
        options.root = root_.Path();
        options.first_use_setup = false;
        std::string error;
        ASSERT_TRUE(zr::host::StartHost(options, &error)) << error;
        // Set after the assertion, which leaves SetUp on failure, so TearDown does not stop a host
        // that did not start.
        started_ = true;
    }
    void TearDown() override {
        if (started_) zr::host::StopHost();
    }
    // A fatal assertion returns from this helper but not from the test that called it, so callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE to end there too.
    void CompileSchema() {
        std::string error;
        ASSERT_EQ(zr::host::CompileMofFile(Source() + "/schema/zrx.mof", &error), 0) << error;
    }
    // The source tree (this file lies two folders below it).
    static std::string Source() {
        // The first parent_path drops the file name, the next two drop wmi and tests. Moving this
        // file to another depth would break the lookup of the schema.
        return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
    }
    zr::test::TempRoot root_;
    FakeNames names_;
    // Must stay below names_, whose address it takes: members are destroyed in reverse order, so
    // the override goes first. TearDown has run by then and the host is stopped.
    zr::platform::ScopedComputerNameOverride override_{&names_};
    bool started_ = false;
};

TEST_F(SystemObjectPaths, TheComputerSystemPathIsTheClassPathWithBothKeys) {
    ASSERT_NO_FATAL_FAILURE(CompileSchema());
    std::wstring path;
    EXPECT_EQ(GetComputerSystemPath(&path), 0);
    EXPECT_EQ(path,
              L"\\\\NODE7\\root\\ZRX:ZR_WinComputerSystem.CreationClassName=\"ZR_WinComputerSystem\","
              L"Name=\"node7.lab.example\"");
    EXPECT_STREQ(kComputerSystemClass, L"ZR_WinComputerSystem");
}

TEST_F(SystemObjectPaths, TheChassisPathIsTheInstancePathAsWmiGivesIt) {
    ASSERT_NO_FATAL_FAILURE(CompileSchema());
    std::wstring path;
    // The test creates no instance itself; the tag Chassis 0 comes from the compiled schema.
    EXPECT_EQ(GetChassisPath(&path), 0);
    EXPECT_EQ(path,
              L"\\\\NODE7\\root\\ZRX:ZR_ComputerSystemChassis.CreationClassName=\"ZR_ComputerSystemChassis\","
              L"Tag=\"Chassis 0\"");
}

TEST_F(SystemObjectPaths, AFullPathNamesTheServerAndKeepsTheRelativePathAsItIs) {
    ASSERT_NO_FATAL_FAILURE(CompileSchema());
    // The Tag value already holds an escaped quote. Escaping it a second time would change the
    // key, so the whole text must come through unchanged.
    const std::wstring relative = L"ZR_ProcessorChip.CreationClassName=\"ZR_ProcessorChip\",Tag=\"a\\\"b\"";
    EXPECT_EQ(MakeFullObjectPath(L"root\\ZRX", relative), L"\\\\NODE7\\root\\ZRX:" + relative);
}

TEST_F(SystemObjectPaths, APathOfPiecesEscapesOnlyTheKeyValues) {
    ASSERT_NO_FATAL_FAILURE(CompileSchema());
    // The lone backslash in the first PathPiece stays single, while the key value a"b\c becomes
    // a\"b\\c. Nothing is put between pieces, so the quotes and the comma are part of the plain
    // ones.
    EXPECT_EQ(
        MakeFullObjectPath(L"root\\ZRX", {PathPiece(L"X.A=\"\\"), EscapedPiece(L"a\"b\\c"),
                                          PathPiece(L"\",B=\""), EscapedPiece(L"plain"), PathPiece(L"\"")}),
        L"\\\\NODE7\\root\\ZRX:X.A=\"\\a\\\"b\\\\c\",B=\"plain\"");
}

TEST_F(SystemObjectPaths, WithoutTheClassesThePathsAreEmptyAndTheServerPartToo) {
    std::wstring path = L"stale";
    EXPECT_EQ(GetComputerSystemPath(&path), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(path, L"");
    path = L"stale";
    EXPECT_EQ(GetChassisPath(&path), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(path, L"");
    // The result starts with three backslashes: two that open a full path and one that follows the
    // empty server name.
    EXPECT_EQ(MakeFullObjectPath(L"root\\ZRX", L"X.K=\"1\""), L"\\\\\\root\\ZRX:X.K=\"1\"");
}

// Every path asks anew: the same query on the same thread sees the class once it is defined.
TEST_F(SystemObjectPaths, EachFullPathSeesTheRepositoryAsItStands) {
    // Asked before the schema exists, so an empty server name remembered from this call would show
    // up as a wrong path below.
    EXPECT_EQ(MakeFullObjectPath(L"root\\ZRX", L"X.K=\"1\""), L"\\\\\\root\\ZRX:X.K=\"1\"");
    ASSERT_NO_FATAL_FAILURE(CompileSchema());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(MakeFullObjectPath(L"root\\ZRX", L"X.K=\"1\""), L"\\\\NODE7\\root\\ZRX:X.K=\"1\"");
}

TEST_F(SystemObjectPaths, TwoChassisInstancesGiveNoChassisPath) {
    ASSERT_NO_FATAL_FAILURE(CompileSchema());
    // C++ and MOF each take off one level of backslashes: the file holds \\\\.\\root\\ZRX between
    // the quotes, which MOF reads as \\.\root\ZRX.
    const std::string mof = root_.WriteFile("second.mof",
                                            "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\n"
                                            "instance of ZR_ComputerSystemChassis { CreationClassName = "
                                            "\"ZR_ComputerSystemChassis\"; Tag = \"Chassis 1\"; };\n");
    std::string error;
    ASSERT_EQ(zr::host::CompileMofFile(mof, &error), 0) << error;
    std::wstring path = L"stale";
    // Chassis 0 from the schema and Chassis 1 from the second file leave no single instance to
    // name, and the call must fail instead of picking one.
    EXPECT_EQ(GetChassisPath(&path), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(path, L"");
}

TEST_F(SystemObjectPaths, WithoutAComputerNameThereIsNoComputerSystemPath) {
    ASSERT_NO_FATAL_FAILURE(CompileSchema());
    FakeNames none;
    // Lies over the fixture's override for this test and is destroyed before both none and the
    // fixture's own.
    zr::platform::ScopedComputerNameOverride no_names(&none);
    std::wstring path = L"stale";
    EXPECT_EQ(GetComputerSystemPath(&path), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(path, L"");
}

TEST_F(SystemObjectPaths, AQuoteOrBackslashInTheComputerNameIsEscapedInTheComputerSystemPath) {
    ASSERT_NO_FATAL_FAILURE(CompileSchema());
    // Changed after the host has started, so the path must use the name as it stands at the call.
    // The NetBIOS entry is kept, which is why the server part is still NODE7.
    names_.names[ComputerNameDnsFullyQualified] = L"ho\"st\\x.lab";
    std::wstring path;
    EXPECT_EQ(GetComputerSystemPath(&path), 0);
    EXPECT_EQ(path,
              L"\\\\NODE7\\root\\ZRX:ZR_WinComputerSystem.CreationClassName=\"ZR_WinComputerSystem\","
              L"Name=\"ho\\\"st\\\\x.lab\"");
}

// The paths every record carries: key values and the computer name escaped, whatever their
// length (short values, long ones, names longer than the buffers the name and the path start in),
// and no path at all without a computer name. The server part is the NetBIOS name.
TEST_F(SystemObjectPaths, RecordPathsEscapeTheirKeyValuesAndNeedTheComputerName) {
    ASSERT_NO_FATAL_FAILURE(CompileSchema());
    // 5001 characters with the backslash at index 3000; the escaped form has 5002.
    const std::wstring long_name = std::wstring(3000, L'n') + L"\\" + std::wstring(2000, L'm');
    const std::wstring long_escaped = std::wstring(3000, L'n') + L"\\\\" + std::wstring(2000, L'm');
    const std::wstring prefix = L"\\\\NODE7\\root\\ZRX:";
    const struct {
        const char* name;
        std::map<COMPUTER_NAME_FORMAT, std::wstring> names;
        std::wstring device_id;
        std::wstring system_name;  // escaped; empty: no computer name, so no path
    } cases[] = {
        {"plain values",
         {{ComputerNameDnsFullyQualified, L"node7.lab.example"}, {ComputerNameNetBIOS, L"NODE7"}},
         L"Proc 1, Core 2, L1-Cache",
         L"node7.lab.example"},
        {"short values with escapes",
         {{ComputerNameDnsHostname, L"n\"7"}, {ComputerNameNetBIOS, L"NODE7"}},
         L"a\\b",
         L"n\\\"7"},
        {"long values with escapes",
         {{ComputerNameDnsFullyQualified, long_name}, {ComputerNameNetBIOS, L"NODE7"}},
         L"Proc \"1\", Core 2, L1-Cache",
         long_escaped},
        {"no computer name", {}, L"Proc 1", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing the map is enough to change the names, as override_ was given the address of
        // names_.
        names_.names = c.names;
        // The expected id leans on EscapePathValue, which has its own test with results written
        // out; the system names are spelled out escaped in the table.
        const std::wstring escaped_id = EscapePathValue(c.device_id);
        const std::wstring device =
            c.system_name.empty()
                ? L""
                : prefix + L"ZR_Processor.CreationClassName=\"ZR_Processor\",DeviceID=\"" + escaped_id +
                      L"\",SystemCreationClassName=\"ZR_WinComputerSystem\",SystemName=\"" + c.system_name +
                      L"\"";
        // This path has no SystemName key, yet it too is expected to be empty when the computer
        // has no name.
        const std::wstring instance =
            c.system_name.empty() ? L"" : prefix + L"ZR_HardwareThread.InstanceID=\"" + escaped_id + L"\"";
        EXPECT_EQ(SystemDevicePath(L"ZR_Processor", c.device_id), device);
        EXPECT_EQ(InstancePath(L"ZR_HardwareThread", c.device_id), instance);
        // In the caller's storage, whatever it held before.
        PathText path;
        path.Assign(L"stale");
        SystemDevicePath(L"ZR_Processor", c.device_id, &path);
        EXPECT_EQ(path.view(), device);
        // The view ends before the terminator, so the character just past it must be the null that
        // users of c_str rely on.
        EXPECT_EQ(path.c_str()[path.view().size()], L'\0');
        // The device path is still in the storage here; the new path must replace it and not be
        // added to it.
        InstancePath(L"ZR_HardwareThread", c.device_id, &path);
        EXPECT_EQ(path.view(), instance);
    }
}

}  // namespace
}  // namespace zr::wmi
