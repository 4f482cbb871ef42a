// Where the texts and lists of the inventory's records live. A rebuild makes thousands of small
// texts that all live exactly as long as the lists of that rebuild; they are carved from the
// inventory's arena, taken back as a whole when the next rebuild empties the lists (which then
// starts the arena over) or the inventory goes, instead of one heap block each.
//
// A record member takes the arena of the rebuild that runs on the constructing thread (see
// RecordArenaScope), and the heap everywhere else: a record or a value copied outside a rebuild
// (a test's expectation, a copy a reader keeps) owns its own heap storage and never points into
// an arena.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZR_RECORD_ARENA_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZR_RECORD_ARENA_POISONS 1
#endif
#endif
#ifndef ZR_RECORD_ARENA_POISONS
#define ZR_RECORD_ARENA_POISONS 0
#endif

namespace zr::inventory {

// One rebuild's storage: fixed blocks carved from front to back, never given back one piece at a
// time. Release starts again at the first block and keeps the blocks, so that a machine of a
// steady size rebuilds into pages it already has; they go with the arena.
class RecordArena {
  public:
    // 256 KiB with the headers of the block and of the heap, so that a block takes whole pages;
    // an 8-socket machine of 64 cores of 2 threads takes about two dozen.
    static constexpr std::size_t kBlockSize = (std::size_t{256} << 10) - 64;

    RecordArena() = default;
    RecordArena(const RecordArena&) = delete;
    RecordArena& operator=(const RecordArena&) = delete;
    ~RecordArena();

    void* Allocate(std::size_t bytes, std::size_t alignment) {
        if (bytes == 0) bytes = 1;  // every allocation has an address of its own
        const std::uintptr_t at = (next_ + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
        if (at < next_ || at > end_ || end_ - at < bytes) return Grow(bytes, alignment);
        next_ = at + bytes;
#if ZR_RECORD_ARENA_POISONS
        Unpoison(reinterpret_cast<void*>(at), bytes);
#endif
        return reinterpret_cast<void*>(at);
    }
    // Nothing made from the arena may be used afterwards.
    void Release();

  private:
    struct Block {
        Block* next;
        std::size_t size;  // bytes after the header
    };
    void* Grow(std::size_t bytes, std::size_t alignment);
    void Start(Block* block);
#if ZR_RECORD_ARENA_POISONS
    // Under the address sanitizer, storage the arena has not handed out (or has taken back)
    // cannot be touched.
    static void Unpoison(void* at, std::size_t bytes);
#endif

    Block* first_ = nullptr;
    Block* current_ = nullptr;
    std::uintptr_t next_ = 0;
    std::uintptr_t end_ = 0;
};

namespace detail {
// The arena of the rebuild running on this thread; null outside a rebuild.
inline thread_local RecordArena* t_record_arena = nullptr;
}  // namespace detail

template <typename T>
class RecordAllocator {
  public:
    using value_type = T;
    // A container keeps the storage it was made with: assignments copy into it, so a record in
    // the lists never takes heap storage from a temporary and a heap copy never takes arena
    // storage; a swap of two containers made in different places is not allowed.
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;
    using is_always_equal = std::false_type;

    RecordAllocator() noexcept : arena_(detail::t_record_arena) {}
    template <typename U>
    RecordAllocator(const RecordAllocator<U>& other) noexcept : arena_(other.arena_) {}

    T* allocate(std::size_t n) {
        if (arena_ == nullptr) return std::allocator<T>().allocate(n);
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T)));
    }
    // Arena storage goes back with its whole arena.
    void deallocate(T* p, std::size_t n) noexcept {
        if (arena_ == nullptr) std::allocator<T>().deallocate(p, n);
    }
    // A copy lives where it is made, not where its original lives.
    RecordAllocator select_on_container_copy_construction() const noexcept { return RecordAllocator(); }

    template <typename U>
    friend bool operator==(const RecordAllocator& a, const RecordAllocator<U>& b) noexcept {
        return a.arena_ == b.arena_;
    }

  private:
    template <typename U>
    friend class RecordAllocator;
    RecordArena* arena_;
};

using RecordText = std::basic_string<wchar_t, std::char_traits<wchar_t>, RecordAllocator<wchar_t>>;
template <typename T>
using RecordList = std::vector<T, RecordAllocator<T>>;

// A record's texts and lists compare with the plain ones by value.
inline bool operator==(const RecordText& a, const std::wstring& b) {
    return std::wstring_view(a) == std::wstring_view(b);
}
template <typename T, typename U>
bool operator==(const RecordList<T>& a, const std::vector<U>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Replaces a record's list of texts.
inline void AssignTexts(RecordList<RecordText>* list, std::initializer_list<std::wstring_view> texts) {
    list->clear();
    list->reserve(texts.size());
    for (const std::wstring_view text : texts) list->emplace_back(text);
}

// While it lives, record members made on this thread take their storage from the arena.
class RecordArenaScope {
  public:
    explicit RecordArenaScope(RecordArena& arena) : previous_(detail::t_record_arena) {
        detail::t_record_arena = &arena;
    }
    ~RecordArenaScope() { detail::t_record_arena = previous_; }
    RecordArenaScope(const RecordArenaScope&) = delete;
    RecordArenaScope& operator=(const RecordArenaScope&) = delete;

  private:
    RecordArena* previous_;
};

}  // namespace zr::inventory
