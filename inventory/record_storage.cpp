#include "inventory/record_storage.h"

#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>

#if ZR_RECORD_ARENA_POISONS
#include <sanitizer/asan_interface.h>
#endif
// With the vector instructions that every x86-64 has, texts are narrowed and hashed in blocks.
#if defined(__SSE2__) && defined(__x86_64__) && (WCHAR_MAX == 0xFFFF || WCHAR_MAX == 0x7FFFFFFF)
#define ZR_TEXT_IN_BLOCKS 1
#include <emmintrin.h>
#else
#define ZR_TEXT_IN_BLOCKS 0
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

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

std::uint64_t Word(const unsigned char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
std::uint64_t Word32(const unsigned char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

std::size_t BytesOf(std::size_t size, bool wide) {
    return wide ? size * sizeof(wchar_t) : size;
}

// A text of 16 bytes or more is hashed in blocks of 16 from the front, the last one overlapping
// its predecessor: the blocks a wide text is narrowed in, so that a text narrowed in one piece
// is hashed on the way. The texts of one rebuild that differ from each other often differ only
// in the middle (a cache's name in its path), so every byte counts.
#if ZR_TEXT_IN_BLOCKS
// Each block is stirred into the lanes of a vector of words by a multiplication; the lanes are
// folded together at the end.
class BlockHash {
  public:
    void Mix(__m128i block) {
        lanes_ = _mm_mullo_epi16(_mm_xor_si128(lanes_, block), _mm_set1_epi16(static_cast<short>(0x9E37)));
    }
    std::uint64_t Into(std::uint64_t hash) const {
        const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lanes_));
        const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes_, lanes_)));
        return ((hash ^ low) * kMultiplier ^ high) * kMultiplier;
    }

  private:
    __m128i lanes_ = _mm_set1_epi16(static_cast<short>(0x7F4A));
};

std::uint64_t MixBlocks(std::uint64_t hash, const unsigned char* at, std::size_t bytes) {
    const auto load = [at](std::size_t offset) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset));
    };
    BlockHash blocks;
    for (std::size_t offset = 0; offset < bytes - 16; offset += 16) blocks.Mix(load(offset));
    blocks.Mix(load(bytes - 16));
    return blocks.Into(hash);
}
#else
// Whole words, two to a block.
std::uint64_t MixBlocks(std::uint64_t hash, const unsigned char* at, std::size_t bytes) {
    const auto mix = [&hash](const unsigned char* block) {
        hash = ((hash ^ Word(block)) * kMultiplier ^ Word(block + 8)) * kMultiplier;
    };
    for (std::size_t offset = 0; offset < bytes - 16; offset += 16) mix(at + offset);
    mix(at + bytes - 16);
    return hash;
}
#endif

std::uint64_t HashSeed(std::size_t bytes, bool wide) {
    return (2 * bytes + (wide ? 2 : 1)) * kMultiplier;
}
// The multiplications carry every byte into the high bits; the slot is read from them.
std::uint32_t SlotHash(std::uint64_t hash) {
    return static_cast<std::uint32_t>((hash ^ (hash >> 29)) * kMultiplier >> 32);
}

std::uint32_t TextHash(const void* text, std::size_t size, bool wide) {
    const auto* bytes = static_cast<const unsigned char*>(text);
    const std::size_t length = BytesOf(size, wide);
    std::uint64_t hash = HashSeed(length, wide);
    if (length >= 16) return SlotHash(MixBlocks(hash, bytes, length));
    // Two words that overlap when the text is not two words long.
    std::uint64_t first;
    std::uint64_t last;
    if (length >= 8) {
        first = Word(bytes);
        last = Word(bytes + length - 8);
    } else if (length >= 4) {
        first = Word32(bytes);
        last = Word32(bytes + length - 4);
    } else {
        first = bytes[0] | std::uint64_t{bytes[length / 2]} << 8 | std::uint64_t{bytes[length - 1]} << 16;
        last = 0;
    }
    return SlotHash(((hash ^ first) * kMultiplier ^ last) * kMultiplier);
}

// A record text's characters below 0x80 read as themselves.
wchar_t WideOf(unsigned char c) {
    return static_cast<wchar_t>(c);
}

// Wide characters one byte each; gives their bits gathered (a negative character has all the high
// bits): the copy holds the text when they stay below 0x80.
std::uint32_t NarrowCharsOneByOne(const wchar_t* in, std::size_t size, char* out) {
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < size; ++i) {
        seen |= static_cast<std::uint32_t>(in[i]);
        out[i] = static_cast<char>(in[i]);
    }
    return seen;
}

