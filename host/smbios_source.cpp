/*
 * Turns the SMBIOS table into the one WMI instance that carries it. SmbiosInstance passes the
 * configured path to LoadSmbiosTable, which reads that file or the sysfs table; ParseSmbiosFile
 * parts a dump's entry point from its table, and the bytes and any known version become
 * properties. The table is not cached, so each instance reads it afresh. The only shared state is
 * the configured path, kept under a mutex. A machine without a sysfs table is a success with no
 * image, while a configured file that cannot be read is an error.
 */
#include "host/smbios_source.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>

#include "platform/text.h"

namespace zr::host {
namespace {

// Little-endian fields of a byte span; nullopt when the field lies outside it.
class LeReader {
  public:
    explicit LeReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::uint64_t> Read(std::size_t offset, std::size_t width) const {
        // The first test keeps the subtraction from wrapping, and offset + width is never formed,
        // so it cannot overflow. With 8 bytes, offset 7 and width 1 is read, while width 2 gives
        // nullopt.
        if (offset > bytes_.size() || width > bytes_.size() - offset) return std::nullopt;
        std::uint64_t value = 0;
        // Bytes 34 12 (hex) give 0x1234. The cast to 64 bits is needed because the shift reaches
        // 56 for an 8-byte field; width must not exceed 8.
        for (std::size_t i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(bytes_[offset + i]) << (8 * i);
        return value;
    }

  private:
    // A view, not a copy: the bytes must outlive the reader.
    std::span<const std::uint8_t> bytes_;
};

// The terminating zero is not compared. "_SM_" does not match a "_SM3_" file, as the fourth byte
// differs, so the two anchors can be tested in either order.
bool StartsWith(const std::vector<std::uint8_t>& bytes, const char* anchor) {
    const std::size_t n = std::strlen(anchor);
    return bytes.size() >= n && std::memcmp(bytes.data(), anchor, n) == 0;
}

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Reads up to the end instead of asking for a size, and into a local, so the caller's vector
    // is unchanged on failure. Stream buffer iterators keep whitespace bytes, which formatted
    // reading would skip.
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    *bytes = std::move(data);
    return true;
}

// Guards g_file, which a start may set while another thread asks for an instance.
std::mutex g_file_mutex;
std::string g_file;

}  // namespace

// All three fields are read before any is stored, so the image is untouched when the result is
// false. A "_SM3_" entry with 3, 2, 0 at offsets 7 to 9 gives version 3.2, revision 0.
bool ReadEntryPointVersion(const std::vector<std::uint8_t>& entry, SmbiosTableImage* image) {
    LeReader reader(entry);
    if (StartsWith(entry, "_SM3_")) {
        auto major = reader.Read(7, 1), minor = reader.Read(8, 1), docrev = reader.Read(9, 1);
        if (!major || !minor || !docrev) return false;
        image->major_version = static_cast<std::uint8_t>(*major);
        image->minor_version = static_cast<std::uint8_t>(*minor);
        image->dmi_revision = static_cast<std::uint8_t>(*docrev);
        return true;
    }
    if (StartsWith(entry, "_SM_")) {
        // The revision does not follow the minor version directly: a 2.x entry point has the
        // two-byte maximum structure size at offsets 8 and 9.
        auto major = reader.Read(6, 1), minor = reader.Read(7, 1), revision = reader.Read(10, 1);
        if (!major || !minor || !revision) return false;
        image->major_version = static_cast<std::uint8_t>(*major);
        image->minor_version = static_cast<std::uint8_t>(*minor);
        image->dmi_revision = static_cast<std::uint8_t>(*revision);
        return true;
    }
    return false;
}

bool ParseSmbiosFile(const std::vector<std::uint8_t>& bytes, SmbiosTableImage* image, std::string* error) {
    SmbiosTableImage parsed;
    const bool v3 = StartsWith(bytes, "_SM3_");
    if (!v3 && !StartsWith(bytes, "_SM_")) {
        // A raw table states no version, so the version fields stay empty.
        parsed.table = bytes;
        *image = std::move(parsed);
        return true;
    }
    LeReader reader(bytes);
    // 3.x: maximum table size (u32) at 0x0C, address (u64) at 0x10; 2.x: length (u16) at 0x16,
    // address (u32) at 0x18.
    auto length = v3 ? reader.Read(0x0C, 4) : reader.Read(0x16, 2);
    auto address = v3 ? reader.Read(0x10, 8) : reader.Read(0x18, 4);
    // The address is the last field read, so a 3.x file needs at least 24 bytes and a 2.x file 28.
    // ReadEntryPointVersion also fills in the version here.
    if (!length || !address || !ReadEntryPointVersion(bytes, &parsed)) {
        *error = "the SMBIOS entry point at the start of the file is cut short";
        return false;
    }
    // The address serves as an offset into the file. In a file of 1000 bytes with address 32 and
    // length 2000, 968 bytes are available and taken. An address at or past the end leaves the
    // table empty, yet parsing succeeds.
    if (*address < bytes.size()) {
        const std::uint64_t available = bytes.size() - *address;
        const std::uint64_t take = *length < available ? *length : available;
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(*address);
        parsed.table.assign(begin, begin + static_cast<std::ptrdiff_t>(take));
    }
    *image = std::move(parsed);
    return true;
}

bool LoadSmbiosTable(const std::string& configured_file, std::optional<SmbiosTableImage>* image,
                     std::string* error) {
    std::vector<std::uint8_t> bytes;
    // A configured file is final: if it fails or holds no table, the machine's own table is not
    // used in its place.
    if (!configured_file.empty()) {
        if (!ReadWholeFile(configured_file, &bytes)) {
            *error = "cannot read the SMBIOS file " + configured_file;
            return false;
        }
        SmbiosTableImage parsed;
        if (!ParseSmbiosFile(bytes, &parsed, error)) {
            *error = configured_file + ": " + *error;
            return false;
        }
        image->reset();
        // An empty table becomes nullopt, so callers have a single test for "no table".
        if (!parsed.table.empty()) *image = std::move(parsed);
        return true;
    }
    image->reset();
    // Not an error: the machine may have no such table, or the process may lack the right to read
    // it.
    if (!ReadWholeFile(kSysfsSmbiosTable, &bytes) || bytes.empty()) return true;
    SmbiosTableImage sysfs;
    sysfs.table = std::move(bytes);
    std::vector<std::uint8_t> entry;
    // Only the version is taken, since the address in this entry point refers to physical memory.
    // If it cannot be read, the table is still served without a version.
    if (ReadWholeFile(kSysfsSmbiosEntryPoint, &entry)) ReadEntryPointVersion(entry, &sysfs);
    *image = std::move(sysfs);
    return true;
}

void SetSmbiosFile(const std::string& posix_path) {
    std::lock_guard lock(g_file_mutex);
    g_file = posix_path;
}

// Returns a copy made under the lock, so the caller can go on to read the file without holding it.
std::string SmbiosFile() {
    std::lock_guard lock(g_file_mutex);
    return g_file;
}

bool IsSmbiosSourceClass(const std::wstring& ns, const std::wstring& class_name) {
    return zr::platform::EqualsIgnoreCase(ns, kSmbiosNamespace) &&
           zr::platform::EqualsIgnoreCase(class_name, kSmbiosClass);
}

zr::com::ComPtr<IWbemClassObject> SmbiosInstance(std::shared_ptr<const ClassDef> def) {
    std::optional<SmbiosTableImage> image;
    std::string error;
    // The error text is dropped: a configured file that has become unreadable since the start
    // looks the same to the client as no table.
    if (!def || !LoadSmbiosTable(SmbiosFile(), &image, &error) || !image) return nullptr;
    zr::com::ComPtr<IWbemClassObject> instance = CWbemObject::NewInstance(def, LocalServerName());
    CWbemObject* object = CWbemObject::FromInterface(instance.Get());
    if (object == nullptr) return nullptr;
    CimValue data;
    data.type = CIM_UINT8 | CIM_FLAG_ARRAY;
    data.null = false;
    data.array.reserve(image->table.size());
    // Each table byte becomes an array element of its own, widened to 64 bits for CimValue; the
    // element type stays CIM_UINT8.
    for (std::uint8_t byte : image->table) data.array.emplace_back(static_cast<std::uint64_t>(byte));
    // A class definition without one of these simply does not get it.
    (void)object->SetTypedValue(L"InstanceName", CimValue::String(L"SMBiosTables_0"));
    (void)object->SetTypedValue(L"Active", CimValue::Boolean(true));
    (void)object->SetTypedValue(L"Size", CimValue::Unsigned(image->table.size(), CIM_UINT32));
    (void)object->SetTypedValue(L"SMBiosData", data);
    // Version properties are set only when known, so a raw table does not claim version 0.0.
    if (image->major_version) {
        (void)object->SetTypedValue(L"SmbiosMajorVersion",
                                    CimValue::Unsigned(*image->major_version, CIM_UINT8));
    }
    if (image->minor_version) {
        (void)object->SetTypedValue(L"SmbiosMinorVersion",
                                    CimValue::Unsigned(*image->minor_version, CIM_UINT8));
    }
    if (image->dmi_revision) {
        (void)object->SetTypedValue(L"DmiRevision", CimValue::Unsigned(*image->dmi_revision, CIM_UINT32));
    }
    return instance;
}

}  // namespace zr::host
