// The description of one served class, which drives the one request handler: its names, where its
// records come from and in which order they are walked, its fill table, its keys and how they are
// matched, and whether a get may hand back the cached instance.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "inventory/processor_capabilities_record.h"
#include "inventory/processor_chip_record.h"
#include "inventory/processor_collection_record.h"
#include "inventory/processor_location_record.h"
#include "inventory/processor_record.h"
#include "provider/record_sources.h"
#include "wmi/wbem_interfaces.h"

namespace zr::provider {

using zr::inventory::TextView;

// The records a walk hands out, one alternative per record type; monostate: an item made of its
// two ends alone.
using RecordRef =
    std::variant<std::monostate, const zr::inventory::CProcessorChipRecord*,
                 const zr::inventory::CProcessorLocationRecord*, const zr::inventory::CProcessorRecord*,
                 const zr::inventory::CProcessorCoreRecord*, const zr::inventory::CHardwareThreadRecord*,
                 const zr::inventory::CProcessorCacheRecord*,
                 const zr::inventory::CProcessorCapabilitiesRecord*,
                 const zr::inventory::CProcessorCollectionRecord*>;

// The kind of record a walk hands out or a fill row, key or mask reads: the alternative's index.
// kAnyRecord: reads no record (or hands none out).
using RecordKind = std::size_t;
inline constexpr RecordKind kAnyRecord = 0;
// The items of a walk without records.
struct NoRecord {};

namespace detail {
template <typename R, std::size_t I = 0>
constexpr RecordKind KindOf() {
    if constexpr (I == std::variant_size_v<RecordRef>) {
        static_assert(I != I, "not a record type of RecordRef");
        return 0;
    } else if constexpr (std::is_same_v<std::variant_alternative_t<I, RecordRef>, const R*>) {
        return I;
    } else {
        return KindOf<R, I + 1>();
    }
}
}  // namespace detail
template <typename R>
inline constexpr RecordKind kRecordKind = detail::KindOf<R>();
template <>
inline constexpr RecordKind kRecordKind<NoRecord> = kAnyRecord;

// One instance to be: the record it is filled from, and the two ends of an association where the
// class has them.
struct WalkItem {
    RecordRef record;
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

// What a typed walk writes to: lists of items whose records are all of type R.
template <typename R>
class Walker {
  public:
    explicit Walker(RecordWalk* walk) : walk_(walk) {}
    // Starts the next list.
    void NewGroup() { walk_->emplace_back(); }
    void Add(const R& record, TextView first, TextView second) requires(!std::is_same_v<R, NoRecord>) {
        walk_->back().push_back(WalkItem{&record, first.str(), second.str()});
    }
    void Add(TextView first, TextView second) requires std::is_same_v<R, NoRecord> {
        walk_->back().push_back(WalkItem{std::monostate{}, first.str(), second.str()});
    }

  private:
    RecordWalk* walk_;
};

// A walk as the handler runs it, with the kind of record it hands out. Made by WalkOf from a
// typed walk function, so that the kind is the one its Walker takes.
using WalkFn = void (*)(const WalkContext& context, RecordWalk* walk);
struct Walk {
    WalkFn fn = nullptr;
    RecordKind kind = kAnyRecord;
    // Set by WalkOf. The compile-time check reads it rather than fn: a sanitized build cannot
    // compare function addresses in a constant expression.
    bool given = false;
};
namespace detail {
template <typename F>
struct WalkRecordOf;
template <typename R>
struct WalkRecordOf<void (*)(const WalkContext&, Walker<R>&)> {
    using Record = R;
};
template <auto F>
void RunWalk(const WalkContext& context, RecordWalk* walk) {
    Walker<typename WalkRecordOf<decltype(F)>::Record> walker(walk);
    F(context, walker);
}
}  // namespace detail
template <auto F>
inline constexpr Walk WalkOf{&detail::RunWalk<F>,
                             kRecordKind<typename detail::WalkRecordOf<decltype(F)>::Record>, true};

// One row of a fill table: the property, the SetMask bit that must be set (kAlways: put
// whatever the mask says) and the put of the value in its form, with the kind of record it reads.
using PutFn = HRESULT (*)(IWbemClassObject* instance, const wchar_t* property, const WalkItem& item);
struct Put {
    PutFn fn = nullptr;
    RecordKind kind = kAnyRecord;
};
inline constexpr std::uint32_t kAlways = 0;
struct FillRow {
    const wchar_t* property;
    std::uint32_t bit;
    Put put;
};

// One key read from a path: its name (compared without regard to case) and the value a path's
// key must equal, case-sensitively and in full; a key without a value function is read but
// compared with nothing.
using KeyValueFn = TextView (*)(const WalkItem& item);
struct KeyValue {
    KeyValueFn fn = nullptr;
    RecordKind kind = kAnyRecord;
    constexpr KeyValue() = default;
    constexpr KeyValue(std::nullptr_t) {}
    constexpr KeyValue(KeyValueFn f, RecordKind k) : fn(f), kind(k) {}
};
struct KeyRule {
    const wchar_t* name;
    KeyValue value;
};

// The SetMask of an item's record; null: every row is put.
struct Mask {
    std::uint32_t (*fn)(const WalkItem& item) = nullptr;
    RecordKind kind = kAnyRecord;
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
    Mask set_mask{};
    std::span<const KeyRule> keys;
    Walk enum_walk;
    Walk get_walk{};  // none: the enumeration's walk
    bool reuse_cached = false;
    HRESULT (*system_path)(std::wstring* path) = nullptr;             // null: the class needs none
    std::unique_ptr<IGenerationSource> (*make_own_list)() = nullptr;  // for SourceKind::kOwnList
};

// The traits as given, once the compiler has found that every fill row, key and mask reads the
// kind of record the walks hand out (a mismatch is not a constant expression).
consteval ClassTraits Checked(ClassTraits traits) {
    const RecordKind kind = traits.enum_walk.kind;
    const auto reads = [kind](RecordKind k) { return k == kAnyRecord || k == kind; };
    if (!traits.enum_walk.given) throw "a class needs its walk";
    if (traits.get_walk.given && traits.get_walk.kind != kind) throw "the get walk hands out other records";
    if (!reads(traits.set_mask.kind)) throw "the mask reads another record";
    for (const FillRow& row : traits.fill) {
        if (!reads(row.put.kind)) throw "a fill row reads another record";
    }
    for (const KeyRule& key : traits.keys) {
        if (!reads(key.value.kind)) throw "a key reads another record";
    }
    return traits;
}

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

// The record of an item, of the type the class's walks hand out (Checked pairs them).
template <typename R>
const R& RecordOf(const WalkItem& item) {
    return **std::get_if<const R*>(&item.record);
}

// The put form follows the field's type: strings as strings, booleans as booleans, unsigned
// 16-bit and 32-bit values as 32-bit integers, 64-bit values as their decimal text, sequences as
// arrays.
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::wstring_view v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, const zr::inventory::RecordText& v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, bool v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::uint16_t v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::uint32_t v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::uint64_t v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::span<const std::uint16_t> v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p,
                               const zr::inventory::RecordValues<zr::inventory::RecordText>& v);
[[nodiscard]] HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, const std::vector<std::wstring>& v);

