// Where the texts and lists of the inventory's records live. A rebuild makes thousands of small
// texts that all live exactly as long as the lists of that rebuild; they are carved from the
// inventory's arena, taken back as a whole when the next rebuild empties the lists (which then
// starts the arena over) or the inventory goes, instead of one heap block each. Most of them say
// the same thing as another (a name that is also the caption, the status of every record, the
// name of a cache level of every core): an arena keeps such a text once and its records share it.
//
// A record member takes the arena of the rebuild that runs on the constructing thread (see
// RecordArenaScope), and the heap everywhere else: a record or a value copied outside a rebuild
// (a test's expectation, a copy a reader keeps) owns its own heap storage and never points into
// an arena.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/text.h"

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
    // an 8-socket machine of 64 cores of 2 threads takes about seven.
    static constexpr std::size_t kBlockSize = (std::size_t{256} << 10) - 64;
    // Texts kept for sharing, by the hash of the text: a later text that finds its equal in its
    // slot takes that one's storage, one that does not is stored and takes the slot.
    static constexpr unsigned kTextSlotBits = 9;
    static constexpr std::size_t kTextSlots = std::size_t{1} << kTextSlotBits;
    // A record text is kept behind a header of this many bytes, which the text fills in.
    static constexpr std::size_t kTextHeaderBytes = 8;

    RecordArena();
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
    // Of a non-empty text just written where the last Allocate put it (its header, then `size`
    // characters of one byte, or wide ones) and its `hash`, which picks its slot: an equal text
    // kept earlier in this rebuild when its slot still holds it, and the written one is given
    // back; the written one otherwise, which takes the slot.
    const void* KeepWritten(void* written, std::size_t size, bool wide, std::uint32_t hash);
    // Takes back the last allocation, of `bytes` from `last`, which is not used after all.
    void GiveBack(void* last, std::size_t bytes);
    // Nothing made from the arena may be used afterwards.
    void Release();

    // Names this arena's contents until the next Release; never 0 or 1 (see RecordText).
    std::uint32_t Epoch() const {
        return epoch_;
    }
    // The bytes taken since the last Release, the unused ends of blocks before the current one
    // included.
    std::size_t BytesInUse() const;

  private:
    struct Block {
        Block* next;
        std::size_t size;  // bytes after the header
    };
    struct TextSlot {
        const void* text;
        std::uint32_t shape;  // the number of characters, and the top bit for wide ones
        std::uint32_t hash;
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
    std::uint32_t epoch_;
    std::array<TextSlot, kTextSlots> slots_{};
};

namespace detail {
// The arena of the rebuild running on this thread; null outside a rebuild.
inline thread_local RecordArena* t_record_arena = nullptr;

// Where a record's text or list of values is kept: no storage, a heap copy of its own, or arena
// storage of the arena whose epoch it holds.
inline constexpr std::uint32_t kNoStorage = 0;
inline constexpr std::uint32_t kHeapHome = 1;
inline constexpr std::uint32_t kFirstEpoch = 2;
// The epoch of the arena of the rebuild running on this thread; kNoStorage outside one.
inline std::uint32_t CurrentEpoch() noexcept {
    return t_record_arena != nullptr ? t_record_arena->Epoch() : kNoStorage;
}

// Where a text or a list of values is kept, and whether that is a heap copy of its own, which its
// holder frees. The lowest bit tells, so that a holder of arena storage may go after its arena
// was released without touching the storage; everything kept starts at an even address.
class KeptAt {
  public:
    KeptAt() noexcept = default;
    KeptAt(const void* at, bool heap) noexcept
        : bits_(reinterpret_cast<std::uintptr_t>(at) | (heap ? kHeapBit : 0)) {}
    const unsigned char* get() const noexcept {
        return reinterpret_cast<const unsigned char*>(bits_ & ~kHeapBit);
    }
    bool heap() const noexcept { return (bits_ & kHeapBit) != 0; }
    explicit operator bool() const noexcept { return bits_ != 0; }
    friend bool operator==(KeptAt a, KeptAt b) noexcept { return a.bits_ == b.bits_; }

  private:
    static constexpr std::uintptr_t kHeapBit = 1;
    std::uintptr_t bits_ = 0;
};
}  // namespace detail

class RecordText;

// What reads as a plain wide text: a literal, a string, a view, a number written as a piece.
template <typename T>
concept PlainText = std::is_convertible_v<const T&, std::wstring_view>;

