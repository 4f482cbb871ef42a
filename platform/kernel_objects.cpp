// Mutexes and semaphores with Win32 semantics, and CloseHandle for every handle of the layer.
// "Global\" and "Local\" name one namespace per machine root (this stand-in has one session).
#include "platform/kernel_objects.h"

#include <string>

#include "platform/posix/kernel_objects.inc"

namespace zr::platform::kernel {
namespace {

constexpr std::size_t kMaxNameLength = 260;  // MAX_PATH

// A waitable handle; each handle refers to one object view of the process.
class WaitableHandle : public ZrKernelObject {
  public:
    explicit WaitableHandle(ObjectView* view) : view_(view) {}
    ~WaitableHandle() override { ReleaseView(view_); }
    WaitableHandle(const WaitableHandle&) = delete;
    WaitableHandle& operator=(const WaitableHandle&) = delete;

    ObjectView* view() const { return view_; }
    DWORD Wait(DWORD milliseconds) const {
        return view_->kind == Kind::kMutex ? WaitMutex(view_, milliseconds)
                                           : WaitSemaphore(view_, milliseconds);
    }

  private:
    ObjectView* view_;
};

WaitableHandle* AsWaitable(HANDLE handle, Kind kind) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* waitable = dynamic_cast<WaitableHandle*>(handle);
    return waitable != nullptr && waitable->view()->kind == kind ? waitable : nullptr;
}

// The name under which the object is kept: the namespace prefix dropped, as both prefixes name
// the one namespace of the root.
std::wstring ObjectName(LPCWSTR name) {
    std::wstring_view n(name);
    for (std::wstring_view prefix : {std::wstring_view(L"Global\\"), std::wstring_view(L"Local\\")}) {
        if (n.substr(0, prefix.size()) == prefix) return std::wstring(n.substr(prefix.size()));
    }
    return std::wstring(n);
}

// Creates or opens; the last error is ERROR_ALREADY_EXISTS when an existing object was opened.
HANDLE CreateObject(LPCWSTR name, const CreateArgs& args, bool* created) {
    DWORD error = ERROR_SUCCESS;
    ObjectView* view = nullptr;
    *created = true;
    if (name == nullptr || name[0] == L'\0') {
        view = NewLocalView(args, &error);
    } else {
        if (std::wstring_view(name).size() > kMaxNameLength) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return nullptr;
        }
        view = OpenNamedView(WideToUtf8(ObjectName(name)), args, created, &error);
    }
    if (view == nullptr) {
        SetLastError(error);
        return nullptr;
    }
    SetLastError(*created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return new WaitableHandle(view);
}

}  // namespace
}  // namespace zr::platform::kernel

using zr::platform::kernel::AsWaitable;
using zr::platform::kernel::Kind;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
    bool created = false;
    HANDLE handle = zr::platform::kernel::CreateObject(name, {Kind::kMutex, 0, 0}, &created);
    // An existing mutex keeps its owner: the request for initial ownership only counts at creation.
    if (handle != nullptr && created && initial_owner) {
        DWORD error = GetLastError();
        AsWaitable(handle, Kind::kMutex)->Wait(INFINITE);
        SetLastError(error);
    }
    return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto* waitable = AsWaitable(mutex, Kind::kMutex);
    if (waitable == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return zr::platform::kernel::ReleaseMutexView(waitable->view()) ? TRUE : FALSE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCWSTR name) {
    if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool created = false;
    return zr::platform::kernel::CreateObject(name, {Kind::kSemaphore, initial_count, maximum_count},
                                              &created);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
    auto* waitable = AsWaitable(semaphore, Kind::kSemaphore);
    if (waitable == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return zr::platform::kernel::ReleaseSemaphoreView(waitable->view(), release_count, previous_count)
               ? TRUE
               : FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto* waitable = AsWaitable(handle, Kind::kMutex);
    if (waitable == nullptr) waitable = AsWaitable(handle, Kind::kSemaphore);
    if (waitable == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return waitable->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete handle;
    return TRUE;
}
