// Kernel objects: mutexes and semaphores, named or unnamed, with Win32 semantics.
// Names are case-sensitive; "Global\" names are machine-wide within one machine root and kept
// apart between roots. Objects are created owner-only.
#pragma once

#include "platform/win_types.h"

#ifdef _WIN32
#include <sddl.h>
#else

// As on Windows, a descriptor is an untyped block and the attributes are a plain structure that
// the caller fills in whole.
using PSECURITY_DESCRIPTOR = void*;
using HLOCAL = void*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    PSECURITY_DESCRIPTOR lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Mutex: owned per thread and recursively. An existing name opens the object; the call then
// succeeds and GetLastError() is ERROR_ALREADY_EXISTS (else ERROR_SUCCESS). Null on failure.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initial_owner, LPCWSTR name);
// False with ERROR_NOT_OWNER (288) when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);

// Semaphore with an initial and a maximum count; same naming rules as mutexes.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES security, LONG initial_count, LONG maximum_count, LPCWSTR name);
// False with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);

// WAIT_OBJECT_0; WAIT_ABANDONED when a mutex's owning thread or process ended while holding it
// (the caller then owns it); WAIT_TIMEOUT; WAIT_FAILED with the last error set.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Closes any handle of the platform layer (kernel objects and files).
BOOL CloseHandle(HANDLE handle);

// Security descriptors from their string form (SDDL). A malformed string fails with
// ERROR_INVALID_PARAMETER. Applied to an object, any descriptor makes it owner-only.
constexpr DWORD SDDL_REVISION_1 = 1;
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR sddl, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor, PULONG size);
HLOCAL LocalFree(HLOCAL memory);  // frees what the conversion above handed out

#endif  // _WIN32