// A text as readers and joins take it: a plain wide text, or a record's text as it is kept. It
// shows the characters of the text it was made from, which must outlive it.
class TextView {
  public:
    constexpr TextView() noexcept = default;  // the empty text
    template <PlainText T>
    TextView(const T& text) noexcept {  // NOLINT: stands in lists of pieces and for keys
        const std::wstring_view wide(text);
        data_ = wide.data();
        size_ = wide.size();
        wide_ = true;
    }
    TextView(const RecordText& text) noexcept;  // NOLINT: as above

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    wchar_t operator[](std::size_t i) const noexcept {
        return wide_ ? static_cast<const wchar_t*>(data_)[i]
                     : static_cast<wchar_t>(static_cast<const unsigned char*>(data_)[i]);
    }
    // Writes the characters to `out` (no NUL) and gives the end of what was written.
    wchar_t* CopyTo(wchar_t* out) const noexcept;
    void AppendTo(std::wstring* out) const;
    std::wstring str() const;

    friend bool operator==(TextView a, TextView b) noexcept;

  private:
    friend class RecordText;
    const void* data_ = nullptr;  // wchar_t when wide_, one byte a character otherwise
    std::size_t size_ = 0;
    bool wide_ = false;
    // Of a record's text kept wide (which holds a character that is not below 0x80, or is a part
    // of one that does): a text joined from it is wide as well.
    bool kept_wide_ = false;
};

// A record's text: immutable once given, as small as a pointer. A text whose characters are all
// below 0x80 (as nearly every one is) keeps one byte a character, any other one keeps wide
// characters; readers take it through the members below, or as a TextView. Inside a rebuild its
// characters live in the rebuild's arena, shared with every equal text that was copied from it or
// found it kept, and a part of another text (a key inside its path) shares that one's characters;
// elsewhere it owns a heap copy of its own. A copy takes its storage where it is made, so a copy
// made outside a rebuild outlives the rebuild's arena.
class RecordText {
  public:
    constexpr RecordText() noexcept = default;
    explicit RecordText(std::wstring_view text) { Keep({text}); }
    // As a literal becomes a string: lists of texts are written as lists of literals.
    RecordText(const wchar_t* text) : RecordText(std::wstring_view(text)) {}
    explicit RecordText(const std::wstring& text) : RecordText(std::wstring_view(text)) {}
    RecordText(const RecordText& other) { CopyFrom(other); }
    // The storage goes along, as it does for a container moved with its allocator.
    RecordText(RecordText&& other) noexcept : kept_(other.kept_) { other.kept_ = {}; }
    ~RecordText() { Free(); }

    RecordText& operator=(const RecordText& other) {
        if (this != &other) {
            RecordText copy(other);
            Swap(copy);
        }
        return *this;
    }
    // Takes the other's storage where that storage may live here, copies it otherwise (arena
    // storage outside its own rebuild).
    RecordText& operator=(RecordText&& other) {
        if (this == &other) return *this;
        const std::uint32_t home = other.Home();
        if (home >= kFirstEpoch && home != CurrentEpoch()) return *this = other;
        RecordText taken(std::move(other));
        Swap(taken);
        return *this;
    }
    RecordText& operator=(std::wstring_view text) {
        RecordText made(text);
        Swap(made);
        return *this;
    }
    RecordText& operator=(const wchar_t* text) { return *this = std::wstring_view(text); }
    RecordText& operator=(const std::wstring& text) { return *this = std::wstring_view(text); }
    // The pieces one after another, written straight where the text is kept.
    RecordText& AssignConcat(std::initializer_list<TextView> pieces) {
        RecordText made;
        made.Keep(pieces);
        Swap(made);
        return *this;
    }

    std::size_t size() const noexcept { return Shape() & kSize; }
    bool empty() const noexcept { return !kept_; }
    wchar_t operator[](std::size_t i) const noexcept { return TextView(*this)[i]; }
    // Writes the characters to `out` (no NUL) and gives the end of what was written.
    wchar_t* CopyTo(wchar_t* out) const noexcept { return TextView(*this).CopyTo(out); }
    void AppendTo(std::wstring* out) const { TextView(*this).AppendTo(out); }
    // The text as a plain one.
    std::wstring str() const { return TextView(*this).str(); }
    // Where the characters are kept: equal texts of one rebuild share it; null for the empty text.
    const void* storage() const noexcept { return Chars(); }

    // The `size` characters from `at` on (which must lie inside this text) as a text of their own:
    // inside the rebuild that kept this one they are this one's characters, elsewhere a copy.
    RecordText Part(std::size_t at, std::size_t size) const;
    // `text` kept as a part of this one, which was kept from `written`, where `written` holds its
    // exact characters; on its own otherwise. They are looked for at `*at` first, which is then
    // set to where they were found: the paths of one kind of record differ only from the key on,
    // so the key of one is where the key of the one before was.
    RecordText PartOr(std::wstring_view written, std::wstring_view text, std::size_t* at) const {
        if (text.empty() || written.size() != size()) return RecordText(text);
        if (written.substr(std::min(*at, written.size()), text.size()) != text) {
            const std::size_t found = written.find(text);
            if (found == std::wstring_view::npos) return RecordText(text);
            *at = found;
        }
        return Part(*at, text.size());
    }

