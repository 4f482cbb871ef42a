#include "inventory/record_storage.h"

#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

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

// Every start of an arena gets a number no live arena holds, so that a text can tell whether it
// lives in the arena of the rebuild at hand (the numbers come round again only after four
// billion rebuilds); 0 and 1 are no arena's.
std::uint32_t NextEpoch() {
    static std::atomic<std::uint32_t> last{1};
    std::uint32_t epoch = last.fetch_add(1, std::memory_order_relaxed) + 1;
    while (epoch < 2) epoch = last.fetch_add(1, std::memory_order_relaxed) + 1;
    return epoch;
}

// The texts of one rebuild that differ from each other of the same length differ in their first
// or last characters (numbers, names, keys), so the hash reads those: a long text costs no more
// than a short one, and a text that meets an unequal one in its slot just takes the slot.
constexpr std::size_t kHeadBytes = 8 * sizeof(wchar_t);
constexpr std::size_t kTailBytes = 16 * sizeof(wchar_t);
constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

std::uint64_t Word(const unsigned char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Bytes of at least one word: whole words, the last one overlapping its predecessor.
std::uint64_t MixWords(std::uint64_t hash, const unsigned char* at, std::size_t bytes) {
    const unsigned char* last = at + bytes - 8;
    for (; at < last; at += 8) hash = (hash ^ Word(at)) * kMultiplier;
    return (hash ^ Word(last)) * kMultiplier;
}

std::uint32_t TextHash(std::wstring_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size() * sizeof(wchar_t);
    std::uint64_t hash = (size + 1) * kMultiplier;
    if (size < 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, size);
        hash = (hash ^ word) * kMultiplier;
    } else if (size <= kHeadBytes + kTailBytes) {
        hash = MixWords(hash, bytes, size);
    } else {
        hash = MixWords(hash, bytes, kHeadBytes);
        hash = MixWords(hash, bytes + size - kTailBytes, kTailBytes);
    }
    // The multiplications carry every byte into the high bits; the slot is read from them.
    return static_cast<std::uint32_t>((hash ^ (hash >> 29)) * kMultiplier >> 32);
}

std::uint32_t CheckedSize(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("record text too long");
    return static_cast<std::uint32_t>(size);
}

// Writes the pieces one after another and a NUL after them.
void WriteJoined(wchar_t* out, std::initializer_list<std::wstring_view> pieces) {
    *zr::platform::WriteJoined(out, pieces) = L'\0';
}

}  // namespace

#if ZR_RECORD_ARENA_POISONS
void RecordArena::Unpoison(void* at, std::size_t bytes) {
    ASAN_UNPOISON_MEMORY_REGION(at, bytes);
}
#endif

RecordArena::RecordArena() : epoch_(NextEpoch()) {}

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

RecordArena::TextSlot& RecordArena::SlotOf(std::uint32_t hash) {
    return slots_[hash >> (32 - kTextSlotBits)];
}

bool RecordArena::Holds(const TextSlot& slot, std::uint32_t hash, std::wstring_view text) {
    return slot.hash == hash && slot.size == text.size() &&
           std::wmemcmp(slot.text, text.data(), text.size()) == 0;
}

const wchar_t* RecordArena::KeepText(std::wstring_view text) {
    const std::uint32_t hash = TextHash(text);
    TextSlot& slot = SlotOf(hash);
    if (Holds(slot, hash, text)) return slot.text;
    auto* kept = static_cast<wchar_t*>(Allocate((text.size() + 1) * sizeof(wchar_t), alignof(wchar_t)));
    std::memcpy(kept, text.data(), text.size() * sizeof(wchar_t));
    kept[text.size()] = L'\0';
    slot = TextSlot{kept, static_cast<std::uint32_t>(text.size()), hash};
    return kept;
}

const wchar_t* RecordArena::KeepJoined(std::initializer_list<std::wstring_view> pieces, std::size_t size) {
    // Written where it would be kept, and given back when an equal text is found.
    const std::size_t bytes = (size + 1) * sizeof(wchar_t);
    auto* written = static_cast<wchar_t*>(Allocate(bytes, alignof(wchar_t)));
    WriteJoined(written, pieces);
    const std::wstring_view text(written, size);
    const std::uint32_t hash = TextHash(text);
    TextSlot& slot = SlotOf(hash);
    if (Holds(slot, hash, text)) {
        next_ = reinterpret_cast<std::uintptr_t>(written);
        Poison(written, bytes);
        return slot.text;
    }
    slot = TextSlot{written, static_cast<std::uint32_t>(size), hash};
    return written;
}

std::size_t RecordArena::BytesInUse() const {
    std::size_t bytes = 0;
    for (const Block* block = first_; block != nullptr; block = block->next) {
        if (block == current_) return bytes + (next_ - reinterpret_cast<std::uintptr_t>(block + 1));
        bytes += block->size;
    }
    return bytes;
}

void RecordArena::Release() {
    slots_.fill(TextSlot{});
    epoch_ = NextEpoch();
    for (Block* block = first_; block != nullptr; block = block->next) Poison(block + 1, block->size);
    if (first_ != nullptr) {
        Start(first_);
    } else {
        current_ = nullptr;
        next_ = end_ = 0;
    }
}

void RecordText::Take(std::wstring_view text) {
    if (text.empty()) return;
    const std::uint32_t size = CheckedSize(text.size());
    if (RecordArena* arena = detail::t_record_arena; arena != nullptr) {
        data_ = arena->KeepText(text);
        home_ = arena->Epoch();
    } else {
        auto* own = static_cast<wchar_t*>(::operator new((text.size() + 1) * sizeof(wchar_t)));
        std::memcpy(own, text.data(), text.size() * sizeof(wchar_t));
        own[text.size()] = L'\0';
        data_ = own;
        home_ = kHeap;
    }
    size_ = size;
}

RecordText& RecordText::AssignConcat(std::initializer_list<std::wstring_view> pieces) {
    RecordText made;
    const std::size_t size = CheckedSize(zr::platform::JoinedLength(pieces));
    if (size != 0) {
        if (RecordArena* arena = detail::t_record_arena; arena != nullptr) {
            made.data_ = arena->KeepJoined(pieces, size);
            made.home_ = arena->Epoch();
        } else {
            auto* own = static_cast<wchar_t*>(::operator new((size + 1) * sizeof(wchar_t)));
            WriteJoined(own, pieces);
            made.data_ = own;
            made.home_ = kHeap;
        }
        made.size_ = static_cast<std::uint32_t>(size);
    }
    Swap(made);
    return *this;
}

void RecordText::FreeHeap() noexcept {
    ::operator delete(const_cast<wchar_t*>(data_));
}

}  // namespace zr::inventory
