// The interface and class served by the small in-process test server libraries.
#pragma once

#include "com/unknown.h"

struct ITestServerObject : IUnknown {
    // The outer object the class factory was given (null when not aggregated).
    virtual IUnknown* Outer() = 0;
    // The library's lock count: living objects plus server locks.
    virtual long LockCount() = 0;
};
ZR_UUID_DECL(ITestServerObject, 0x5a0c2b1e, 0x41d7, 0x4c8e, 0x9a, 0x11, 0x3e, 0x62, 0x70, 0x0b, 0xd4, 0x01)

inline constexpr CLSID CLSID_TestServerObject{
    0x5a0c2b1e, 0x41d7, 0x4c8e, {0x9a, 0x11, 0x3e, 0x62, 0x70, 0x0b, 0xd4, 0x02}};
