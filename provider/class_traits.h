// The description of one served class, which drives the one request handler: its names, where its
// records come from and in which order they are walked, its fill table, its keys and how they are
// matched, and whether a get may hand back the cached instance.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "provider/record_sources.h"
#include "wmi/wbem_interfaces.h"

namespace zr::provider {

// One instance to be: the record it is filled from (typed by the class), and the two ends of an
// association where the class has them.
struct WalkItem {
    const void* record = nullptr;
    std::wstring first;
    std::wstring second;
};
// The innermost lists of a walk, in order: a failed spawn or fill ends only the list it happens
// in, and the walk goes on with the next one. A flat walk is one list.
using WalkGroup = std::vector<WalkItem>;
using RecordWalk = std::vector<WalkGroup>;

// What a walk may read; pointers into the records stay valid while the source's lock is held.
struct WalkContext {
    const ProviderEnvironment& env;
    IGenerationSource* own_list;      // the provider's own list object, where the class has one
    const std::wstring& system_path;  // looked up before any lock, where the class has one
};
using WalkFn = void (*)(const WalkContext& context, RecordWalk* walk);

// One row of a fill table: the property, the SetMask bit that must be set (kAlways: put
// whatever the mask says) and the put of the value in its form.
using PutFn = HRESULT (*)(IWbemClassObject* instance, const wchar_t* property, const WalkItem& item);
inline constexpr std::uint32_t kAlways = 0;
struct FillRow {
    const wchar_t* property;
    std::uint32_t bit;
    PutFn put;
};

// One key read from a path: its name (compared without regard to case) and the value a path's
// key must equal, case-sensitively and in full; a null value function reads the key but
// compares nothing.
using KeyValueFn = std::wstring_view (*)(const WalkItem& item);
struct KeyRule {
    const wchar_t* name;
    KeyValueFn value;
};

enum class SourceKind {
    kInventory,       // the processor inventory
    kCollectionList,  // the collection list of the processor packages
    kOwnList,         // a list object of the provider's own
};

struct ClassTraits {
    const wchar_t* class_name;     // "ZR_ProcessorChip"
    const wchar_t* provider_name;  // "CZRProcessorChipProv", the prefix of every trace line
    const wchar_t* mutex_name;     // given to the provider mutex
    SourceKind source;
    std::span<const FillRow> fill;
    std::uint32_t (*set_mask)(const WalkItem& item) = nullptr;  // null: every row is put
    std::span<const KeyRule> keys;
    WalkFn enum_walk;
    WalkFn get_walk = nullptr;  // null: the enumeration's walk
    bool reuse_cached = false;
    HRESULT (*system_path)(std::wstring* path) = nullptr;             // null: the class needs none
    std::unique_ptr<IGenerationSource> (*make_own_list)() = nullptr;  // for SourceKind::kOwnList
};

// Fills one instance from one walk item by the class's fill table; the first failing put ends it
// with WBEM_E_FAILED, leaving what was put before.
[[nodiscard]] HRESULT FillInstance(const ClassTraits& traits, IWbemClassObject* instance,
                                   const WalkItem& item);

// The pieces fill tables and key rules are made of.
template <typename T>
struct MemberOf;
template <typename R, typename F>
struct MemberOf<F R::*> {
    using Record = R;
    using Field = F;
};

template <typename R>
const R& RecordOf(const WalkItem& item) {
    return *static_cast<const R*>(item.record);
}

// The put form follows the field's type: strings as strings, booleans as booleans, unsigned
// 16-bit and 32-bit values as 32-bit integers, 64-bit values as their decimal text, sequences as
// arrays.
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, const std::wstring& v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, bool v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::uint16_t v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::uint32_t v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::uint64_t v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, const std::vector<std::uint16_t>& v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, const std::vector<std::wstring>& v);

template <auto Member>
HRESULT PutField(IWbemClassObject* o, const wchar_t* p, const WalkItem& item) {
    using M = MemberOf<decltype(Member)>;
    return PutValue(o, p, RecordOf<typename M::Record>(item).*Member);
}
template <const wchar_t* Text>
HRESULT PutText(IWbemClassObject* o, const wchar_t* p, const WalkItem&) {
    return PutValue(o, p, std::wstring(Text));
}
[[nodiscard]] HRESULT PutFirstEnd(IWbemClassObject* o, const wchar_t* p, const WalkItem& item);
[[nodiscard]] HRESULT PutSecondEnd(IWbemClassObject* o, const wchar_t* p, const WalkItem& item);
// "ZR_WinComputerSystem".
[[nodiscard]] HRESULT PutSystemClassName(IWbemClassObject* o, const wchar_t* p, const WalkItem& item);
// The local computer's name, taken now; WBEM_E_FAILED without putting when it cannot be had.
[[nodiscard]] HRESULT PutComputerName(IWbemClassObject* o, const wchar_t* p, const WalkItem& item);

template <auto Member>
std::uint32_t MaskOf(const WalkItem& item) {
    using M = MemberOf<decltype(Member)>;
    return RecordOf<typename M::Record>(item).*Member;
}

template <auto Member>
std::wstring_view KeyField(const WalkItem& item) {
    using M = MemberOf<decltype(Member)>;
    return RecordOf<typename M::Record>(item).*Member;
}
template <const wchar_t* Text>
std::wstring_view KeyText(const WalkItem&) {
    return Text;
}
std::wstring_view KeyFirstEnd(const WalkItem& item);
std::wstring_view KeySecondEnd(const WalkItem& item);

}  // namespace zr::provider
