// One suite over every served class: each enumerated instance comes back by the path formed from
// its keys, a SetMask of 0 leaves only the keys, and letter case matters in key values only.
#include <gtest/gtest.h>

#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "classes/class_catalog.h"
#include "platform/system_info.h"
#include "tests/classes/fixture_inventory.h"
#include "tests/provider/provider_harness.h"

namespace zr::classes {
namespace {

using zr::provider::ClassTraits;
using zr::test::AsFake;
using zr::test::ProviderHarness;

// Runs the traits of each served class through a provider harness over the fixture inventory, one
// test parameter per row of Cases(). An enumeration gives the reference instances; PathOf rebuilds
// a path from their key values, and a get by that path has to return the same properties. The
// computer name is overridden during each test, so key values do not depend on the machine.
// MaskedCases() narrows the same rows to the classes with a SetMask, for the test that clears the
// masks in the inventory before it enumerates.
class FixedComputerName final : public zr::platform::ComputerNameSource {
  public:
    // Gives the same name for whatever format is asked, and leaves the error output unwritten
    // because it reports success.
    bool Get(COMPUTER_NAME_FORMAT, std::wstring* name, DWORD*) override {
        *name = L"host.example";
        return true;
    }
};

// What one class is expected to serve from the fixture; the parameter type of both suites.
struct ClassCase {
    const ClassTraits* traits;
    std::vector<std::wstring> keys;  // the key properties of the class
    std::size_t instances;           // with the fixture
    // What a SetMask of 0 leaves: the keys, except where the class puts a key by its bit.
    std::vector<std::wstring> always = {};
};

// The counts follow from FillFixture and have to change with it: 2 processors of 2 cores with 2
// threads give 4 cores and 8 threads, and 4 level 1 caches plus 2 level 3 caches give 6. An
// association has one instance per pair, so the core and thread components repeat 4 and 8.
std::vector<ClassCase> Cases() {
    const std::vector<std::wstring> system_keys = {L"CreationClassName", L"DeviceID",
                                                   L"SystemCreationClassName", L"SystemName"};
    return {
        {&CZRProcessorChipProv, {L"CreationClassName", L"Tag"}, 2, {L"CreationClassName"}},
        {&CZRProcessorProv, system_keys, 2},
        {&CZRProcessorCoreProv, {L"InstanceID"}, 4},
        {&CZRHardwareThreadProv, {L"InstanceID"}, 8},
        {&CZRProcessorCacheMemoryProv, system_keys, 6},
        {&CZRProcessorCapabilitiesProv, {L"InstanceID"}, 1},
        {&CZRProcessorLocationProv, {L"Name", L"PhysicalPosition"}, 2},
        {&CZRProcessorCollectionProv, {L"InstanceID"}, 1},
        {&CZRSystemProcessorProv, {L"GroupComponent", L"PartComponent"}, 2},
        {&CZRSystemPhysicalProcessorProv, {L"GroupComponent", L"PartComponent"}, 2},
        {&CZRRealizesProcessorProv, {L"Antecedent", L"Dependent"}, 2},
        {&CZRProcessorCoreComponentProv, {L"GroupComponent", L"PartComponent"}, 4},
        {&CZRHWThreadComponentProv, {L"GroupComponent", L"PartComponent"}, 8},
        {&CZRAssociatedProcessorCacheMemoryProv, {L"Antecedent", L"Dependent"}, 6},
        {&CZRProcessorElementCapabilitiesProv, {L"Capabilities", L"ManagedElement"}, 2},
        {&CZRProcessorElementLocationProv, {L"PhysicalLocation", L"Element"}, 2},
        {&CZRPhysicalMemberOfProcessorCollectionProv, {L"Collection", L"Member"}, 2},
        {&CZRProcessorGroupHostedCollectionProv, {L"Antecedent", L"Dependent"}, 1},
    };
}

// Puts a backslash before each backslash and quote, as a quoted key value in an object path needs.
// Association keys depend on it, because their values are paths themselves: Tag="Chip 1" inside
// such a value is written Tag=\"Chip 1\".
std::wstring Escape(const std::wstring& value) {
    std::wstring out;
    for (wchar_t c : value) {
        if (c == L'\\' || c == L'"') out += L'\\';
        out += c;
    }
    return out;
}

// Works for string properties only, since it cuts five characters without looking at them. A
// property that was not put gives an empty string, and the path built from it then carries an
// empty key value.
std::wstring StringValue(const zr::test::FakeInstance& instance, const std::wstring& property) {
    const auto found = instance.Values().find(property);
    if (found == instance.Values().end()) return {};
    return found->second.substr(5);  // after "BSTR:"
}

// The path of an instance from its keys; `change` lets a case alter names and values.
std::wstring PathOf(const std::wstring& class_name, const std::vector<std::wstring>& keys,
                    const zr::test::FakeInstance& instance, std::wstring (*name_form)(std::wstring) = nullptr,
                    std::wstring (*value_form)(std::wstring) = nullptr) {
    std::wstring path = class_name + L".";
    // Keys are written in the order of the case row, for example
    // ZR_ProcessorChip.CreationClassName="ZR_ProcessorChip",Tag="Chip 1".
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::wstring name = keys[k];
        // The lookup uses the key name as the row spells it; name_form changes only what is
        // written into the path.
        std::wstring value = StringValue(instance, keys[k]);
        if (name_form != nullptr) name = name_form(name);
        if (value_form != nullptr) value = value_form(value);
        path += (k == 0 ? L"" : L",") + name + L"=\"" + Escape(value) + L"\"";
    }
    return path;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}
std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}
// Turns each letter to its other case, so a value with letters differs from the original whatever
// case it had. A PhysicalPosition of "1" stays as it is, but the Name beside it changes, so that
// path still misses.
std::wstring SwapCase(std::wstring text) {
    for (wchar_t& c : text) {
        c = std::iswupper(c) ? static_cast<wchar_t>(std::towlower(c))
                             : static_cast<wchar_t>(std::towupper(c));
    }
    return text;
}

