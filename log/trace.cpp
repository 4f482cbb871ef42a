/*
 * Filters, formats and writes trace messages through whichever log is current: the installed one,
 * or a fallback owned by this file. The function name is state shared by all threads using that
 * log, so SetFunction and the trace call that prints it belong inside one Lock/Unlock pair.
 */
#include "log/trace.h"

#include <atomic>
#include <cstdarg>

#include "platform/kernel_objects.h"
#include "platform/text.h"

namespace zr::log {

namespace {

constexpr DWORD kVerbose = kTraceVerbose;
constexpr DWORD kInformation = kTraceInformation;
constexpr DWORD kError = kTraceError;
// One above kError, so a log at this level drops all three kinds of message: 6 > 5.
constexpr DWORD kOff = 6;

std::atomic<CCommonLog*> g_installed{nullptr};

DWORD TraceV(DWORD level, const wchar_t* format, va_list args) {
    CCommonLog& log = TraceLog();
    // At log level 3 a verbose message (2) is dropped before any formatting, while information (3)
    // and errors (5) pass. A dropped message counts as success.
    if (log.Level() > level) return 0;
    const std::wstring message = zr::platform::VFormatW(format, args);
    return log.WriteLine(log.ModuleTag() + L"!" + log.CurrentFunction(), level, message);
}

}  // namespace

CCommonLog& TraceLog() {
    if (CCommonLog* installed = g_installed.load(std::memory_order_acquire)) return *installed;
    static CCommonLog fallback;
    return fallback;
}

void InstallTraceLog(CCommonLog* log) {
    // Only the pointer is stored, so the log must outlive its installation. Release pairs with the
    // acquire load in TraceLog, so a thread that sees the pointer also sees the finished log.
    g_installed.store(log, std::memory_order_release);
}

void Lock() {
    if (HANDLE lock = TraceLog().PrivateLock()) WaitForSingleObject(lock, INFINITE);
}

void Unlock() {
    if (HANDLE lock = TraceLog().PrivateLock()) ReleaseMutex(lock);
}

void SetFunction(const std::wstring& name) {
    CCommonLog& log = TraceLog();
    // A log that is off has no lock to guard the shared name, and writes nothing that would show it.
    if (log.Level() >= kOff) return;
    log.SetCurrentFunction(name);
}

DWORD TraceVerbose(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const DWORD result = TraceV(kVerbose, format, args);
    va_end(args);
    return result;
}

DWORD TraceInformation(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const DWORD result = TraceV(kInformation, format, args);
    va_end(args);
    return result;
}

DWORD TraceError(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const DWORD result = TraceV(kError, format, args);
    va_end(args);
    return result;
}

DWORD TraceAt(DWORD level, const std::wstring& function, const wchar_t* format, ...) {
    Lock();
    SetFunction(function);
    va_list args;
    va_start(args, format);
    const DWORD result = TraceV(level, format, args);
    va_end(args);
    Unlock();
    return result;
}

}  // namespace zr::log
