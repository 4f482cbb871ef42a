#include "classes/class_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "module/class_table.h"
#include "platform/text.h"

namespace zr::classes {
namespace {

// The module's class table names each class once with the management class it serves; the
// catalog's traits of that provider must serve the same class, or a row would create providers
// of another class than the one it registers.
TEST(ClassCatalog, EveryRowOfTheClassTableHasTraitsForItsClass) {
    std::set<const zr::provider::ClassTraits*> seen;
    for (const zr::module::ClassEntry& row : zr::module::ClassTable()) {
        SCOPED_TRACE(zr::platform::WideToUtf8(row.provider_class));
        const zr::provider::ClassTraits* traits = FindClass(row.provider_class);
        ASSERT_NE(traits, nullptr);
        EXPECT_EQ(std::wstring(traits->class_name), row.class_name);
        EXPECT_TRUE(seen.insert(traits).second) << "two rows share one provider";
    }
    EXPECT_EQ(seen.size(), AllClasses().size());
}

}  // namespace
}  // namespace zr::classes
