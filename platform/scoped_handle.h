// ScopedHandle: the one owner of a kernel object or file handle, closed when the owner goes.
// Both null and INVALID_HANDLE_VALUE mean "none", as the calls that make handles return either.
#pragma once

#include <utility>

#include "platform/kernel_objects.h"

namespace zr::platform {

class ScopedHandle {
  public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle() { Close(); }
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    // Closes the handle held and takes `handle`.
    void Reset(HANDLE handle = nullptr) {
        Close();
        handle_ = handle;
    }
    // Gives the handle up without closing it.
    HANDLE Release() { return std::exchange(handle_, nullptr); }
    // False when the handle held could not be closed (it is let go all the same).
    bool Close() {
        const HANDLE handle = Release();
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
        return CloseHandle(handle) != FALSE;
    }

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace zr::platform
