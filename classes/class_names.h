// Class names that instances carry as values (CreationClassName) and that paths are matched with.
#pragma once

namespace zr::classes {

inline constexpr wchar_t kProcessorChipClass[] = L"ZR_ProcessorChip";
inline constexpr wchar_t kProcessorClass[] = L"ZR_Processor";
inline constexpr wchar_t kProcessorCacheMemoryClass[] = L"ZR_ProcessorCacheMemory";

}  // namespace zr::classes
