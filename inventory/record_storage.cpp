#include "inventory/record_storage.h"

#include <algorithm>
#include <new>

#if ZR_RECORD_ARENA_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace zr::inventory {

namespace {

void Poison([[maybe_unused]] void* at, [[maybe_unused]] std::size_t bytes) {
#if ZR_RECORD_ARENA_POISONS
    ASAN_POISON_MEMORY_REGION(at, bytes);
#endif
}

}  // namespace

#if ZR_RECORD_ARENA_POISONS
void RecordArena::Unpoison(void* at, std::size_t bytes) {
    ASAN_UNPOISON_MEMORY_REGION(at, bytes);
}
#endif

RecordArena::~RecordArena() {
    while (first_ != nullptr) {
        Block* next = first_->next;
#if ZR_RECORD_ARENA_POISONS
        Unpoison(first_, sizeof(Block) + first_->size);
#endif
        ::operator delete(first_);
        first_ = next;
    }
}

void RecordArena::Start(Block* block) {
    current_ = block;
    next_ = reinterpret_cast<std::uintptr_t>(block + 1);
    end_ = next_ + block->size;
}

void* RecordArena::Grow(std::size_t bytes, std::size_t alignment) {
    if (bytes > std::size_t(-1) / 4 || alignment > std::size_t(-1) / 4) throw std::bad_alloc();
    const std::size_t needed = bytes + alignment;
    // The blocks kept from an earlier rebuild come first; one that is too small for a large
    // request is skipped for this rebuild.
    Block* after = current_;
    Block* block = current_ != nullptr ? current_->next : first_;
    while (block != nullptr && block->size < needed) {
        after = block;
        block = block->next;
    }
    if (block == nullptr) {
        const std::size_t size = std::max(kBlockSize, needed);
        block = static_cast<Block*>(::operator new(sizeof(Block) + size));
        block->next = nullptr;
        block->size = size;
        Poison(block + 1, size);
        if (after != nullptr) {
            after->next = block;
        } else {
            first_ = block;
        }
    }
    Start(block);
    return Allocate(bytes, alignment);
}

void RecordArena::Release() {
    for (Block* block = first_; block != nullptr; block = block->next) Poison(block + 1, block->size);
    if (first_ != nullptr) {
        Start(first_);
    } else {
        current_ = nullptr;
        next_ = end_ = 0;
    }
}

}  // namespace zr::inventory
