#include "smbios/smbios_table.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "com/variant.h"
#include "platform/files.h"
#include "platform/kernel_objects.h"
#include "platform/little_endian_reader.h"
#include "wmi/property_helpers.h"
#include "wmi/wmi_query.h"

namespace zr::smbios {

namespace {

constexpr std::size_t kEntryPointSize = 31;
constexpr std::size_t kNoEntryPoint = static_cast<std::size_t>(-1);

zr::platform::ScopedHandle OpenHealthDriver() {
    return zr::platform::ScopedHandle(CreateFileW(kHealthDriverDevice, GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                  0, nullptr));
}

// The first position of the window that holds a usable 2.x entry point, or npos. A candidate whose
// 31 bytes or checksum bytes would pass the end of the window is skipped.
std::size_t FindEntryPoint(std::span<const std::uint8_t> window) {
    for (std::size_t at = 0; at < window.size(); at += 16) {
        if (at + kEntryPointSize > window.size()) continue;
        if (window[at] != '_' || window[at + 1] != 'S' || window[at + 2] != 'M' || window[at + 3] != '_')
            continue;
        const std::size_t length = window[at + 5];
        if (length != 0) {
            if (at + length > window.size()) continue;
            unsigned sum = 0;
            for (std::size_t i = 0; i < length; ++i) sum += window[at + i];
            if ((sum & 0xFF) != 0) continue;
        }
        const unsigned version = (static_cast<unsigned>(window[at + 6]) << 8) | window[at + 7];
        if (version < 0x0201) continue;
        return at;
    }
    return kNoEntryPoint;
}

// The width of one element of an integer array that SMBiosData may come as; 0 for other types.
std::size_t IntegerElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_UI1:
        case VT_I1:
            return 1;
        case VT_UI2:
        case VT_I2:
            return 2;
        case VT_UI4:
        case VT_I4:
            return 4;
        default:
            return 0;
    }
}

// SMBiosData into table: the low byte of each element, at most `capacity` of them. The array is
// read in place, one pass over its storage: a table is thousands of elements and an element
// call each cost far more than the copy. False for anything but a one-dimensional integer array.
bool ReadTableBytes(IWbemClassObject* object, std::uint32_t capacity, std::vector<std::uint8_t>* table) {
    zr::com::Variant v;
    if (FAILED(object->Get(L"SMBiosData", 0, v.Ptr(), nullptr, nullptr))) return false;
    if (!(v->vt & VT_ARRAY) || (v->vt & VT_BYREF) || IntegerElementSize(v->vt & VT_TYPEMASK) == 0)
        return false;
    SAFEARRAY* array = v->parray;
    VARTYPE element_type = VT_EMPTY;
    if (array == nullptr || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &element_type)))
        return false;
    const std::size_t width = IntegerElementSize(element_type);
    LONG lower = 0;
    LONG upper = 0;
    if (width == 0 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return false;
    const std::int64_t elements = static_cast<std::int64_t>(upper) - lower + 1;
    const std::size_t count =
        static_cast<std::size_t>(std::clamp<std::int64_t>(elements, 0, static_cast<std::int64_t>(capacity)));
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return false;
    bool read = true;
    try {
        const auto* cells = static_cast<const std::uint8_t*>(data);
        if (width == 1) {
            table->assign(cells, cells + count);
        } else {
            // Elements are little-endian: the low byte comes first in each cell.
            table->resize(count);
            for (std::size_t i = 0; i < count; ++i) (*table)[i] = cells[i * width];
        }
    } catch (const std::bad_alloc&) {
        read = false;
    }
    (void)SafeArrayUnaccessData(array);
    return read;
}

// Numbered across all tables of the process, so that a table built where another one was freed
// never shares its number (the structure index is kept by table and load).
std::uint64_t NextLoadNumber() {
    static std::atomic<std::uint64_t> loads{0};
    return ++loads;
}

}  // namespace

