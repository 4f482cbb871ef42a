// Class identifiers that the SDK headers declare but the import libraries do not define.
#include <windows.h>
#include <wmiutils.h>

extern "C" const CLSID CLSID_WbemDefPath = {
    0xcf4cc405, 0xe2c5, 0x4ddd, {0xb3, 0xce, 0x5e, 0x75, 0x82, 0xd8, 0xc9, 0xfa}};
