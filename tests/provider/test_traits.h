// Two small classes for the request handler's tests: a flat one over the chip list and a nested
// one over the cores of each processor.
#pragma once

#include "provider/class_traits.h"

namespace zr::test {

using zr::inventory::CProcessorChipRecord;
using zr::inventory::CProcessorCoreRecord;
using zr::provider::Checked;
using zr::provider::ClassTraits;
using zr::provider::FillRow;
using zr::provider::kAlways;
using zr::provider::KeyField;
using zr::provider::KeyRule;
using zr::provider::KeyText;
using zr::provider::MaskOf;
using zr::provider::PutField;
using zr::provider::PutText;
using zr::provider::RecordWalk;
using zr::provider::SourceKind;
using zr::provider::WalkContext;
using zr::provider::Walker;
using zr::provider::WalkGroup;
using zr::provider::WalkItem;
using zr::provider::WalkOf;

// A named array because PutText and KeyText take it as a template argument, which a string literal
// cannot be.
inline constexpr wchar_t kTestClass[] = L"ZR_TestChip";

// Rows are put from top to bottom, and tests compare that order. The second column is tested
// against the record's SetMask, so Caption needs bit 0x2.
inline constexpr FillRow kChipFill[] = {
    {L"CreationClassName", kAlways, PutText<kTestClass>},
    {L"Caption", 0x2, PutField<&CProcessorChipRecord::Caption>},
    {L"Tag", kAlways, PutField<&CProcessorChipRecord::Tag>},
};
inline constexpr KeyRule kChipKeys[] = {{L"CreationClassName", KeyText<kTestClass>},
                                        {L"Tag", KeyField<&CProcessorChipRecord::Tag>}};

// One NewGroup for the whole list, so the first chip that fails ends the walk.
inline void WalkTestChips(const WalkContext& context, Walker<CProcessorChipRecord>& walk) {
    walk.NewGroup();
    for (std::size_t i = 0; i < context.env.inventory->ChipCount(); ++i) {
        walk.Add(context.env.inventory->GetChip(i), {}, {});
    }
}

inline constexpr ClassTraits kFlat = Checked({
    .class_name = kTestClass,
    .provider_name = L"CZRTestChipProv",
    .mutex_name = L"ZRTestChipProv",
    .source = SourceKind::kInventory,
    .fill = kChipFill,
    .set_mask = MaskOf<&CProcessorChipRecord::SetMask>,
    .keys = kChipKeys,
    .enum_walk = WalkOf<WalkTestChips>,
});

// Changes a copy, as kFlat is constant. The copy keeps kFlat's class and mutex names and differs
// only in handing out cached objects on a get.
inline ClassTraits Reusing() {
    ClassTraits traits = kFlat;
    traits.reuse_cached = true;
    return traits;
}
inline const ClassTraits kReusing = Reusing();

inline constexpr FillRow kCoreFill[] = {
    {L"InstanceID", kAlways, PutField<&CProcessorCoreRecord::InstanceID>}};
inline constexpr KeyRule kCoreKeys[] = {{L"InstanceID", KeyField<&CProcessorCoreRecord::InstanceID>}};

// Opens a group for each processor, even one without cores, so a failing core skips only the rest
// of its own processor.
inline void WalkTestCores(const WalkContext& context, Walker<CProcessorCoreRecord>& walk) {
    for (std::size_t p = 0; p < context.env.inventory->ProcessorCount(); ++p) {
        walk.NewGroup();
        for (const auto& core : context.env.inventory->GetProcessor(p).Cores) walk.Add(core, {}, {});
    }
}

// Needs no set_mask because its only row is kAlways.
inline constexpr ClassTraits kNested = Checked({
    .class_name = L"ZR_TestCore",
    .provider_name = L"CZRTestCoreProv",
    .mutex_name = L"ZRTestCoreProv",
    .source = SourceKind::kInventory,
    .fill = kCoreFill,
    .keys = kCoreKeys,
    .enum_walk = WalkOf<WalkTestCores>,
});

}  // namespace zr::test