class EveryClass : public ::testing::TestWithParam<ClassCase> {
  protected:
    // Each test gets a fresh harness and fills it here, so a test may alter the records without
    // affecting the next one.
    void SetUp() override { zr::test::FillFixture(&h_.inventory, &h_.collections); }

    FixedComputerName name_;
    // The override points at name_, so it is declared after it: members are destroyed in reverse
    // order, and the override is gone before the name it refers to.
    zr::platform::ScopedComputerNameOverride name_override_{&name_};
    ProviderHarness h_{*GetParam().traits};
};

TEST_P(EveryClass, EachEnumeratedInstanceComesBackByItsPath) {
    const ClassCase& c = GetParam();
    HRESULT status = E_FAIL;
    auto enumerated = h_.Enumerate(&status);
    ASSERT_EQ(status, S_OK);
    ASSERT_EQ(enumerated->indicated.size(), 1u);
    ASSERT_EQ(enumerated->indicated[0].size(), c.instances);
    std::set<std::wstring> paths;
    for (const auto& object : enumerated->indicated[0]) {
        const auto& instance = *AsFake(object.Get());
        const std::wstring path = PathOf(c.traits->class_name, c.keys, instance);
        SCOPED_TRACE(path);
        EXPECT_TRUE(paths.insert(path).second) << "two instances share one path";
        auto got = h_.Get(path, &status);
        ASSERT_EQ(status, S_OK);
        ASSERT_EQ(got->indicated.size(), 1u);
        IWbemClassObject* back = got->indicated[0][0].Get();
        EXPECT_EQ(AsFake(back)->Values(), instance.Values());
        // Checked in both directions: a class with reuse_cached hands out the very object the
        // enumeration gave, and one without it has to build a new object with equal values.
        EXPECT_EQ(back == object.Get(), c.traits->reuse_cached);
    }
}

TEST_P(EveryClass, ClassAndKeyNamesIgnoreLetterCaseButValuesDoNot) {
    const ClassCase& c = GetParam();
    HRESULT status = E_FAIL;
    auto enumerated = h_.Enumerate(&status);
    ASSERT_EQ(status, S_OK);
    const auto& instance = *AsFake(enumerated->indicated.at(0).at(0).Get());
    // Lower-case class name and upper-case key names, with the values untouched, still have to
    // find the instance.
    h_.Get(PathOf(Lower(c.traits->class_name), c.keys, instance, Upper), &status);
    EXPECT_EQ(status, S_OK);
    h_.Get(PathOf(c.traits->class_name, c.keys, instance, nullptr, SwapCase), &status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_NOT_FOUND));
}

