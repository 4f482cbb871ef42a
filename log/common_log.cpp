/*
 * Appends stamped lines to a module's log file, which several processes may share. ReadSettingsFor
 * turns registry values into a folder, a level and a size limit; LogInit tries the folder by
 * opening the file there, creates a named mutex for that path and then stores path and limits.
 * WriteLine works from that stored state: under the mutex it opens the file, renames it to the
 * .lo_ generation once it has reached the limit, and appends. LogInit therefore has to succeed
 * before a line can be written.
 */
#include "log/common_log.h"

#include <cstdio>
#include <vector>

#include "log/whole_line.h"
#include "log/windows_directory.h"
#include "platform/files.h"
#include "platform/kernel_objects.h"
#include "platform/machine_root.h"
#include "platform/registry_key.h"
#include "platform/system_info.h"
#include "platform/text.h"

namespace zr::log {

namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Zerant\\WBEM";
constexpr DWORD kDefaultLevel = 3;
constexpr DWORD kDefaultMaxSize = 0x200000;
constexpr DWORD kMinMaxSize = 0x80000;
constexpr DWORD kMaxMaxSize = 0x2000000;
// One above the highest level a setting is accepted with, so it cannot be confused with a
// configured level.
constexpr DWORD kOffLevel = 6;
// Guests denied; local system, administrators and network service allowed all access.
constexpr const wchar_t* kFileMutexSddl =
    L"D:(D;OICI;GA;;;BG)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;NS)";

// Indexed by level; LevelName's bound of 6 must match the number of entries here.
const wchar_t* const kLevelNames[] = {L"N/A", L"Debug", L"Verbose", L"Information", L"Warning", L"Error"};

bool QueryDword(const zr::platform::RegKey& key, const std::wstring& name, DWORD* value) {
    return key.ReadDword(name.c_str(), value) == ERROR_SUCCESS;
}

// Zero is refused although it has a name in the table, so a module or tag value of 0 counts as no
// override.
bool LevelAccepted(DWORD level) {
    return level >= 1 && level <= 5;
}
// Both ends are accepted: 0x80000 is 512 KiB and 0x2000000 is 32 MiB.
bool SizeAccepted(DWORD size) {
    return size >= kMinMaxSize && size <= kMaxMaxSize;
}

// OPEN_ALWAYS creates a missing file and keeps the content of an existing one. Delete sharing is
// not granted, so the file can't be renamed or deleted while a handle from here is open.
zr::platform::ScopedHandle OpenLogFile(const std::wstring& path) {
    return zr::platform::ScopedHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::wstring FileMutexName(const std::wstring& folder, const std::wstring& module_name) {
    std::wstring name;
    for (wchar_t c : folder + module_name) {
        if (c != L'\\') name.push_back(c);
    }
    return L"Global\\" + zr::platform::ToUpper(name);
}

}  // namespace

std::wstring DefaultLogFolder() {
    return WindowsDirectory() + L"\\system32\\wbem\\logs\\";
}

CCommonLog::CCommonLog() = default;

// The file mutex goes first, then the private lock.
CCommonLog::~CCommonLog() {
    file_mutex_.Close();
    lock_.Close();
}

const wchar_t* CCommonLog::LevelName(DWORD level) {
    return level < 6 ? kLevelNames[level] : L"";
}

DWORD CCommonLog::ReadSettings(std::wstring* folder, DWORD* level, DWORD* max_size) const {
    return ReadSettingsFor(module_name_, module_tag_, folder, level, max_size);
}

// The outputs get their defaults first, so they are usable whatever is returned. A bad general
// value sets the result to 87 but reading goes on, so one bad value does not hide the others.
DWORD CCommonLog::ReadSettingsFor(const std::wstring& module_name, const std::wstring& module_tag,
                                  std::wstring* folder, DWORD* level, DWORD* max_size) const {
    *folder = DefaultLogFolder();
    *level = kDefaultLevel;
    *max_size = kDefaultMaxSize;

    zr::platform::RegKey key;
    // A key that does not open counts as success: the defaults simply apply.
    if (key.Open(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ) != ERROR_SUCCESS) return ERROR_SUCCESS;
    DWORD result = ERROR_SUCCESS;

    std::wstring value;
    // The folder is a Windows one: a POSIX path would have the file name joined to it with a
    // backslash, naming a file beside the folder instead of one in it. It is refused as unusable.
    if (key.ReadString(L"LogFolder", &value) == ERROR_SUCCESS && !zr::platform::IsPosixPath(value)) {
        // The file name is later joined to the folder by plain concatenation, so the folder must
        // end in a backslash. The empty test comes first because back() needs at least one
        // character.
        if (value.empty() || value.back() != L'\\') value.push_back(L'\\');
        *folder = value;
    } else {
        result = ERROR_INVALID_PARAMETER;
    }

    const std::wstring module_upper = zr::platform::ToUpper(module_name);
    const std::wstring tag_upper = zr::platform::ToUpper(module_tag);
    DWORD number = 0;
    if (!QueryDword(key, L"LogLevel", &number)) {
        result = ERROR_INVALID_PARAMETER;
    } else {
        // A value out of range is kept as read all the same.
        *level = number;
        // Overrides are looked up from general to specific, each step needing the one before. With
        // LogLevel 3, a module value of 2 and a tag value of 1, the level is 1; without the module
        // value the tag value is not read and 3 stays. A LogLevel of 9 is kept, reported as 87,
        // and blocks both overrides.
        if (!LevelAccepted(number)) {
            result = ERROR_INVALID_PARAMETER;
        } else if (DWORD module_level = 0;
                   QueryDword(key, L"LogLevel (" + module_upper + L")", &module_level) &&
                   LevelAccepted(module_level)) {
            *level = module_level;
            DWORD tag_level = 0;
            if (QueryDword(key, L"LogLevel (" + module_upper + L":" + tag_upper + L")", &tag_level) &&
                LevelAccepted(tag_level)) {
                *level = tag_level;
            }
        }
    }

    if (!QueryDword(key, L"LogMaxSize", &number)) {
        result = ERROR_INVALID_PARAMETER;
    } else {
        *max_size = number;
        // Size has a module override but none for the tag. With LogMaxSize 0x100000 and a module
        // value of 0x40000, the override is below the minimum and is passed over without changing
        // the result.
        if (!SizeAccepted(number)) {
            result = ERROR_INVALID_PARAMETER;
        } else if (DWORD module_size = 0;
                   QueryDword(key, L"LogMaxSize (" + module_upper + L")", &module_size) &&
                   SizeAccepted(module_size)) {
            *max_size = module_size;
        }
    }
    return result;
}

DWORD CCommonLog::LogInit(const std::wstring& module_name, const std::wstring& module_tag) {
    module_tag_ = module_tag;
    std::wstring folder;
    DWORD level = kDefaultLevel;
    DWORD max_size = kDefaultMaxSize;
    // Settings that do not read keep their defaults; only what stops the log is reported.
    static_cast<void>(ReadSettingsFor(module_name, module_tag, &folder, &level, &max_size));

    // Unnamed, so private to this process; made once and kept when LogInit runs again.
    if (!lock_.IsValid()) lock_.Reset(CreateMutexW(nullptr, FALSE, nullptr));
    // The mutex name depends on folder and module, so the old one is dropped. Until a new one
    // exists WriteLine returns ERROR_INVALID_HANDLE.
    file_mutex_.Close();

    // A trial open, to find out whether the configured folder can be used before settling on it;
    // the handle is closed again below, since WriteLine opens the file for each line.
    zr::platform::ScopedHandle file = OpenLogFile(folder + module_name + L".log");
    if (!file.IsValid()) {
        folder = DefaultLogFolder();
        // The management logs folder is part of every installed system; the stand-in machine
        // may not have it yet.
        zr::platform::EnsureDirectories(folder);
        file = OpenLogFile(folder + module_name + L".log");
        if (!file.IsValid()) {
            const DWORD error = GetLastError();
            level_ = kOffLevel;
            // A last error of 0 is replaced, so that this failure can't be taken for success.
            return error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_PATH_NOT_FOUND);
        }
    }
    file.Close();

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFileMutexSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        level_ = kOffLevel;
        return GetLastError();
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    file_mutex_.Reset(CreateMutexW(&security, FALSE, FileMutexName(folder, module_name).c_str()));
    // Taken before LocalFree, which may change the last error. It matters only without a handle:
    // when another process already made the mutex, the handle is valid and the error is
    // ERROR_ALREADY_EXISTS.
    const DWORD mutex_error = GetLastError();
    LocalFree(descriptor);
    if (!file_mutex_.IsValid()) {
        level_ = kOffLevel;
        return mutex_error != ERROR_SUCCESS ? mutex_error : static_cast<DWORD>(ERROR_INVALID_HANDLE);
    }

