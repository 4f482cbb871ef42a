/*
 * Loads the machine's SMBIOS structure table and presents it as a single WMI instance.
 * SmbiosInstance takes the configured path from SmbiosFile and passes it to LoadSmbiosTable, which
 * reads either that file, split by ParseSmbiosFile, or, when no path is set, the two sysfs files.
 * CheckSmbiosFile uses the same loader and then tests the table's first structure. The path and
 * the bytes kept from a non-regular file are shared between threads under g_file_mutex.
 */
#include "host/services/smbios_source.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>

#include "platform/files.h"
#include "platform/text.h"

namespace zr::host {
namespace {

// Little-endian fields of a byte span; nullopt when the field lies outside it.
class LeReader {
  public:
    explicit LeReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::uint64_t> Read(std::size_t offset, std::size_t width) const {
        // Subtracting from the size, rather than adding offset and width, keeps the test free of
        // overflow. With 26 bytes, offset 0x18 and width 4, only 2 bytes remain, so the result is
        // nullopt.
        if (offset > bytes_.size() || width > bytes_.size() - offset) return std::nullopt;
        std::uint64_t value = 0;
        // The lowest byte comes first: 34 12 gives 0x1234. Width must not exceed 8, or the shift
        // would pass the 64 bits of value.
        for (std::size_t i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(bytes_[offset + i]) << (8 * i);
        return value;
    }

  private:
    // A view only: the vector behind it must outlive the reader and not be resized while it is in
    // use.
    std::span<const std::uint8_t> bytes_;
};

// "_SM3_" and "_SM_" differ at their fourth character, so no buffer matches both anchors.
bool StartsWith(const std::vector<std::uint8_t>& bytes, const char* anchor) {
    const std::size_t n = std::strlen(anchor);
    return bytes.size() >= n && std::memcmp(bytes.data(), anchor, n) == 0;
}

// At most `limit` bytes of the file (folders and larger files are refused with the reason).
bool ReadBoundedFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>* bytes,
                     bool* regular, std::string* error) {
    std::string text;
    zr::platform::FileFacts facts;
    const bool read = zr::platform::ReadFileBounded(path, limit, &text, &facts, error);
    *regular = facts.regular;
    if (!read) {
        // Depends on the wording of ReadFileBounded's message; if that text changes, the added
        // explanation silently disappears.
        if (error->find(": more than ") != std::string::npos) *error += ", too large for an SMBIOS table";
        return false;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    bytes->assign(data, data + text.size());
    return true;
}

// The configured file, and what it held when it is no plain file (a FIFO reads only once).
std::mutex g_file_mutex;
std::string g_file;
// Belongs to the path in g_file alone, so both change under the same lock.
std::optional<std::vector<std::uint8_t>> g_stream_bytes;

// The bytes of the configured file: read again each time from a plain file (it may be edited
// while a server runs), kept from the first read of anything else.
bool ReadConfiguredFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
    {
        std::lock_guard lock(g_file_mutex);
        if (path == g_file && g_stream_bytes) {
            *bytes = *g_stream_bytes;
            return true;
        }
    }
    // The lock is not held during the read, so a FIFO that blocks does not also block SmbiosFile
    // or SetSmbiosFile.
    bool regular = true;
    if (!ReadBoundedFile(path, kMaxSmbiosFileBytes, bytes, &regular, error)) return false;
    if (!regular) {
        std::lock_guard lock(g_file_mutex);
        // The configured path may have changed while the lock was free; without this test the old
        // file's bytes would be served under the new path.
        if (path == g_file) g_stream_bytes = *bytes;
    }
    return true;
}

}  // namespace

// All three fields are read before any is stored, so a short entry point returns false and leaves
// the image as it was.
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
        auto major = reader.Read(6, 1), minor = reader.Read(7, 1), revision = reader.Read(10, 1);
        if (!major || !minor || !revision) return false;
        image->major_version = static_cast<std::uint8_t>(*major);
        image->minor_version = static_cast<std::uint8_t>(*minor);
        image->dmi_revision = static_cast<std::uint8_t>(*revision);
        return true;
    }
    return false;
}

bool ParseSmbiosFile(std::vector<std::uint8_t> bytes, SmbiosTableImage* image, std::string* error) {
    SmbiosTableImage parsed;
    const bool v3 = StartsWith(bytes, "_SM3_");
    // Without an anchor the whole file is taken as the bare table, and the version fields stay
    // unset.
    if (!v3 && !StartsWith(bytes, "_SM_")) {
        parsed.table = std::move(bytes);
        *image = std::move(parsed);
        return true;
    }
    LeReader reader(bytes);
    // 3.x: maximum table size (u32) at 0x0C, address (u64) at 0x10; 2.x: length (u16) at 0x16,
    // address (u32) at 0x18.
    auto length = v3 ? reader.Read(0x0C, 4) : reader.Read(0x16, 2);
    auto address = v3 ? reader.Read(0x10, 8) : reader.Read(0x18, 4);
    if (!length || !address || !ReadEntryPointVersion(bytes, &parsed)) {
        *error = "the SMBIOS entry point at the start of the file is cut short";
        return false;
    }
    // The address is used as an offset into this file. One at or past the end leaves the table
    // empty yet still succeeds; LoadSmbiosTable then reports no image.
    if (*address < bytes.size()) {
        // The table is moved to the front of the file's own buffer rather than copied out.
        const std::uint64_t available = bytes.size() - *address;
        // The stated length is an upper bound, cut to what the file holds: 96 bytes with address
        // 0x20 and length 100 give 64.
        const std::uint64_t take = *length < available ? *length : available;
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(*address);
        // This overwrites the entry point, so its fields must have been read by now. The resize
        // has to follow the copy, or it could cut off table bytes not yet moved.
        std::copy(begin, begin + static_cast<std::ptrdiff_t>(take), bytes.begin());
        bytes.resize(static_cast<std::size_t>(take));
        parsed.table = std::move(bytes);
    }
    *image = std::move(parsed);
    return true;
}

