// The vtables of the stand-in interfaces have Windows' slots: each method of the table in
// tests/wmi/interface_table.h sits in the slot its place there gives it, after IUnknown's three.
// A provider built on Linux and a host built for Windows (or the other way round) then call
// through the same slot for the same method.
#include "tests/wmi/interface_table.h"
#include "tests/wmi/windows_constants.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The Itanium C++ ABI (GCC and Clang on Linux) stores a pointer to a virtual member function as
// 1 + the byte offset of its vtable entry.
template <typename Member>
std::ptrdiff_t SlotOf(Member member) {
    static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    if ((words[0] & 1) == 0) return -1;  // not virtual
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

struct Layout {
    const char* interface_name;
    std::ptrdiff_t first_slot;  // IUnknown's methods come first
    std::vector<std::ptrdiff_t> slots;
    std::vector<std::string> methods;
};

#define ZR_SLOT(I, M, R, ...) SlotOf(static_cast<R (I::*)(__VA_ARGS__)>(&I::M)),
#define ZR_NAME(I, M, ...) #M,
#define ZR_LAYOUT(I, first)                      \
    Layout {                                     \
#I, first, {ZR_METHODS_##I(ZR_SLOT) }, { \
            ZR_METHODS_##I(ZR_NAME)              \
        }                                        \
    }

TEST(InterfaceLayout, EveryMethodSitsInWindowsSlot) {
    const Layout layouts[] = {
        ZR_LAYOUT(IUnknown, 0),
        ZR_LAYOUT(IClassFactory, 3),
        ZR_LAYOUT(IWbemClassObject, 3),
        ZR_LAYOUT(IWbemQualifierSet, 3),
        ZR_LAYOUT(IWbemContext, 3),
        ZR_LAYOUT(IWbemObjectSink, 3),
        ZR_LAYOUT(IEnumWbemClassObject, 3),
        ZR_LAYOUT(IWbemServices, 3),
        ZR_LAYOUT(IWbemProviderInitSink, 3),
        ZR_LAYOUT(IWbemProviderInit, 3),
        ZR_LAYOUT(IWbemLocator, 3),
        ZR_LAYOUT(IWbemPathKeyList, 3),
        ZR_LAYOUT(IWbemPath, 3),
        ZR_LAYOUT(ITypeInfo, 3),
        ZR_LAYOUT(ITypeLib, 3),
        ZR_LAYOUT(IProvideClassInfo, 3),
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.interface_name);
        for (std::size_t i = 0; i < layout.slots.size(); ++i) {
            SCOPED_TRACE(layout.methods[i]);
            EXPECT_EQ(layout.slots[i], layout.first_slot + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// Full method lists: Windows' counts, so that a method left out of both the header and the table
// still shows.
TEST(InterfaceLayout, InterfacesHaveWindowsMethodCounts) {
    struct Count {
        const char* interface_name;
        std::size_t methods;
        std::size_t windows;
    };
#define ZR_ONE(...) +1
    const Count counts[] = {
        {"IWbemClassObject", 0 ZR_METHODS_IWbemClassObject(ZR_ONE), 24},
        {"IWbemQualifierSet", 0 ZR_METHODS_IWbemQualifierSet(ZR_ONE), 7},
        {"IWbemContext", 0 ZR_METHODS_IWbemContext(ZR_ONE), 9},
        {"IEnumWbemClassObject", 0 ZR_METHODS_IEnumWbemClassObject(ZR_ONE), 5},
        {"IWbemServices", 0 ZR_METHODS_IWbemServices(ZR_ONE), 23},
        {"IWbemPathKeyList", 0 ZR_METHODS_IWbemPathKeyList(ZR_ONE), 10},
        {"IWbemPath", 0 ZR_METHODS_IWbemPath(ZR_ONE), 26},
        {"ITypeInfo", 0 ZR_METHODS_ITypeInfo(ZR_ONE), 19},
        {"ITypeLib", 0 ZR_METHODS_ITypeLib(ZR_ONE), 10},
    };
#undef ZR_ONE
    for (const Count& c : counts) {
        SCOPED_TRACE(c.interface_name);
        EXPECT_EQ(c.methods, c.windows);
    }
}

}  // namespace
