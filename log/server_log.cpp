/*
 * Writes a text log in the ANSI code page that is trimmed in place instead of being renamed.
 * Configure reads path, level and kind mask from the registry and sets up a named semaphore
 * derived from the path. The numbered entry points format their arguments and hand them to Write,
 * which filters, takes the semaphore, lets Trim shorten the file and appends the line. Configure
 * must have succeeded first, since Write refuses to touch the content without the semaphore.
 */
#include "log/server_log.h"

#include <algorithm>
#include <cstdarg>
#include <iterator>
#include <vector>

#include "log/whole_line.h"
#include "log/windows_directory.h"
#include "platform/files.h"
#include "platform/kernel_objects.h"
#include "platform/registry_key.h"
#include "platform/scoped_handle.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace zr::log {

namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Zerant\\WBEM\\ServerLOGGING";
constexpr const wchar_t* kDefaultFileTail = L"\\system32\\wbem\\logs\\zrwbems.log";
constexpr DWORD kSemaphoreWaitMs = 1000;
// At 200000 bytes or more the file is cut to at most its last 100000, so trimming is needed only
// after about as much again has been written.
constexpr LONGLONG kTrimThreshold = 200000;
constexpr DWORD kTrimKeep = 100000;

const wchar_t* KindName(ServerLogKind kind) {
    switch (kind) {
        case ServerLogKind::Information:
            return L"Information";
        case ServerLogKind::Warning:
            return L"Warning";
        case ServerLogKind::Error:
            return L"Error";
    }
    return L"";
}

// An unknown Windows directory gives an empty path, which Configure can refuse; the tail alone
// would name a place on the current drive.
std::wstring DefaultFilePath() {
    const std::wstring folder = WindowsDirectory();
    return folder.empty() ? folder : folder + kDefaultFileTail;
}

// Write sharing lets Trim open the file while Write still holds its own handle to it.
zr::platform::ScopedHandle OpenShared(const std::wstring& path, DWORD disposition) {
    return zr::platform::ScopedHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Processes using the same path must arrive at the same name, whatever its letter case:
// C:\Logs\a.log becomes C:LOGSA.LOG.
std::wstring SemaphoreName(const std::wstring& path) {
    std::wstring name;
    for (wchar_t c : path) {
        if (c != L'\\') name.push_back(c);
    }
    return zr::platform::ToUpper(name);
}

}  // namespace

CServerLog::CServerLog() = default;

CServerLog::~CServerLog() = default;

void CServerLog::SetPrefix(const std::wstring& prefix) {
    prefix_ = prefix;
}

DWORD CServerLog::Configure() {
    std::wstring path = DefaultFilePath();
    DWORD level = 1;
    DWORD type_mask = 7;

    zr::platform::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) ==
        ERROR_SUCCESS) {
        // The numbers count only where the key names a file (of any type); a DWORD value replaces
        // its default only when it reads as one.
        const LONG file_status = key.ReadString(L"LOGFILENAME", &path);
        if (file_status == ERROR_SUCCESS || file_status == ERROR_UNSUPPORTED_TYPE) {
            static_cast<void>(key.ReadDword(L"LEVEL", &level));
            static_cast<void>(key.ReadDword(L"TYPE", &type_mask));
        }
    }
    // Checked before any member changes, so a refused path leaves the earlier configuration
    // working.
    if (path.empty()) return ERROR_INVALID_PARAMETER;

    level_ = static_cast<int>(level);
    type_mask_ = type_mask;
    file_path_ = path;

    semaphore_.Close();
    // Starts at 0 with a maximum of 1, so it acts as a lock that is closed until its creator opens
    // it below.
    zr::platform::ScopedHandle semaphore(CreateSemaphoreW(nullptr, 0, 1, SemaphoreName(path).c_str()));
    if (!semaphore.IsValid()) return GetLastError();
    // Only the creator raises the count to 1; an existing semaphore keeps its count.
    if (GetLastError() != ERROR_ALREADY_EXISTS) ReleaseSemaphore(semaphore.Get(), 1, nullptr);
    semaphore_ = std::move(semaphore);
    return ERROR_SUCCESS;
}

DWORD CServerLog::Write(ServerLogKind kind, int level, const std::wstring& message) {
    // Higher numbers mean more detail here. With level 1 a level 2 message is dropped, and a mask
    // of 6 has bit 0 clear, so the kind with value 0 is dropped. A filtered message counts as
    // success.
    if (level_ < level || (type_mask_ & (1u << static_cast<unsigned>(kind))) == 0) return ERROR_SUCCESS;

    const zr::platform::ScopedHandle file = OpenShared(file_path_, OPEN_ALWAYS);
    if (!file.IsValid()) return GetLastError();

    const DWORD wait =
        semaphore_.IsValid() ? WaitForSingleObject(semaphore_.Get(), kSemaphoreWaitMs) : WAIT_FAILED;
    // The wait is bounded to a second, so a stuck writer costs the caller this line and not its
    // progress. The status tells a timeout, a missing semaphore and a failed wait apart.
    if (wait != WAIT_OBJECT_0) {
        // Without the semaphore nothing is written: another writer may be trimming the file.
        const DWORD error = wait == WAIT_TIMEOUT    ? WAIT_TIMEOUT
                            : !semaphore_.IsValid() ? static_cast<DWORD>(ERROR_INVALID_HANDLE)
                                                    : GetLastError();
        return error;
    }

    // Runs under the semaphore just taken, and before the size is read below: it may shorten the
    // file that the handle above refers to, and an older size would put the line beyond the new
    // end.
    Trim();

    SYSTEMTIME now{};
    GetLocalTime(&now);
    const std::wstring text = prefix_ + message;
    const std::wstring line = zr::platform::FormatW(
        L" [%02d/%02d/%d %02d:%02d:%02d:%03d] [%s] - %s\r\n", now.wMonth, now.wDay, now.wYear, now.wHour,
        now.wMinute, now.wSecond, now.wMilliseconds, KindName(kind), text.c_str());
    LARGE_INTEGER size{};
    const DWORD result =
        GetFileSizeEx(file.Get(), &size)
            ? AppendWholeLine(file.Get(), size.QuadPart, zr::platform::WideToAnsi(line), "\r\n", 1)
            : GetLastError();
    // Each path after a successful wait comes through here; a return added above would leave other
    // writers timing out.
    ReleaseSemaphore(semaphore_.Get(), 1, nullptr);
    return result;
}