#if ZR_TEXT_IN_BLOCKS
// Packed down with saturation a block at a time: a character that does not fit in a byte comes
// out wrong but shows in the bits gathered beside, which reject the copy. A text that is not a
// whole number of blocks ends with a block that overlaps the one before it, so that every
// length from one block up takes no character one by one; shorter ones take two half blocks
// that overlap the same way. The whole blocks written go into `hash` as well. Inline where a
// record text is kept, so that the hash stays in a register: a call for every piece cost a
// fifth of the narrowing.
__m128i Load(const wchar_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
void StoreLow8(char* at, __m128i bytes) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), bytes);
}
void StoreLow4(char* at, __m128i bytes) {
    const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(at, &low, sizeof low);
}
// The bits of a vector's words, gathered into those of one.
std::uint32_t Gathered(__m128i words) {
    words = _mm_or_si128(words, _mm_srli_si128(words, 8));
    words = _mm_or_si128(words, _mm_srli_si128(words, 4));
    const auto bits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(words));
    return (bits | bits >> 16) & 0xFFFF;
}

// Eight characters from `a` and eight from `b` packed to 16 bytes, and four from each to the low
// eight, as the width of a character asks (below); their bits are gathered into `seen`.
inline __m128i PackEights(const wchar_t* a, const wchar_t* b, __m128i* seen);
inline __m128i PackFours(const wchar_t* a, const wchar_t* b, __m128i* seen);
#if WCHAR_MAX > 0xFFFF
// Four characters a vector, packed to words and then to bytes. A word packed from a character
// outside 0 to 0x7f is outside it as well, so the words, gathered into `seen`, show them.
inline __m128i PackEights(const wchar_t* a, const wchar_t* b, __m128i* seen) {
    const __m128i head = _mm_packs_epi32(Load(a), Load(a + 4));
    const __m128i tail = _mm_packs_epi32(Load(b), Load(b + 4));
    *seen = _mm_or_si128(*seen, _mm_or_si128(head, tail));
    return _mm_packus_epi16(head, tail);
}
inline __m128i PackFours(const wchar_t* a, const wchar_t* b, __m128i* seen) {
    const __m128i words = _mm_packs_epi32(Load(a), Load(b));
    *seen = _mm_or_si128(*seen, words);
    return _mm_packus_epi16(words, words);
}
#else
// Eight characters a vector. The packing reads the characters as signed, so the upper half of the
// range packs to 0; the characters gathered into `seen` still show it.
inline __m128i PackEights(const wchar_t* a, const wchar_t* b, __m128i* seen) {
    const __m128i x = Load(a), y = Load(b);
    *seen = _mm_or_si128(*seen, _mm_or_si128(x, y));
    return _mm_packus_epi16(x, y);
}
inline __m128i PackFours(const wchar_t* a, const wchar_t* b, __m128i* seen) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
    *seen = _mm_or_si128(*seen, _mm_or_si128(x, y));
    return _mm_packus_epi16(_mm_unpacklo_epi64(x, y), _mm_setzero_si128());
}
#endif
// Texts of a block or more: whole blocks from the front, the last one overlapping its
// predecessor, each stored and mixed into `hash`.
[[gnu::always_inline]] inline std::uint32_t NarrowBlocks(const wchar_t* in, std::size_t size, char* out,
                                                         BlockHash* hash) {
    __m128i seen = _mm_setzero_si128();
    const auto block = [in, out, hash, &seen](std::size_t at) {
        const __m128i bytes = PackEights(in + at, in + at + 8, &seen);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), bytes);
        hash->Mix(bytes);
    };
    for (std::size_t at = 0; at < size - 16; at += 16) block(at);
    block(size - 16);
    return Gathered(seen);
}
[[gnu::always_inline]] inline std::uint32_t NarrowChars(const wchar_t* in, std::size_t size, char* out,
                                                        BlockHash* hash) {
    if (size < 4) return NarrowCharsOneByOne(in, size, out);
    // Shorter than a block: two halves that overlap when the text is not twice their length.
    __m128i seen = _mm_setzero_si128();
    if (size < 8) {
        const __m128i bytes = PackFours(in, in + size - 4, &seen);
        StoreLow4(out, bytes);
        StoreLow4(out + size - 4, _mm_srli_si128(bytes, 4));
    } else if (size < 16) {
        const __m128i bytes = PackEights(in, in + size - 8, &seen);
        StoreLow8(out, bytes);
        StoreLow8(out + size - 8, _mm_srli_si128(bytes, 8));
    } else {
        return NarrowBlocks(in, size, out, hash);
    }
    return Gathered(seen);
}
// The hash of a text of one wide piece narrowed whole, as TextHash gives it for the copy.
std::uint32_t NarrowedHash(const char* copy, std::size_t size, const BlockHash& blocks) {
    if (size >= 16) return SlotHash(blocks.Into(HashSeed(size, false)));
    return TextHash(copy, size, false);
}
#else
struct BlockHash {};
std::uint32_t NarrowChars(const wchar_t* in, std::size_t size, char* out, BlockHash*) {
    return NarrowCharsOneByOne(in, size, out);
}
std::uint32_t NarrowedHash(const char* copy, std::size_t size, const BlockHash&) {
    return TextHash(copy, size, false);
}
#endif

