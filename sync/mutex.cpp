#include "sync/mutex.h"

#include "platform/kernel_objects.h"

namespace zr::sync {

namespace {

constexpr const wchar_t* kNamePrefix = L"Global\\wmi_";
// One text for every failure, as the server log's readers know it.
constexpr const wchar_t* kFailureFormat = L"CreateSemaphore(Mutex) failed.  Last error:  %d";

}  // namespace

CMutex::CMutex() {
    server_log_.SetPrefix(L"Mutex::");
    // A server log that cannot start stays silent; the mutex works all the same.
    static_cast<void>(server_log_.Configure());
}

CMutex::~CMutex() {
    if (!handle_.Close()) {
        const DWORD error = GetLastError();
        server_log_.Error1(kFailureFormat, static_cast<int>(error));
    }
}

void CMutex::SetName(const std::wstring& name) {
    name_ = kNamePrefix + name;
}

void CMutex::Lock() {
    HANDLE handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(create_guard_);
        if (!handle_.IsValid()) {
            // A failed creation leaves the handle null, so the next Lock tries again.
            handle_.Reset(CreateMutexW(nullptr, FALSE, name_.empty() ? nullptr : name_.c_str()));
            if (!handle_.IsValid()) {
                const DWORD error = GetLastError();
                server_log_.Error1(kFailureFormat, static_cast<int>(error));
                return;
            }
        }
        handle = handle_.Get();
    }
    if (WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) {
        const DWORD error = GetLastError();
        server_log_.Error1(kFailureFormat, static_cast<int>(error));
    }
}

void CMutex::Unlock() {
    HANDLE handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(create_guard_);
        handle = handle_.Get();
    }
    if (handle == nullptr) return;
    if (!ReleaseMutex(handle)) {
        const DWORD error = GetLastError();
        server_log_.Error1(kFailureFormat, static_cast<int>(error));
    }
}

}  // namespace zr::sync
