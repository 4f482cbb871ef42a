// Trace helpers over the module-wide trace log. Every trace point does:
//   Lock(); SetFunction(L"CZRProcessorProv::Initialize"); TraceVerbose(L"Entering"); Unlock();
// (TraceAt below does the same in one statement.)
#pragma once

#include <string>

#include "log/common_log.h"

namespace zr::log {

// The module's one trace log. The module installs the log it builds at load (in its order of
// static objects) and uninstalls it (nullptr) at unload; without one installed, a lazily built
// log of this process serves, silent until its LogInit.
CCommonLog& TraceLog();
void InstallTraceLog(CCommonLog* log);

// The levels of the three trace calls.
inline constexpr DWORD kTraceVerbose = 2;
inline constexpr DWORD kTraceInformation = 3;
inline constexpr DWORD kTraceError = 5;

void Lock();
void Unlock();
void SetFunction(const std::wstring& name);
DWORD TraceVerbose(const wchar_t* format, ...);      // level 2
DWORD TraceInformation(const wchar_t* format, ...);  // level 3
DWORD TraceError(const wchar_t* format, ...);        // level 5

// Lock, SetFunction, one message, Unlock.
DWORD TraceAt(DWORD level, const std::wstring& function, const wchar_t* format, ...);

}  // namespace zr::log
