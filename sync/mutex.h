// CMutex: the lock with which the system serialises work across threads and processes.
// A named CMutex is the kernel mutex "Global\wmi_" + name; an unnamed one is private.
// No operation reports failure to its caller; failures go to the server log.
#pragma once

#include <mutex>
#include <string>

#include "log/server_log.h"
#include "platform/scoped_handle.h"
#include "platform/win_types.h"

namespace zr::sync {

class CMutex {
  public:
    CMutex();
    virtual ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void SetName(const std::wstring& name);  // "Global\wmi_" + name; creates nothing
    virtual void Lock();
    virtual void Unlock();

    const std::wstring& Name() const { return name_; }

  private:
    zr::platform::ScopedHandle handle_;
    std::wstring name_;
    zr::log::CServerLog server_log_;
    std::mutex create_guard_;  // the kernel object is created once even when threads race
};

// Scoped ownership of a CMutex (or anything with Lock/Unlock).
template <typename Lockable>
class ScopedLock {
  public:
    explicit ScopedLock(Lockable& lock) : lock_(lock) { lock_.Lock(); }
    ~ScopedLock() { lock_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    Lockable& lock_;
};

}  // namespace zr::sync
