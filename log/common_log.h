// CCommonLog: the module log file (UTF-16LE lines, bounded size with one previous generation),
// shared by every process that loads the module.
#pragma once

#include <string>

#include "platform/scoped_handle.h"
#include "platform/win_types.h"

namespace zr::log {

class CCommonLog {
  public:
    CCommonLog();
    ~CCommonLog();
    CCommonLog(const CCommonLog&) = delete;
    CCommonLog& operator=(const CCommonLog&) = delete;

    // 0 or a failure status; the log stays off (level 6) on failure.
    DWORD LogInit(const std::wstring& module_name, const std::wstring& module_tag);
    // One line; 0 or the operating system's error code. The caller has filtered by level.
    DWORD WriteLine(const std::wstring& source, DWORD level, const std::wstring& message);

    // Settings read from the registry for the module name and tag in effect (folder, level and
    // size start from their defaults); 0 or 87.
    DWORD ReadSettings(std::wstring* folder, DWORD* level, DWORD* max_size) const;
    // The same for a given module name and tag (LogInit reads them so, before they are kept).
    DWORD ReadSettingsFor(const std::wstring& module_name, const std::wstring& module_tag,
                          std::wstring* folder, DWORD* level, DWORD* max_size) const;

    DWORD Level() const { return level_; }
    DWORD MaxSize() const { return max_size_; }
    const std::wstring& ModuleTag() const { return module_tag_; }
    const std::wstring& BasePath() const { return base_path_; }
    const std::wstring& CurrentFunction() const { return current_function_; }
    void SetCurrentFunction(const std::wstring& name) { current_function_ = name; }
    HANDLE PrivateLock() const { return lock_.Get(); }

    static const wchar_t* LevelName(DWORD level);  // "N/A" ... "Error"; "" beyond 5

  private:
    DWORD level_ = 6;
    DWORD max_size_ = 0x200000;
    std::wstring module_name_;
    std::wstring base_path_;
    std::wstring module_tag_;
    std::wstring current_function_;
    zr::platform::ScopedHandle file_mutex_;
    zr::platform::ScopedHandle lock_;
};

// The folder of the log files when the registry names none: the Windows directory followed by
// "\system32\wbem\logs\".
std::wstring DefaultLogFolder();

}  // namespace zr::log