    module_name_ = module_name;
    base_path_ = folder + module_name;
    level_ = level;
    max_size_ = max_size;

    // With the default level 3 this line is not written.
    if (level_ <= 2) {
        const std::wstring message =
            zr::platform::FormatW(L"A logging interface is initialized (Module=\"%s\", Level=%s, size=%ld)",
                                  module_tag_.c_str(), LevelName(level_), static_cast<long>(max_size_));
        return WriteLine(module_tag_ + L"!CCommonLog::LogInit", 2, message);
    }
    return ERROR_SUCCESS;
}

DWORD CCommonLog::WriteLine(const std::wstring& source, DWORD level, const std::wstring& message) {
    if (!file_mutex_.IsValid()) return ERROR_INVALID_HANDLE;
    // Held until the line is appended, because the size check, the renaming and the append offset
    // hold only while no other process writes. No path returns before ReleaseMutex.
    WaitForSingleObject(file_mutex_.Get(), INFINITE);

    const std::wstring current = base_path_ + L".log";
    const std::wstring previous = base_path_ + L".lo_";
    DWORD result = ERROR_SUCCESS;
    zr::platform::ScopedHandle file = OpenLogFile(current);
    // The size of the file now open, once it has been asked for.
    LARGE_INTEGER size{};
    bool sized = false;
    if (!file.IsValid()) {
        result = GetLastError();
    } else {
        sized = GetFileSizeEx(file.Get(), &size) != FALSE;
        // The limit is tested before the append, so a file may end up past it by one line: at
        // 2097151 bytes with a limit of 2097152 the line still goes in, and the next call renames
        // the file.
        if (sized && size.QuadPart >= static_cast<LONGLONG>(max_size_)) {
            sized = false;
            file.Close();
            // MoveFileW does not replace an existing target, so the older generation has to go
            // first.
            DeleteFileW(previous.c_str());
            if (MoveFileW(current.c_str(), previous.c_str())) {
                file = OpenLogFile(current);
            } else {
                const std::string text =
                    "logging: Failed to replace old log file: " + zr::platform::WideToUtf8(current) + "\n";
                std::fputs(text.c_str(), stderr);
            }
        }
        // Reached without a handle when the rename failed or the reopening did. After a failed
        // rename the old file is opened again and grows past its limit rather than losing the
        // line.
        if (!file.IsValid()) {
            file = OpenLogFile(current);
            if (!file.IsValid()) result = GetLastError();
        }
    }
    // After a rename the earlier size belongs to the old file, so it is asked for again; the
    // append needs the present end.
    if (file.IsValid() && !sized && !GetFileSizeEx(file.Get(), &size)) {
        result = GetLastError();
        file.Close();
    }
    if (file.IsValid()) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        const std::wstring text = source.empty() ? message : source + L"| " + message;
        const std::wstring line = zr::platform::FormatW(
            L"%02d/%02d/%d %02d:%02d:%02d.%03d [%s] %s\r\n", now.wMonth, now.wDay, now.wYear, now.wHour,
            now.wMinute, now.wSecond, now.wMilliseconds, LevelName(level), text.c_str());
        const std::vector<std::uint8_t> bytes = zr::platform::WideToUtf16le(line);
        // CR and LF as UTF-16LE. The explicit length is needed because the literal contains zero
        // bytes.
        static const std::string kLineEnd("\r\0\n\0", 4);
        result =
            AppendWholeLine(file.Get(), size.QuadPart, std::string(bytes.begin(), bytes.end()), kLineEnd, 2);
        file.Close();
    }
    ReleaseMutex(file_mutex_.Get());
    return result;
}

}  // namespace zr::log
