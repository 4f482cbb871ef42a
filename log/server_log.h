// CServerLog: 8-bit text lines in the shared server log ("zrwbems.log"), serialised across processes
// by a named semaphore and cut back to its last 100000 bytes once it reaches 200000.
#pragma once

#include <string>

#include "platform/scoped_handle.h"
#include "platform/win_types.h"

namespace zr::log {

enum class ServerLogKind { Information = 0, Warning = 1, Error = 2 };

class CServerLog {
  public:
    CServerLog();
    ~CServerLog();
    CServerLog(const CServerLog&) = delete;
    CServerLog& operator=(const CServerLog&) = delete;

    void SetPrefix(const std::wstring& prefix);
    // Reads the settings and opens the semaphore; 0 or an error code.
    DWORD Configure();
    // 0 (also when filtered out), WAIT_TIMEOUT (258) or the operating system's error code.
    DWORD Write(ServerLogKind kind, int level, const std::wstring& message);

    DWORD Information1(const wchar_t* format, ...);
    DWORD Information2(const wchar_t* format, ...);
    DWORD Warning1(const wchar_t* format, ...);
    DWORD Warning2(const wchar_t* format, ...);
    DWORD Error1(const wchar_t* format, ...);
    DWORD Error2(const wchar_t* format, ...);

    const std::wstring& FilePath() const { return file_path_; }
    int Level() const { return level_; }
    DWORD TypeMask() const { return type_mask_; }

  private:
    void Trim();

    zr::platform::ScopedHandle semaphore_;
    int level_ = 1;
    DWORD type_mask_ = 7;
    std::wstring file_path_;
    std::wstring prefix_;
};

}  // namespace zr::log