    friend bool operator==(const RecordText& a, const RecordText& b) noexcept {
        return a.kept_ == b.kept_ || TextView(a) == TextView(b);
    }
    friend bool operator==(const RecordText& a, std::wstring_view b) noexcept { return TextView(a) == b; }
    friend bool operator==(const RecordText& a, const wchar_t* b) noexcept { return TextView(a) == b; }
    // A text made from a record's text is a plain one.
    friend std::wstring operator+(const RecordText& a, std::wstring_view b) {
        std::wstring joined;
        joined.reserve(a.size() + b.size());
        a.AppendTo(&joined);
        return joined.append(b);
    }
    friend std::wstring operator+(std::wstring_view a, const RecordText& b) {
        std::wstring joined;
        joined.reserve(a.size() + b.size());
        joined.append(a);
        b.AppendTo(&joined);
        return joined;
    }

  private:
    friend class TextView;
    // What a text's home says (see detail::kNoStorage).
    static constexpr std::uint32_t kNoStorage = detail::kNoStorage;
    static constexpr std::uint32_t kHeap = detail::kHeapHome;
    static constexpr std::uint32_t kFirstEpoch = detail::kFirstEpoch;
    // A text's shape: the number of characters, kWide for wide characters, kPart for a part of
    // another text.
    static constexpr std::uint32_t kWide = std::uint32_t{1} << 31;
    static constexpr std::uint32_t kPart = std::uint32_t{1} << 30;
    static constexpr std::uint32_t kSize = kPart - 1;
    // Where a text is kept, its header comes first: its shape and its home, 4 bytes each and read
    // unaligned, so that a text of one byte a character needs no more than an even address. The
    // characters follow, or, for a part, a pointer to them.
    static constexpr std::size_t kHeader = RecordArena::kTextHeaderBytes;
    static_assert(kHeader == 2 * sizeof(std::uint32_t));

    static std::uint32_t CurrentEpoch() noexcept { return detail::CurrentEpoch(); }
    std::uint32_t HeaderField(std::size_t at) const noexcept {
        std::uint32_t value;
        std::memcpy(&value, kept_.get() + at, sizeof value);
        return value;
    }
    std::uint32_t Shape() const noexcept { return kept_ ? HeaderField(0) : 0; }
    std::uint32_t Home() const noexcept { return kept_ ? HeaderField(4) : kNoStorage; }
    const void* Chars() const noexcept {
        if (!kept_) return nullptr;
        if ((HeaderField(0) & kPart) == 0) return kept_.get() + kHeader;
        const void* chars;
        std::memcpy(&chars, kept_.get() + kHeader, sizeof chars);
        return chars;
    }
    void CopyFrom(const RecordText& other) {
        if (other.kept_ && other.Home() == CurrentEpoch()) {
            kept_ = other.kept_;
        } else {
            Keep({other});
        }
    }
    // Gives a text made without storage the pieces joined, kept where this thread keeps texts now.
    void Keep(std::initializer_list<TextView> pieces);
    void Free() noexcept {
        if (kept_.heap()) FreeHeap();
    }
    void FreeHeap() noexcept;
    void Swap(RecordText& other) noexcept { std::swap(kept_, other.kept_); }

    detail::KeptAt kept_;  // the header; none for the empty text
};

inline TextView::TextView(const RecordText& text) noexcept {
    const std::uint32_t shape = text.Shape();
    data_ = text.Chars();
    size_ = shape & RecordText::kSize;
    wide_ = kept_wide_ = (shape & RecordText::kWide) != 0;
}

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

// A list of a rebuild's records.
template <typename T>
using RecordList = std::vector<T, RecordAllocator<T>>;

// A record's list of values (status codes and their descriptions, characteristics): immutable
// once given, as small as a pointer. Nearly every record takes the lists of its processor, so a
// copy made inside a rebuild shares its original's storage in the arena, as a text does;
// elsewhere a list owns a heap copy of its own. The values of a list kept in an arena are never
// destroyed: they were made inside the rebuild, so they hold nothing outside it.
template <typename T>
class RecordValues {
  public:
    using value_type = T;
    using iterator = const T*;
    using const_iterator = const T*;

    RecordValues() noexcept = default;
    RecordValues(std::initializer_list<T> values) { Keep(values.begin(), values.size()); }
    // `count` values, each made from one of those at `first`.
    template <typename U>
    RecordValues(const U* first, std::size_t count) {
        Keep(first, count);
    }
    RecordValues(const RecordValues& other) { CopyFrom(other); }
    // The storage goes along, as it does for a text.
    RecordValues(RecordValues&& other) noexcept : kept_(other.kept_) { other.kept_ = {}; }
    ~RecordValues() { Free(); }