CSmbiosTable::CSmbiosTable() : table_mutex_(CreateMutexW(nullptr, FALSE, nullptr)) {}

CSmbiosTable::CSmbiosTable(std::vector<std::uint8_t> bytes) : CSmbiosTable() {
    loaded_ = true;
    table_ = std::move(bytes);
    given_ = true;
    loads_ = NextLoadNumber();
}

CSmbiosTable::~CSmbiosTable() = default;

bool CSmbiosTable::IsLoaded() const {
    return loaded_;
}

void CSmbiosTable::LockTable() {
    if (table_mutex_.IsValid()) WaitForSingleObject(table_mutex_.Get(), INFINITE);
}

void CSmbiosTable::UnlockTable() {
    if (table_mutex_.IsValid()) ReleaseMutex(table_mutex_.Get());
}

std::span<const std::uint8_t> CSmbiosTable::Bytes() const {
    if (!loaded_) return {};
    if (given_) return table_;
    return std::span<const std::uint8_t>(table_.data(), std::min<std::size_t>(table_length_, table_.size()));
}

bool CSmbiosTable::ReadPhysicalMemory(std::uint32_t address, std::uint32_t count, std::uint8_t* destination) {
    const zr::platform::ScopedHandle device = OpenHealthDriver();
    if (!device.IsValid()) return false;
    std::uint8_t in[4] = {static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(address >> 8),
                          static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
    DWORD returned = 0;
    return DeviceIoControl(device.Get(), kReadPhysicalMemoryIoctl, in, sizeof in, destination, count,
                           &returned, nullptr) != FALSE;
}

bool CSmbiosTable::LoadTable() {
    if (given_) return loaded_;
    LockTable();
    loaded_ = false;
    table_.clear();
    table_.shrink_to_fit();
    table_length_ = 0;

    bool result = false;
    if (OpenHealthDriver().IsValid()) {
        result = LoadFromDriver();
    } else {
        result = LoadFromWmi();
    }
    loaded_ = result;
    loads_ = NextLoadNumber();
    if (!result) {
        table_.clear();
        table_length_ = 0;
    }
    UnlockTable();
    return result;
}

bool CSmbiosTable::LoadFromDriver() {
    std::vector<std::uint8_t> window;
    try {
        window.resize(kEntryPointWindowSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ReadPhysicalMemory(kEntryPointWindow, kEntryPointWindowSize, window.data())) return false;
    const std::size_t at = FindEntryPoint(window);
    if (at == kNoEntryPoint) return false;
    std::copy_n(window.begin() + static_cast<std::ptrdiff_t>(at), kEntryPointSize, entry_point_);

    const zr::platform::LittleEndianReader ep(std::span<const std::uint8_t>(entry_point_, kEntryPointSize));
    const std::uint16_t length = ep.U16(0x16).value_or(0);
    const std::uint32_t address = ep.U32(0x18).value_or(0);
    try {
        table_.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ReadPhysicalMemory(address, length, table_.data())) return false;
    table_length_ = length;
    return true;
}

bool CSmbiosTable::LoadFromWmi() {
    std::vector<zr::com::ComPtr<IWbemClassObject>> results;
    const HRESULT hr =
        zr::wmi::ExecuteQuery(L"root\\wmi", L"SELECT Size,SMBiosData FROM MSSmBios_RawSMBiosTables", &results,
                              nullptr, zr::wmi::kDefaultQueryTimeoutMs);
    if (hr != 0 || results.size() != 1) return false;
    std::uint32_t size = 0;
    if (FAILED(zr::wmi::GetIntegerProperty(results[0].Get(), L"Size", &size)) || size == 0) return false;
    // Fewer elements than Size: only the bytes read are walked.
    if (!ReadTableBytes(results[0].Get(), size, &table_)) return false;
    table_length_ = static_cast<std::uint16_t>(size & 0xFFFF);
    return true;
}

}  // namespace zr::smbios
