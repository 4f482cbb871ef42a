/*
 * Turns one walked item into the properties of a WMI instance, driven by the class's fill table.
 * FillInstance runs the table's rows in order and hands each row's put function the instance, the
 * property name and the item. The PutValue overloads convert each C++ value type to the property
 * helper that stores it. The functions in detail share the row and key signatures and supply an
 * item's two ends, the computer system class name and the local computer name.
 */
#include "provider/class_traits.h"

#include <array>
#include <type_traits>

#include "provider/provider_trace.h"
#include "wmi/property_helpers.h"
#include "wmi/system_object_paths.h"

namespace zr::provider {

HRESULT FillInstance(const ClassTraits& traits, IWbemClassObject* instance, const WalkItem& item) {
    TraceEntering(traits, L"FillInstance");
    // A class without a mask function gets 0, so only its kAlways rows are written.
    const std::uint32_t mask = traits.set_mask.fn != nullptr ? traits.set_mask.fn(item) : 0;
    for (const FillRow& row : traits.fill) {
        // A row passes when it shares a bit with the mask: with mask 5, a row of bit 4 is written
        // and one of bit 2 is skipped, its property left untouched.
        if (row.bit != kAlways && (mask & row.bit) == 0) continue;
        // The first failure ends the fill and its own code is replaced by WBEM_E_FAILED.
        // Properties put by earlier rows stay in the instance, so the caller must not use it after
        // a failure.
        if (FAILED(row.put.fn(instance, row.property, item))) return zr::com::WbemHr(WBEM_E_FAILED);
    }
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::wstring_view v) {
    return zr::wmi::PutStringProperty(o, p, v);
}
HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, const zr::inventory::RecordText& v) {
    // Widened straight into the string the property takes.
    const BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(v.size()));
    // SysAllocStringLen with a null source leaves the characters uninitialised and sets only the
    // terminator, so CopyTo has to fill them. After a failed allocation the null text still goes
    // to the helper, which decides the result.
    if (text != nullptr) v.CopyTo(text);
    return zr::wmi::PutOwnedStringProperty(o, p, text);
}
HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, bool v) {
    return zr::wmi::PutBoolProperty(o, p, v);
}
HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::uint16_t v) {
    return zr::wmi::PutUint16Property(o, p, v);
}
HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::uint32_t v) {
    // The 32-bit record values (clock speeds, line sizes) never reach the sign bit.
    return zr::wmi::PutInt32Property(o, p, static_cast<std::int32_t>(v));
}
HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::uint64_t v) {
    return zr::wmi::PutUint64Property(o, p, v);
}
HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, std::span<const std::uint16_t> v) {
    return zr::wmi::PutUint16ArrayProperty(o, p, v);
}
namespace {
// Lists of texts hold a few short entries; a longer one takes its views from the heap, and the
// texts of a record's list are widened one after another into one buffer that the views read.
template <typename Texts>
HRESULT PutTexts(IWbemClassObject* o, const wchar_t* p, const Texts& v) {
    constexpr std::size_t kInline = 8;
    std::array<std::wstring_view, kInline> inline_views;
    std::vector<std::wstring_view> more;
    std::wstring_view* views = inline_views.data();
    if (v.size() > kInline) {
        more.resize(v.size());
        views = more.data();
    }
    // Declared outside the branch because the views point into it until the put call has returned.
    zr::platform::InlineText<255> widened;
    if constexpr (std::is_same_v<typename Texts::value_type, zr::inventory::RecordText>) {
        std::size_t size = 0;
        // The total is taken first so that the buffer is prepared once and never moves under the
        // views. Texts of 3 and 5 characters need 8, with views at offsets 0 and 3 and no
        // separator between them.
        for (const auto& text : v) size += text.size();
        wchar_t* out = widened.Prepare(size);
        for (std::size_t i = 0; i < v.size(); ++i) {
            views[i] = std::wstring_view(out, v[i].size());
            out = v[i].CopyTo(out);
        }
        widened.Finish(size);
    } else {
        // These views borrow the caller's strings, so nothing is copied here.
        for (std::size_t i = 0; i < v.size(); ++i) views[i] = v[i];
    }
    return zr::wmi::PutStringArrayProperty(o, p, std::span<const std::wstring_view>(views, v.size()));
}
}  // namespace

HRESULT PutValue(IWbemClassObject* o, const wchar_t* p,
                 const zr::inventory::RecordValues<zr::inventory::RecordText>& v) {
    return PutTexts(o, p, v);
}
HRESULT PutValue(IWbemClassObject* o, const wchar_t* p, const std::vector<std::wstring>& v) {
    return PutTexts(o, p, v);
}

namespace detail {

HRESULT PutFirstEnd(IWbemClassObject* o, const wchar_t* p, const WalkItem& item) {
    return PutValue(o, p, item.first);
}
HRESULT PutSecondEnd(IWbemClassObject* o, const wchar_t* p, const WalkItem& item) {
    return PutValue(o, p, item.second);
}
HRESULT PutSystemClassName(IWbemClassObject* o, const wchar_t* p, const WalkItem&) {
    // The explicit view matters: a wide character pointer or array converts to bool more readily
    // than to a view, and would pick the bool overload.
    return PutValue(o, p, std::wstring_view(zr::wmi::kComputerSystemClass));
}
HRESULT PutComputerName(IWbemClassObject* o, const wchar_t* p, const WalkItem&) {
    std::wstring name;
    if (zr::wmi::GetLocalComputerName(&name) != 0) return zr::com::WbemHr(WBEM_E_FAILED);
    return PutValue(o, p, name);
}

TextView KeyFirstEnd(const WalkItem& item) {
    return item.first;
}
TextView KeySecondEnd(const WalkItem& item) {
    return item.second;
}

}  // namespace detail

}  // namespace zr::provider