    RecordValues& operator=(const RecordValues& other) {
        if (this != &other) {
            RecordValues copy(other);
            std::swap(kept_, copy.kept_);
        }
        return *this;
    }
    // Takes the other's storage where that storage may live here, copies it otherwise.
    RecordValues& operator=(RecordValues&& other) {
        if (this == &other) return *this;
        if (other.kept_ && !other.kept_.heap() && other.HeaderOf()->home != detail::CurrentEpoch()) {
            return *this = other;
        }
        RecordValues taken(std::move(other));
        std::swap(kept_, taken.kept_);
        return *this;
    }
    RecordValues& operator=(std::initializer_list<T> values) {
        RecordValues made(values);
        std::swap(kept_, made.kept_);
        return *this;
    }
    void clear() noexcept {
        RecordValues none;
        std::swap(kept_, none.kept_);
    }

    std::size_t size() const noexcept { return kept_ ? HeaderOf()->size : 0; }
    bool empty() const noexcept { return !kept_; }
    const T* data() const noexcept { return kept_ ? ValuesOf(HeaderOf()) : nullptr; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size(); }
    const T& operator[](std::size_t i) const noexcept { return data()[i]; }
    const T& front() const noexcept { return data()[0]; }
    const T& at(std::size_t i) const {
        if (i >= size()) throw std::out_of_range("record values");
        return data()[i];
    }

    friend bool operator==(const RecordValues& a, const RecordValues& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    // A record's lists compare with the plain ones by value.
    template <typename U>
    friend bool operator==(const RecordValues& a, const std::vector<U>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    // In front of the values; home as for a text: kHeapHome, or the epoch of the arena.
    struct Header {
        std::uint32_t size;
        std::uint32_t home;
    };
    static constexpr std::size_t kValuesAt = (sizeof(Header) + alignof(T) - 1) / alignof(T) * alignof(T);
    static constexpr std::size_t kAlignment = std::max(alignof(Header), alignof(T));
    static_assert(kAlignment <= alignof(std::max_align_t));

    static T* ValuesOf(Header* kept) noexcept {
        return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(kept) + kValuesAt);
    }
    // Written once, when the list is made.
    Header* HeaderOf() const noexcept {
        return reinterpret_cast<Header*>(const_cast<unsigned char*>(kept_.get()));
    }
    void CopyFrom(const RecordValues& other) {
        if (other.kept_ && other.HeaderOf()->home == detail::CurrentEpoch()) {
            kept_ = other.kept_;
        } else {
            Keep(other.data(), other.size());
        }
    }
    // Gives a list made without storage the values, kept where this thread keeps texts now.
    template <typename U>
    void Keep(const U* first, std::size_t count) {
        if (count == 0) return;
        if (count > (std::uint32_t(-1) - kValuesAt) / sizeof(T))
            throw std::length_error("record values too long");
        RecordArena* arena = detail::t_record_arena;
        const std::size_t bytes = kValuesAt + count * sizeof(T);
        auto* kept = static_cast<Header*>(arena != nullptr ? arena->Allocate(bytes, kAlignment)
                                                           : ::operator new(bytes));
        try {
            std::uninitialized_copy_n(first, count, ValuesOf(kept));
        } catch (...) {
            if (arena == nullptr) ::operator delete(kept);  // arena storage goes with the arena
            throw;
        }
        kept->size = static_cast<std::uint32_t>(count);
        kept->home = arena != nullptr ? arena->Epoch() : detail::kHeapHome;
        kept_ = detail::KeptAt(kept, arena == nullptr);
    }
    void Free() noexcept {
        if (!kept_.heap()) return;
        std::destroy_n(ValuesOf(HeaderOf()), HeaderOf()->size);
        ::operator delete(HeaderOf());
    }

    detail::KeptAt kept_;
};

// A record's key joined from its pieces as a plain text in the caller's storage: the path the key
// goes into reads only plain texts, and the record keeps the key from there.
using KeyText = zr::platform::InlineText<127>;
inline std::wstring_view JoinKey(std::initializer_list<std::wstring_view> pieces, KeyText* key) {
    const std::size_t size = zr::platform::JoinedLength(pieces);
    zr::platform::WriteJoined(key->Prepare(size), pieces);
    key->Finish(size);
    return key->view();
}

// Replaces a record's list of texts.
inline void AssignTexts(RecordValues<RecordText>* list, std::initializer_list<std::wstring_view> texts) {
    *list = RecordValues<RecordText>(texts.begin(), texts.size());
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