// In blocks of a fixed length, which the compiler turns into vector instructions.
wchar_t* WidenChars(const unsigned char* __restrict in, std::size_t size, wchar_t* __restrict out) {
    constexpr std::size_t kBlock = 16;
    std::size_t i = 0;
    for (; size - i >= kBlock; i += kBlock) {
        for (std::size_t k = 0; k < kBlock; ++k) out[i + k] = WideOf(in[i + k]);
    }
    for (; i < size; ++i) out[i] = WideOf(in[i]);
    return out + size;
}

constexpr std::size_t kHeader = RecordArena::kTextHeaderBytes;

// The bytes of a text's header and characters. Texts start at even addresses (see KeptAt) and
// take an even number of bytes, so that one given back leaves no padding behind.
std::size_t KeptBytes(std::size_t size, bool wide) {
    return (kHeader + BytesOf(size, wide) + 1) & ~std::size_t{1};
}

// Storage for a text's header and characters: the arena's while a rebuild runs on this thread,
// the heap's otherwise. Wide characters after the header keep the alignment of its start.
void* Take(RecordArena* arena, std::size_t size, bool wide) {
    const std::size_t bytes = KeptBytes(size, wide);
    if (arena == nullptr) return ::operator new(bytes);
    return arena->Allocate(bytes, wide ? alignof(wchar_t) : 2);
}
void GiveBack(RecordArena* arena, void* taken, std::size_t size, bool wide) {
    if (arena == nullptr) {
        ::operator delete(taken);
    } else {
        arena->GiveBack(taken, KeptBytes(size, wide));
    }
}
void WriteHeader(void* kept, std::uint32_t shape, std::uint32_t home) {
    std::memcpy(kept, &shape, sizeof shape);
    std::memcpy(static_cast<unsigned char*>(kept) + sizeof shape, &home, sizeof home);
}