// False means that a configured file could not be read or parsed. Having no table is a success
// with an empty image, so callers must test both.
bool LoadSmbiosTable(const std::string& configured_file, std::optional<SmbiosTableImage>* image,
                     std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (!configured_file.empty()) {
        if (!ReadConfiguredFile(configured_file, &bytes, error)) return false;
        SmbiosTableImage parsed;
        if (!ParseSmbiosFile(std::move(bytes), &parsed, error)) {
            *error = configured_file + ": " + *error;
            return false;
        }
        image->reset();
        if (!parsed.table.empty()) *image = std::move(parsed);
        return true;
    }
    image->reset();
    bool regular = true;
    std::string unread;
    // The reason goes to a local string because a host without a readable sysfs table is no error
    // here.
    if (!ReadBoundedFile(kSysfsSmbiosTable, kMaxSmbiosFileBytes, &bytes, &regular, &unread) || bytes.empty())
        return true;
    SmbiosTableImage sysfs;
    sysfs.table = std::move(bytes);
    std::vector<std::uint8_t> entry;
    // The entry point only adds version numbers; if it is unreadable or cut short, the table is
    // still returned without them.
    if (ReadBoundedFile(kSysfsSmbiosEntryPoint, 64, &entry, &regular, &unread))
        ReadEntryPointVersion(entry, &sysfs);
    *image = std::move(sysfs);
    return true;
}

void SetSmbiosFile(const std::string& posix_path) {
    std::lock_guard lock(g_file_mutex);
    // Setting the same path again keeps the stored bytes, since a FIFO could not supply them a
    // second time.
    if (posix_path != g_file) g_stream_bytes.reset();
    g_file = posix_path;
}

bool CheckSmbiosTable(std::span<const std::uint8_t> table, std::string* problem) {
    if (table.empty()) {
        *problem = "holds no structure table";
        return false;
    }
    if (table.size() < 4) {
        *problem = "not an SMBIOS table (" + std::to_string(table.size()) +
                   " bytes, shorter than one structure header)";
        return false;
    }
    const std::size_t length = table[1];
    if (length < 4) {
        *problem = "not an SMBIOS table (the first structure's length byte is " + std::to_string(length) +
                   ", below the 4 bytes of its header)";
        return false;
    }
    bool ended = false;
    // The search starts after the formatted part, whose own fields may hold two zero bytes in a
    // row. With a length byte of 4, the zeros at offsets 4 and 5 end the structure, so 6 bytes is
    // the smallest table accepted.
    for (std::size_t i = length; i + 1 < table.size() && !ended; ++i)
        ended = table[i] == 0 && table[i + 1] == 0;
    if (length > table.size() || !ended) {
        *problem = "not an SMBIOS table (the first structure runs past the end of the table)";
        return false;
    }
    return true;
}

bool CheckSmbiosFile(const std::string& posix_path, std::string* error) {
    std::optional<SmbiosTableImage> image;
    if (!LoadSmbiosTable(posix_path, &image, error)) return false;
    std::string problem;
    // No image becomes an empty span, so it is reported as holding no structure table.
    if (!CheckSmbiosTable(
            image ? std::span<const std::uint8_t>(image->table) : std::span<const std::uint8_t>(),
            &problem)) {
        *error = posix_path + ": " + problem;
        return false;
    }
    return true;
}

std::string SmbiosFile() {
    std::lock_guard lock(g_file_mutex);
    return g_file;
}

bool IsSmbiosSourceClass(const std::wstring& ns, const std::wstring& class_name) {
    return zr::platform::EqualsIgnoreCase(ns, kSmbiosNamespace) &&
           zr::platform::EqualsIgnoreCase(class_name, kSmbiosClass);
}

// Loads the table anew on each call. Returns null without a class definition, a table or a usable
// object, and drops the load error.
zr::com::ComPtr<IWbemClassObject> SmbiosInstance(std::shared_ptr<const ClassDef> def) {
    std::optional<SmbiosTableImage> image;
    std::string error;
    if (!def || !LoadSmbiosTable(SmbiosFile(), &image, &error) || !image) return nullptr;
    zr::com::ComPtr<IWbemClassObject> instance = CWbemObject::NewInstance(def, LocalServerName());
    CWbemObject* object = CWbemObject::FromInterface(instance.Get());
    if (object == nullptr) return nullptr;
    // Taken before the table is moved into the array below, after which its size could no longer
    // be relied on.
    const std::size_t size = image->table.size();
    // Null sets the array type; the flag must then be cleared for the bytes to count as a value.
    CimValue data = CimValue::Null(CIM_UINT8 | CIM_FLAG_ARRAY);
    data.null = false;
    data.array = CimArray::FromBytes(std::move(image->table));
    // A class definition without one of these simply does not get it.
    (void)object->SetTypedValue(L"InstanceName", CimValue::String(L"SMBiosTables_0"));
    (void)object->SetTypedValue(L"Active", CimValue::Boolean(true));
    (void)object->SetTypedValue(L"Size", CimValue::Unsigned(size, CIM_UINT32));
    (void)object->SetTypedValue(L"SMBiosData", std::move(data));
    // Versions are set only when an entry point supplied them, so a bare table does not report a
    // made-up 0.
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
