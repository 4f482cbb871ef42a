#include "com/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string_view>

#include "platform/text.h"

// A BSTR points at its first character; the byte length of the text sits in the 32-bit word just
// before it, as on Windows. The allocation starts one header earlier; the header's first word
// says which size class the block belongs to.
//
// Clients make and free a string for every text property they read, so each thread keeps a few
// freed blocks of each small size and hands them out again (the system's allocator keeps such a
// cache too). Not in sanitizer builds: reused blocks would hide a string used after it was freed.
namespace {

constexpr std::size_t kHeader = sizeof(std::uint64_t);  // keeps the characters aligned
constexpr std::size_t kGranule = 32;
constexpr std::uint32_t kSizeClasses = 16;  // blocks of up to 512 bytes are kept
constexpr std::uint32_t kUncached = kSizeClasses;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint8_t kKeptPerClass = 0;
#else
constexpr std::uint8_t kKeptPerClass = 4;
#endif

enum class CacheState : std::uint8_t { kUnarmed, kOpen, kClosed };

// Zero-initialised and trivially destructible: reached without a guard on every call.
struct BlockCache {
    void* blocks[kSizeClasses][kKeptPerClass > 0 ? kKeptPerClass : 1];
    std::uint8_t count[kSizeClasses];
    // Unarmed until the first block is kept (then the release at the thread's end is registered);
    // closed once that release ran: blocks go back to the heap.
    CacheState state;
};
thread_local BlockCache t_cache;

struct CacheRelease {
    void Arm() {}
    ~CacheRelease() {
        t_cache.state = CacheState::kClosed;
        for (std::uint32_t c = 0; c < kSizeClasses; ++c) {
            for (std::uint8_t i = 0; i < t_cache.count[c]; ++i) std::free(t_cache.blocks[c][i]);
            t_cache.count[c] = 0;
        }
    }
};
thread_local CacheRelease t_release;

std::uint32_t* LengthWord(BSTR s) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - sizeof(std::uint32_t));
}

std::uint32_t* ClassWord(char* block) {
    return reinterpret_cast<std::uint32_t*>(block);
}

char* AllocateBlock(std::size_t bytes) {
    const std::size_t size_class = (bytes - 1) / kGranule;
    if (size_class < kSizeClasses) {
        BlockCache& cache = t_cache;
        const std::uint8_t kept = cache.count[size_class];
        char* block = nullptr;
        if (kept > 0) {
            cache.count[size_class] = static_cast<std::uint8_t>(kept - 1);
            block = static_cast<char*>(cache.blocks[size_class][kept - 1]);
        } else {
            block = static_cast<char*>(std::malloc((size_class + 1) * kGranule));
            if (block == nullptr) return nullptr;
        }
        *ClassWord(block) = static_cast<std::uint32_t>(size_class);
        return block;
    }
    char* block = static_cast<char*>(std::malloc(bytes));
    if (block != nullptr) *ClassWord(block) = kUncached;
    return block;
}

// A block the cache did not take at once: the first kept one arms the release.
__attribute__((noinline)) void FreeBlockSlowly(char* block, std::uint32_t size_class) {
    BlockCache& cache = t_cache;
    if (size_class < kSizeClasses && cache.state == CacheState::kUnarmed && kKeptPerClass > 0) {
        cache.state = CacheState::kOpen;
        t_release.Arm();
        cache.blocks[size_class][cache.count[size_class]++] = block;
        return;
    }
    std::free(block);
}

void FreeBlock(char* block) {
    const std::uint32_t size_class = *ClassWord(block);
    if (size_class < kSizeClasses) {
        BlockCache& cache = t_cache;
        const std::uint8_t kept = cache.count[size_class];
        if (kept < kKeptPerClass && cache.state == CacheState::kOpen) {
            cache.blocks[size_class][kept] = block;
            cache.count[size_class] = static_cast<std::uint8_t>(kept + 1);
            return;
        }
    }
    FreeBlockSlowly(block, size_class);
}

}  // namespace

BSTR SysAllocStringLen(const wchar_t* text, UINT length) {
    constexpr std::size_t kMaxChars =
        (std::numeric_limits<std::uint32_t>::max() - kHeader) / sizeof(wchar_t) - 1;
    if (length > kMaxChars) return nullptr;
    char* block = AllocateBlock(kHeader + (static_cast<std::size_t>(length) + 1) * sizeof(wchar_t));
    if (block == nullptr) return nullptr;
    BSTR s = reinterpret_cast<BSTR>(block + kHeader);
    *LengthWord(s) = static_cast<std::uint32_t>(length * sizeof(wchar_t));
    if (text != nullptr && length > 0) {
        // Most strings made are short names and values: copied without a library call.
        zr::platform::CopyChars(s, std::wstring_view(text, length));
    } else if (length > 0) {
        std::memset(s, 0, length * sizeof(wchar_t));
    }
    s[length] = L'\0';
    return s;
}

BSTR SysAllocString(const wchar_t* text) {
    if (text == nullptr) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
    if (text == nullptr) return;
    FreeBlock(reinterpret_cast<char*>(text) - kHeader);
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    return *LengthWord(text) / sizeof(wchar_t);
}