namespace detail {
template <auto Member>
HRESULT PutField(IWbemClassObject* o, const wchar_t* p, const WalkItem& item) {
    using M = MemberOf<decltype(Member)>;
    return PutValue(o, p, RecordOf<typename M::Record>(item).*Member);
}
template <const wchar_t* Text>
HRESULT PutText(IWbemClassObject* o, const wchar_t* p, const WalkItem&) {
    return PutValue(o, p, std::wstring_view(Text));
}
[[nodiscard]] HRESULT PutFirstEnd(IWbemClassObject* o, const wchar_t* p, const WalkItem& item);
[[nodiscard]] HRESULT PutSecondEnd(IWbemClassObject* o, const wchar_t* p, const WalkItem& item);
[[nodiscard]] HRESULT PutSystemClassName(IWbemClassObject* o, const wchar_t* p, const WalkItem& item);
[[nodiscard]] HRESULT PutComputerName(IWbemClassObject* o, const wchar_t* p, const WalkItem& item);
template <auto Member>
std::uint32_t MaskOf(const WalkItem& item) {
    using M = MemberOf<decltype(Member)>;
    return RecordOf<typename M::Record>(item).*Member;
}
template <auto Member>
TextView KeyField(const WalkItem& item) {
    using M = MemberOf<decltype(Member)>;
    return RecordOf<typename M::Record>(item).*Member;
}
template <const wchar_t* Text>
TextView KeyText(const WalkItem&) {
    return Text;
}
TextView KeyFirstEnd(const WalkItem& item);
TextView KeySecondEnd(const WalkItem& item);
}  // namespace detail

template <auto Member>
inline constexpr Put PutField{&detail::PutField<Member>,
                              kRecordKind<typename MemberOf<decltype(Member)>::Record>};
template <const wchar_t* Text>
inline constexpr Put PutText{&detail::PutText<Text>};
inline constexpr Put PutFirstEnd{&detail::PutFirstEnd};
inline constexpr Put PutSecondEnd{&detail::PutSecondEnd};
// "ZR_WinComputerSystem".
inline constexpr Put PutSystemClassName{&detail::PutSystemClassName};
// The local computer's name, taken now; WBEM_E_FAILED without putting when it cannot be had.
inline constexpr Put PutComputerName{&detail::PutComputerName};

template <auto Member>
inline constexpr Mask MaskOf{&detail::MaskOf<Member>,
                             kRecordKind<typename MemberOf<decltype(Member)>::Record>};

template <auto Member>
inline constexpr KeyValue KeyField{&detail::KeyField<Member>,
                                   kRecordKind<typename MemberOf<decltype(Member)>::Record>};
template <const wchar_t* Text>
inline constexpr KeyValue KeyText{&detail::KeyText<Text>, kAnyRecord};
inline constexpr KeyValue KeyFirstEnd{&detail::KeyFirstEnd, kAnyRecord};
inline constexpr KeyValue KeySecondEnd{&detail::KeySecondEnd, kAnyRecord};

}  // namespace zr::provider