// The classes whose records carry a SetMask.
class MaskedClass : public EveryClass {};

TEST_P(MaskedClass, SetMaskZeroLeavesOnlyTheKeys) {
    const ClassCase& c = GetParam();
    // Each record has its own mask, nested ones included, and caches hang off both processors and
    // cores, so each level is cleared separately.
    for (auto& chip : h_.inventory.chips) chip.SetMask = 0;
    for (auto& location : h_.inventory.locations) location.SetMask = 0;
    for (auto& capabilities : h_.inventory.capabilities) capabilities.SetMask = 0;
    for (auto& processor : h_.inventory.processors) {
        processor.SetMask = 0;
        for (auto& cache : processor.Caches) cache.SetMask = 0;
        for (auto& core : processor.Cores) {
            core.SetMask = 0;
            for (auto& cache : core.Caches) cache.SetMask = 0;
            for (auto& thread : core.Threads) thread.SetMask = 0;
        }
    }
    HRESULT status = E_FAIL;
    auto enumerated = h_.Enumerate(&status);
    ASSERT_EQ(status, S_OK);
    // For the chip class this is CreationClassName alone: its Tag is put by a mask bit and
    // disappears with a mask of 0.
    const auto& expected = c.always.empty() ? c.keys : c.always;
    const std::set<std::wstring> keys(expected.begin(), expected.end());
    for (const auto& object : enumerated->indicated.at(0)) {
        // Compared as sets, so the order of the puts does not count here.
        const auto& order = AsFake(object.Get())->PutOrder();
        EXPECT_EQ(std::set<std::wstring>(order.begin(), order.end()), keys);
    }
}

TEST_P(EveryClass, FailingComputerNameFailsOnlyTheClassesThatPutIt) {
    const ClassCase& c = GetParam();
    class NoName final : public zr::platform::ComputerNameSource {
      public:
        bool Get(COMPUTER_NAME_FORMAT, std::wstring*, DWORD* error) override {
            *error = ERROR_ACCESS_DENIED;
            return false;
        }
    } none;
    // Takes the place of the fixture's name for this test. It is declared after `none`, which it
    // points to, and so is destroyed first.
    zr::platform::ScopedComputerNameOverride override(&none);
    HRESULT status = E_FAIL;
    h_.Enumerate(&status);
    bool puts_name = false;
    // A class puts the computer name exactly when SystemName is among its keys; in Cases() those
    // are the two rows with system_keys.
    for (const auto& key : c.keys) puts_name = puts_name || key == L"SystemName";
    EXPECT_EQ(status, puts_name ? zr::com::WbemHr(WBEM_E_FAILED) : S_OK);
}

// Names the test instances by class. Underscores are left out because gtest advises against them
// in test names: ZR_ProcessorChip becomes ZRProcessorChip. The cast to char relies on class names
// being plain ASCII.
std::string CaseName(const ::testing::TestParamInfo<ClassCase>& info) {
    std::string name;
    for (const wchar_t* p = info.param.traits->class_name; *p != 0; ++p) {
        if (*p != L'_') name += static_cast<char>(*p);
    }
    return name;
}

std::vector<ClassCase> MaskedCases() {
    std::vector<ClassCase> masked;
    for (const ClassCase& c : Cases()) {
        if (c.traits->set_mask.fn != nullptr) masked.push_back(c);
    }
    return masked;
}

INSTANTIATE_TEST_SUITE_P(Classes, EveryClass, ::testing::ValuesIn(Cases()), CaseName);
// Only the tests written for MaskedClass run here; deriving from EveryClass shares its members and
// SetUp, not its tests.
INSTANTIATE_TEST_SUITE_P(Classes, MaskedClass, ::testing::ValuesIn(MaskedCases()), CaseName);

}  // namespace
}  // namespace zr::classes
