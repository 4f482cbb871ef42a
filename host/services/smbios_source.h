// The host's own source of MSSmBios_RawSMBiosTables in root\wmi: one instance holding the
// machine's SMBIOS structure table, read from a configured file (a raw table as Linux shows it in
// /sys/firmware/dmi/tables/DMI, or a file that `dmidecode --dump-bin` wrote) or from the sysfs
// table itself. No instance when there is no table. Files are read to a bound, never whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "host/repository/class_object.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

inline constexpr wchar_t kSmbiosNamespace[] = L"root\\wmi";
inline constexpr wchar_t kSmbiosClass[] = L"MSSmBios_RawSMBiosTables";
inline constexpr char kSysfsSmbiosTable[] = "/sys/firmware/dmi/tables/DMI";
inline constexpr char kSysfsSmbiosEntryPoint[] = "/sys/firmware/dmi/tables/smbios_entry_point";

struct SmbiosTableImage {
    std::vector<std::uint8_t> table;  // the structure table
    std::optional<std::uint8_t> major_version;
    std::optional<std::uint8_t> minor_version;
    std::optional<std::uint8_t> dmi_revision;  // the 3.x entry point's docrev, the 2.x entry revision
};

// Reads a version from an entry point ("_SM_" 2.x or "_SM3_" 3.x); false for anything else.
bool ReadEntryPointVersion(const std::vector<std::uint8_t>& entry, SmbiosTableImage* image);

// Interprets file bytes: a file beginning with "_SM_" or "_SM3_" is a dump-bin file whose table
// lies at the address its entry point states, of the length it states, clipped to the file;
// anything else is the raw table. False with a message when a dump-bin entry point is cut short.
[[nodiscard]] bool ParseSmbiosFile(std::vector<std::uint8_t> bytes, SmbiosTableImage* image,
                                   std::string* error);

// The table of the host: from the configured file when one is set, else the sysfs table when it
// is readable (with its entry point's version). Nullopt when there is none; a configured file that
// cannot be read or parsed (a folder, more than kMaxSmbiosFileBytes) fails with "FILE: reason".
[[nodiscard]] bool LoadSmbiosTable(const std::string& configured_file, std::optional<SmbiosTableImage>* image,
                                   std::string* error);

// The most a table file may hold: far above any table, whose walk covers at most 64 KiB.
inline constexpr std::size_t kMaxSmbiosFileBytes = std::size_t{1} << 20;

// The configured file (`--smbios`), empty for the machine's own table; checked at StartHost.
// A plain file is read again at every use; anything else (a FIFO) only once.
void SetSmbiosFile(const std::string& posix_path);

// Whether the bytes begin with a structure that the walk can read (a header of at least 4 bytes
// whose string-set ends inside the table); false with the reason otherwise. The provider walks any bytes;
// this is for the tool, which says why a file it was given yields nothing.
bool CheckSmbiosTable(std::span<const std::uint8_t> table, std::string* problem);
// Loads the file as the source does and checks its table: false with "FILE: reason".
[[nodiscard]] bool CheckSmbiosFile(const std::string& posix_path, std::string* error);
std::string SmbiosFile();

bool IsSmbiosSourceClass(const std::wstring& ns, const std::wstring& class_name);

// The one instance, spawned from the class definition (properties the definition lacks are left
// out); null when there is no table.
zr::com::ComPtr<IWbemClassObject> SmbiosInstance(std::shared_ptr<const ClassDef> def);

}  // namespace zr::host
