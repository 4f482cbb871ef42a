// The common base of every handle the POSIX stand-in hands out (files, devices, mutexes,
// semaphores, the standard streams). CloseHandle deletes through it.
#pragma once

struct ZrKernelObject {
    virtual ~ZrKernelObject() = default;
};