// The caller must hold the semaphore. Failures are not reported, and Write goes on to append to
// whatever is there.
void CServerLog::Trim() {
    zr::platform::ScopedHandle file = OpenShared(file_path_, OPEN_ALWAYS);
    if (!file.IsValid()) return;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < kTrimThreshold) return;
    std::vector<std::uint8_t> tail(kTrimKeep);
    DWORD read = 0;
    LARGE_INTEGER keep_from{};
    // A file of 250000 bytes is read from offset 150000.
    keep_from.QuadPart = size.QuadPart - kTrimKeep;
    // A short read gives up while the file is still whole, as nothing has been removed yet.
    if (!SetFilePointerEx(file.Get(), keep_from, nullptr, FILE_BEGIN) ||
        !ReadFile(file.Get(), tail.data(), kTrimKeep, &read, nullptr) || read != kTrimKeep) {
        return;
    }
    // Closed before the file is made anew.
    file.Close();

    // The kept part begins with a whole line: after the first CR (and a LF right after it).
    std::size_t begin = tail.size() - 1;
    // The cut usually falls inside a line. With the first CR at index 41 and a LF at 42, begin is
    // 43 and 99957 bytes are kept.
    const auto cr = std::find(tail.begin(), tail.end(), static_cast<std::uint8_t>('\r'));
    if (cr != tail.end()) {
        begin = static_cast<std::size_t>(cr - tail.begin()) + 1;
        if (begin < tail.size() && tail[begin] == '\n') ++begin;
    }
    // CREATE_ALWAYS empties the file, so from here on the kept part exists only in memory.
    const zr::platform::ScopedHandle fresh = OpenShared(file_path_, CREATE_ALWAYS);
    if (!fresh.IsValid()) return;
    DWORD written = 0;
    if (begin < tail.size() && !WriteFile(fresh.Get(), tail.data() + begin,
                                          static_cast<DWORD>(tail.size() - begin), &written, nullptr)) {
        // Of a kept part that did not fit, only its whole lines stay.
        const auto kept = tail.begin() + static_cast<std::ptrdiff_t>(begin);
        // Searches backwards through the bytes that were written. If 500 went out and the last LF
        // is at index 479, base() points at 480 and the file is cut to 480 bytes; without a LF it
        // is cut to 0.
        const auto last_end = std::find(std::make_reverse_iterator(kept + written),
                                        std::make_reverse_iterator(kept), static_cast<std::uint8_t>('\n'));
        LARGE_INTEGER whole{};
        whole.QuadPart = static_cast<LONGLONG>(last_end.base() - kept);
        // SetEndOfFile cuts at the file pointer, so it must not run when the move failed.
        if (SetFilePointerEx(fresh.Get(), whole, nullptr, FILE_BEGIN))
            static_cast<void>(SetEndOfFile(fresh.Get()));
    }
}

namespace {

// Takes a va_list because variable arguments can't be passed on directly. The text is formatted
// before Write filters, so a dropped message still costs its formatting.
DWORD WriteFormatted(CServerLog* log, ServerLogKind kind, int level, const wchar_t* format, va_list args) {
    return log->Write(kind, level, zr::platform::VFormatW(format, args));
}

}  // namespace

// va_start and va_end have to stand in the variadic function itself, hence a macro that generates
// whole bodies. The arguments must match the format, as with printf.
#define ZR_SERVER_LOG_ENTRY(NAME, KIND, LEVEL)                                               \
    DWORD CServerLog::NAME(const wchar_t* format, ...) {                                     \
        va_list args;                                                                        \
        va_start(args, format);                                                              \
        const DWORD result = WriteFormatted(this, ServerLogKind::KIND, LEVEL, format, args); \
        va_end(args);                                                                        \
        return result;                                                                       \
    }

// The digit in each name is its level: under the default level 1 the entries ending in 2 write
// nothing.
ZR_SERVER_LOG_ENTRY(Information1, Information, 1)
ZR_SERVER_LOG_ENTRY(Information2, Information, 2)
ZR_SERVER_LOG_ENTRY(Warning1, Warning, 1)
ZR_SERVER_LOG_ENTRY(Warning2, Warning, 2)
ZR_SERVER_LOG_ENTRY(Error1, Error, 1)
ZR_SERVER_LOG_ENTRY(Error2, Error, 2)

#undef ZR_SERVER_LOG_ENTRY

}  // namespace zr::log