std::uint32_t CheckedSize(std::size_t size) {
    // The top bits of a text's shape tell its width and whether it is a part.
    if (size >= std::size_t{1} << 30) throw std::length_error("record text too long");
    return static_cast<std::uint32_t>(size);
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

// Inline where a record text is kept, the one place that calls it.
inline const void* RecordArena::KeepWritten(void* written, std::size_t size, bool wide, std::uint32_t hash) {
    TextSlot& slot = slots_[hash >> (32 - kTextSlotBits)];
    const std::uint32_t shape = static_cast<std::uint32_t>(size) | (wide ? std::uint32_t{1} << 31 : 0);
    const std::size_t bytes = BytesOf(size, wide);
    if (slot.hash == hash && slot.shape == shape &&
        std::memcmp(static_cast<const char*>(slot.text) + kTextHeaderBytes,
                    static_cast<const char*>(written) + kTextHeaderBytes, bytes) == 0) {
        GiveBack(written, KeptBytes(size, wide));
        return slot.text;
    }
    slot = TextSlot{written, shape, hash};
    return written;
}

inline void RecordArena::GiveBack(void* last, std::size_t bytes) {
    next_ = reinterpret_cast<std::uintptr_t>(last);
    Poison(last, bytes);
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

wchar_t* TextView::CopyTo(wchar_t* out) const noexcept {
    if (wide_) return zr::platform::CopyChars(out, {static_cast<const wchar_t*>(data_), size_});
    return WidenChars(static_cast<const unsigned char*>(data_), size_, out);
}

void TextView::AppendTo(std::wstring* out) const {
    const std::size_t at = out->size();
    out->resize(at + size_);
    CopyTo(out->data() + at);
}

std::wstring TextView::str() const {
    std::wstring text;
    AppendTo(&text);
    return text;
}

bool operator==(TextView a, TextView b) noexcept {
    if (a.size_ != b.size_) return false;
    if (a.wide_ == b.wide_) {
        return a.size_ == 0 || std::memcmp(a.data_, b.data_, BytesOf(a.size_, a.wide_)) == 0;
    }
    const TextView& wide = a.wide_ ? a : b;
    const TextView& narrow = a.wide_ ? b : a;
    const auto* wide_chars = static_cast<const wchar_t*>(wide.data_);
    const auto* narrow_chars = static_cast<const unsigned char*>(narrow.data_);
    for (std::size_t i = 0; i < a.size_; ++i) {
        if (wide_chars[i] != WideOf(narrow_chars[i])) return false;
    }
    return true;
}

void RecordText::Keep(std::initializer_list<TextView> pieces) {
    std::size_t size = 0;
    bool wide = false;
    for (const TextView& piece : pieces) {
        size += piece.size_;
        wide = wide || piece.kept_wide_;
    }
    if (size == 0) return;
    const std::uint32_t checked = CheckedSize(size);
    RecordArena* arena = detail::t_record_arena;
    void* written = nullptr;
    std::uint32_t hash = 0;
    if (!wide) {
        // Nearly every text is plain: it is written one byte a character, and written again wide
        // when a character turns out not to be. A text of one wide piece is hashed as it is
        // narrowed.
        written = Take(arena, size, false);
        char* const chars = static_cast<char*>(written) + kHeader;
        char* out = chars;
        std::uint32_t bits = 0;
        if (pieces.size() == 1 && pieces.begin()->wide_) {
            BlockHash blocks;
            bits = NarrowChars(static_cast<const wchar_t*>(pieces.begin()->data_), size, out, &blocks);
            if (bits < 0x80 && arena != nullptr) hash = NarrowedHash(out, size, blocks);
        } else {
            for (const TextView& piece : pieces) {
                if (piece.wide_) {
                    BlockHash unused;
                    bits |= NarrowChars(static_cast<const wchar_t*>(piece.data_), piece.size_, out, &unused);
                    if (bits >= 0x80) break;
                } else if (piece.size_ != 0) {
                    std::memcpy(out, piece.data_, piece.size_);
                }
                out += piece.size_;
            }
            if (bits < 0x80 && arena != nullptr) hash = TextHash(chars, size, false);
        }
        if (bits >= 0x80) {
            GiveBack(arena, written, size, false);
            wide = true;
        }
    }
    if (wide) {
        written = Take(arena, size, true);
        wchar_t* const chars = reinterpret_cast<wchar_t*>(static_cast<char*>(written) + kHeader);
        wchar_t* out = chars;
        for (const TextView& piece : pieces) out = piece.CopyTo(out);
        if (arena != nullptr) hash = TextHash(chars, size, true);
    }
    WriteHeader(written, checked | (wide ? kWide : 0), arena != nullptr ? arena->Epoch() : kHeap);
    kept_ = detail::KeptAt(arena != nullptr ? arena->KeepWritten(written, size, wide, hash) : written,
                           arena == nullptr);
}

RecordText RecordText::Part(std::size_t at, std::size_t size) const {
    if (at > this->size() || size > this->size() - at) throw std::out_of_range("record text part");
    RecordText part;
    if (size == 0) return part;
    const bool wide = (Shape() & kWide) != 0;
    const void* chars = static_cast<const char*>(Chars()) + BytesOf(at, wide);
    RecordArena* arena = detail::t_record_arena;
    if (arena != nullptr && Home() == arena->Epoch()) {
        // The header and the pointer to the characters.
        auto* kept = static_cast<unsigned char*>(arena->Allocate(kHeader + sizeof chars, 2));
        WriteHeader(kept, static_cast<std::uint32_t>(size) | (Shape() & kWide) | kPart, Home());
        std::memcpy(kept + kHeader, &chars, sizeof chars);
        part.kept_ = detail::KeptAt(kept, false);
    } else {
        TextView piece;
        piece.data_ = chars;
        piece.size_ = size;
        piece.wide_ = piece.kept_wide_ = wide;
        part.Keep({piece});
    }
    return part;
}

static_assert(sizeof(RecordText) == sizeof(void*), "a record's text stays as small as a pointer");

void RecordText::FreeHeap() noexcept {
    ::operator delete(const_cast<unsigned char*>(kept_.get()));
}

}  // namespace zr::inventory
