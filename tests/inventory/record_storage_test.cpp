#include "inventory/record_storage.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace zr::inventory {
namespace {

using namespace std::string_view_literals;

// The arena bytes of a text of `length` characters of one byte: its header, then the characters,
// to an even number of bytes.
std::size_t PlainTextBytes(std::size_t length) {
    return RecordArena::kTextHeaderBytes + (length + 1) / 2 * 2;
}

// Inside a rebuild, a copy shares its original's storage, and a text given again finds the one
// given before it; nothing new is taken from the arena for either.
TEST(RecordStorageTest, EqualTextsInsideARebuildShareTheirStorage) {
    RecordArena arena;
    const RecordArenaScope scope(arena);
    RecordText caption;
    caption = std::wstring(L"Processor 1 - Core 2 - Thread 1");
    const std::size_t after_first = arena.BytesInUse();
    const RecordText name = caption;
    RecordText element_name;
    element_name = name;
    RecordText again(std::wstring_view(L"Processor 1 - Core 2 - Thread 1"));
    RecordText joined;
    joined.AssignConcat({L"Processor "sv, L"1"sv, L" - Core "sv, L"2"sv, L" - Thread "sv, L"1"sv});
    EXPECT_EQ(arena.BytesInUse(), after_first);
    RecordList<RecordText> status;
    status.emplace_back(L"Processor-module status OK");
    const RecordList<RecordText> status_copy = status;

    for (const RecordText* text :
         std::initializer_list<const RecordText*>{&name, &element_name, &again, &joined}) {
        EXPECT_EQ(text->storage(), caption.storage());
        EXPECT_EQ(*text, L"Processor 1 - Core 2 - Thread 1");
    }
    EXPECT_EQ(status_copy[0].storage(), status[0].storage());
}

// A text whose characters are all below 0x80 keeps one byte a character, any other one its wide
// characters; both share alike, and a record's text joined into another keeps the rule.
TEST(RecordStorageTest, PlainTextsKeepOneByteACharacter) {
    RecordArena arena;
    const RecordArenaScope scope(arena);
    const std::wstring plain = L"Proc 1, Core 2, Level 1 Data Cache\x7f\x7f";
    const std::wstring wide = L"Proc 1, C\u0153ur 2, Level 1 Data Cache";
    for (const bool narrow : {true, false}) {
        const std::wstring& text = narrow ? plain : wide;
        SCOPED_TRACE(narrow ? "plain" : "wide");
        const std::size_t before = arena.BytesInUse();
        const RecordText kept(text);
        const std::size_t taken = arena.BytesInUse() - before;
        if (narrow) {
            EXPECT_EQ(taken, PlainTextBytes(text.size()));
        } else {
            const std::size_t header = RecordArena::kTextHeaderBytes;
            EXPECT_GE(taken, header + text.size() * sizeof(wchar_t));
            EXPECT_LT(taken, header + (text.size() + 1) * sizeof(wchar_t));
        }
        RecordText joined;
        joined.AssignConcat({kept, L""sv});
        EXPECT_EQ(joined.storage(), kept.storage());
        EXPECT_EQ(arena.BytesInUse() - before, taken);
    }
    // A plain record text joined with a wide piece is wide, and a wide one stays wide.
    const RecordText plain_kept(plain);
    RecordText mixed;
    mixed.AssignConcat({plain_kept, L" \u00e9"sv});
    EXPECT_EQ(mixed, plain + L" \u00e9");
    mixed.AssignConcat({L"\u00e9 "sv, RecordText(wide), L"!"sv});
    EXPECT_EQ(mixed, L"\u00e9 " + wide + L"!");
}

// Outside a rebuild (or on another thread while one runs) a text owns a heap copy: it outlives the
// arena, which the address sanitizer checks once the arena is released and poisoned.
TEST(RecordStorageTest, CopiesMadeOutsideARebuildOutliveItsArena) {
    RecordArena arena;
    RecordArena other;
    std::optional<RecordArenaScope> scope(std::in_place, arena);
    RecordText inside(L"made inside the rebuild");
    const RecordText also_inside(L"made inside as well");
    const void* const inside_storage = inside.storage();
    RecordText copied_on_another_thread;
    std::thread([&] { copied_on_another_thread = inside; }).join();
    RecordText copied_into_other_arena;
    {
        const RecordArenaScope nested(other);
        copied_into_other_arena = also_inside;
    }
    scope.reset();  // the rebuild is over; its arena is released later

    const RecordText copied_after = also_inside;
    RecordText moved_after;
    moved_after = std::move(inside);
    for (const RecordText* text : std::initializer_list<const RecordText*>{
             &copied_on_another_thread, &copied_into_other_arena, &copied_after, &moved_after}) {
        EXPECT_NE(text->storage(), inside_storage);
        EXPECT_NE(text->storage(), also_inside.storage());
    }
    arena.Release();
    EXPECT_EQ(copied_on_another_thread, L"made inside the rebuild");
    EXPECT_EQ(copied_into_other_arena, L"made inside as well");
    EXPECT_EQ(copied_after, L"made inside as well");
    EXPECT_EQ(moved_after, L"made inside the rebuild");
}

// A part of a text kept in the rebuild shares its characters, whether they are kept one byte
// a character or wide, and costs only its header and a pointer; a copy of it made after the
// rebuild is a text of its own that outlives the arena. Outside a rebuild a part is a copy.
TEST(RecordStorageTest, APartSharesTheCharactersOfItsWholeInsideTheRebuildOnly) {
    const std::wstring plain_path = L"\\\\host\\root\\ZRX:ZR_Core.InstanceID=\"ZRX:ZR_Core:007\"";
    const std::wstring wide_path = L"\\\\h\u00f4te\\root\\ZRX:ZR_Core.InstanceID=\"ZRX:ZR_Core:007\"";
    const std::wstring_view key = L"ZRX:ZR_Core:007"sv;
    RecordArena arena;
    std::vector<RecordText> copies;
    {
        const RecordArenaScope scope(arena);
        for (const std::wstring* path : {&plain_path, &wide_path}) {
            SCOPED_TRACE(*path);
            const RecordText whole(*path);
            const std::size_t at = path->find(key);
            const std::size_t width = path == &plain_path ? 1 : sizeof(wchar_t);
            const std::size_t before = arena.BytesInUse();
            std::size_t key_at = 0;
            const RecordText part = whole.PartOr(*path, key, &key_at);
            EXPECT_EQ(key_at, at);
            EXPECT_EQ(arena.BytesInUse() - before, RecordArena::kTextHeaderBytes + sizeof(void*));
            EXPECT_EQ(part.storage(), static_cast<const char*>(whole.storage()) + at * width);
            EXPECT_EQ(part, key);
            EXPECT_EQ(part.str(), key);
            // A part of a part, and a copy that shares the part.
            const RecordText inner = part.Part(4, 7);
            EXPECT_EQ(inner, L"ZR_Core"sv);
            const RecordText shared = part;
            EXPECT_EQ(shared.storage(), part.storage());
            EXPECT_THROW(static_cast<void>(part.Part(10, 6)), std::out_of_range);
            EXPECT_TRUE(part.Part(key.size(), 0).empty());
            copies.push_back(part);  // into a vector outside the arena, made inside: shared
            std::thread([&] { copies.push_back(part); }).join();  // a heap copy
        }
    }
    // The key of a like path is found where the one before was; a key elsewhere is looked for.
    {
        const RecordArenaScope scope(arena);
        std::size_t key_at = 0;
        for (const std::wstring_view path :
             {L"\\\\h\\ZR_Thread.InstanceID=\"ZRX:001\""sv, L"\\\\h\\ZR_Thread.InstanceID=\"ZRX:002\""sv,
              L"\\\\host\\ZR_Thread.InstanceID=\"ZRX:003\""sv}) {
            const std::wstring_view path_key = path.substr(path.size() - 8, 7);
            const RecordText whole(path);
            const RecordText part = whole.PartOr(path, path_key, &key_at);
            EXPECT_EQ(key_at, path.size() - 8);
            EXPECT_EQ(part, path_key);
            EXPECT_EQ(part.storage(), static_cast<const char*>(whole.storage()) + key_at);
        }
    }
    copies.push_back(copies[0]);  // made after the rebuild: a heap copy
    arena.Release();
    for (std::size_t i : {1, 3, 4}) EXPECT_EQ(copies[i], key) << i;

    // A key the path holds only escaped is kept on its own; outside a rebuild a part is a copy.
    const std::wstring quoted_path = L"\\\\host\\root\\ZRX:ZR_Core.Name=\"a\\\"b\"";
    const RecordText heap_whole(quoted_path);
    std::size_t key_at = 7;
    const RecordText quoted = heap_whole.PartOr(quoted_path, L"a\"b"sv, &key_at);
    EXPECT_EQ(key_at, 7u);
    const RecordText heap_part = heap_whole.PartOr(quoted_path, L"root"sv, &key_at);
    EXPECT_EQ(quoted, L"a\"b"sv);
    EXPECT_EQ(heap_part, L"root"sv);
    EXPECT_NE(heap_part.storage(), static_cast<const char*>(heap_whole.storage()) + 7);
}

// A record's list of values made inside a rebuild is shared by its copies there and takes no
// more of the arena; one copied after the rebuild, or on another thread, owns its values (texts
// included), which outlive the arena.
TEST(RecordStorageTest, ListsOfValuesAreSharedInsideARebuildAndCopiedOutside) {
    RecordArena arena;
    RecordValues<RecordText> texts_after;
    RecordValues<std::uint16_t> codes_after;
    RecordValues<RecordText> texts_on_another_thread;
    {
        const RecordArenaScope scope(arena);
        RecordValues<std::uint16_t> codes = {3, 5};
        RecordValues<RecordText> texts;
        AssignTexts(&texts, {L"Processor-module status degraded", L"caf\u00e9"});
        const std::size_t before = arena.BytesInUse();
        const RecordValues<std::uint16_t> codes_copy = codes;
        RecordValues<RecordText> texts_copy;
        texts_copy = texts;
        EXPECT_EQ(arena.BytesInUse(), before);
        EXPECT_EQ(codes_copy.data(), codes.data());
        EXPECT_EQ(texts_copy.data(), texts.data());
        EXPECT_EQ(codes_copy, (std::vector<std::uint16_t>{3, 5}));
        EXPECT_EQ(texts_copy, (std::vector<std::wstring>{L"Processor-module status degraded", L"caf\u00e9"}));
        std::thread([&] { texts_on_another_thread = texts; }).join();
        EXPECT_NE(texts_on_another_thread.data(), texts.data());
        // Moved out of the rebuild, a list still lives in the arena; assigned by a move after it,
        // it is copied.
        codes_after = std::move(codes);
        texts_after = texts;
        codes.clear();
        EXPECT_TRUE(codes.empty());
        EXPECT_EQ(codes.size(), 0u);
    }
    RecordValues<std::uint16_t> moved_after;
    moved_after = std::move(codes_after);
    const RecordValues<RecordText> copied_after = texts_after;
    arena.Release();
    EXPECT_EQ(moved_after, (std::vector<std::uint16_t>{3, 5}));
    EXPECT_EQ(copied_after.at(0), L"Processor-module status degraded");
    EXPECT_EQ(copied_after.at(1), L"caf\u00e9");
    EXPECT_THROW(static_cast<void>(copied_after.at(2)), std::out_of_range);
    EXPECT_EQ(texts_on_another_thread,
              (std::vector<std::wstring>{L"Processor-module status degraded", L"caf\u00e9"}));
}

TEST(RecordStorageTest, TextsTakeTheArenaOnlyInsideARebuildOnTheSameThread) {
    RecordArena arena;
    RecordText outside(L"made outside any rebuild, long enough to leave the string itself");
    RecordList<RecordText> list;
    {
        const RecordArenaScope scope(arena);
        RecordText inside(L"made inside the rebuild, long enough to leave the string itself");
        list.emplace_back(inside);
        // Another thread at the same moment builds on the heap.
        std::thread other([&outside] { outside = RecordText(L"assigned on another thread, long as well"); });
        other.join();
        const RecordText heap_copy_of_inside = [&] {
            RecordText copy;
            std::thread([&] { copy = inside; }).join();
            return copy;
        }();
        EXPECT_EQ(heap_copy_of_inside, inside);
    }
    const RecordText copy = list[0];  // made after the rebuild: its own storage
    arena.Release();
    list = RecordList<RecordText>();
    EXPECT_EQ(copy, std::wstring(L"made inside the rebuild, long enough to leave the string itself"));
    EXPECT_EQ(outside, std::wstring(L"assigned on another thread, long as well"));
}

// Texts of every shape keep their characters and their length, in the arena and on the heap, and
// read the same through every reader; the empty text takes no storage.
TEST(RecordStorageTest, EveryTextKeepsItsCharactersInTheArenaAndOnTheHeap) {
    const std::wstring embedded_nul(L"before\0after", 12);
    const std::wstring longer_than_a_block(RecordArena::kBlockSize + 7, L'x');
    // The bytes of a wide character, each as a character: a plain text that a slot must not
    // mistake for the wide one.
    const std::wstring wide_char = L"\u0100";
    std::wstring bytes_of_wide_char;
    for (std::size_t i = 0; i < sizeof(wchar_t); ++i) {
        bytes_of_wide_char +=
            static_cast<wchar_t>(reinterpret_cast<const unsigned char*>(wide_char.data())[i]);
    }
    // Characters that do not fit in a byte at every place a long text is copied from.
    const std::wstring wide_in_first_block = std::wstring(5, L'a') + L"\u0100" + std::wstring(30, L'b');
    std::wstring negative_in_first_block(20, L'n');
    negative_in_first_block[3] = static_cast<wchar_t>(-1);
    const std::vector<std::wstring> texts = {L"",
                                             wide_in_first_block,
                                             negative_in_first_block,
                                             L"a",
                                             embedded_nul,
                                             std::wstring(40, L'y'),
                                             longer_than_a_block,
                                             L"\x7f",
                                             L"\x80",
                                             L"caf\u00e9",
                                             std::wstring(70, L'z') + L"\u20ac",
                                             L"\uffff" + std::wstring(9, L'q'),
                                             wide_char,
                                             bytes_of_wide_char};
    RecordArena arena;
    for (const bool in_rebuild : {true, false}) {
        SCOPED_TRACE(in_rebuild ? "in a rebuild" : "outside a rebuild");
        RecordArena* const scope_arena = in_rebuild ? &arena : nullptr;
        std::vector<RecordText> kept;
        {
            std::optional<RecordArenaScope> scope;
            if (scope_arena != nullptr) scope.emplace(*scope_arena);
            for (const std::wstring& text : texts) {
                kept.emplace_back(text);
                RecordText joined;
                joined.AssignConcat({std::wstring_view(text).substr(0, text.size() / 2),
                                     std::wstring_view(text).substr(text.size() / 2)});
                kept.push_back(std::move(joined));
            }
        }
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const std::wstring& text = texts[i / 2];
            const RecordText& record = kept[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(record.size(), text.size());
            EXPECT_EQ(record.empty(), text.empty());
            EXPECT_EQ(record, text);
            EXPECT_EQ(record.str(), text);
            std::size_t differing = 0;
            for (std::size_t k = 0; k < text.size(); ++k) differing += record[k] != text[k];
            EXPECT_EQ(differing, 0u);
            std::wstring copied(text.size() + 1, L'#');
            EXPECT_EQ(record.CopyTo(copied.data()), copied.data() + text.size());
            EXPECT_EQ(copied, text + L"#");
            std::wstring appended = L">";
            record.AppendTo(&appended);
            EXPECT_EQ(appended, L">" + text);
            EXPECT_EQ(TextView(record), TextView(text));
        }
        EXPECT_EQ(kept[0].storage(), nullptr) << "the empty text";
    }
    RecordArena unused;
    {
        const RecordArenaScope scope(unused);
        const RecordText empty(L"");
        RecordText joined;
        joined.AssignConcat({L""sv, L""sv});
    }
    EXPECT_EQ(unused.BytesInUse(), 0u);
}

// Wide pieces are narrowed in blocks, with shorter and overlapping ones at the end: at every
// length around the block sizes and with a character that does not fit in a byte at every
// place, the text keeps its characters and its width, and the same text written in one piece or
// joined from two finds the same storage.
TEST(RecordStorageTest, TextsOfEveryLengthAreNarrowedAndFoundAtEveryPlace) {
    std::vector<wchar_t> not_plain = {L'\x80',
                                      L'\xff',
                                      static_cast<wchar_t>(0x100),
                                      static_cast<wchar_t>(0x7fff),
                                      static_cast<wchar_t>(0x8000),
                                      static_cast<wchar_t>(0xffff)};
    if constexpr (sizeof(wchar_t) > 2) {
        not_plain.push_back(static_cast<wchar_t>(0x10000));
        not_plain.push_back(static_cast<wchar_t>(-1));
        not_plain.push_back(static_cast<wchar_t>(0x7f7f7f7f));
    }
    RecordArena arena;
    for (const bool in_rebuild : {true, false}) {
        SCOPED_TRACE(in_rebuild ? "in a rebuild" : "outside a rebuild");
        std::optional<RecordArenaScope> scope;
        if (in_rebuild) scope.emplace(arena);
        for (std::size_t length = 1; length <= 49; ++length) {
            std::wstring plain;
            for (std::size_t i = 0; i < length; ++i)
                plain += static_cast<wchar_t>(L'!' + (i * 7 + length) % 94);
            plain[length / 2] = L'\x7f';
            std::vector<std::wstring> texts = {plain};
            for (std::size_t at = 0; at < length; ++at) {
                std::wstring text = plain;
                text[at] = not_plain[(at + length) % not_plain.size()];
                texts.push_back(text);
            }
            for (const std::wstring& text : texts) {
                SCOPED_TRACE(testing::Message()
                             << "length " << length << ", text " << (&text - texts.data()));
                const bool wide = &text != texts.data();
                const std::size_t before = arena.BytesInUse();
                const RecordText kept(text);
                ASSERT_EQ(kept, text);
                ASSERT_EQ(kept.str(), text);
                if (in_rebuild) {
                    const std::size_t taken = arena.BytesInUse() - before;
                    if (wide) {
                        EXPECT_GE(taken, RecordArena::kTextHeaderBytes + length * sizeof(wchar_t));
                    } else {
                        EXPECT_EQ(taken, PlainTextBytes(length));
                    }
                }
                const std::wstring_view view(text);
                for (const std::size_t split : {std::size_t{1}, length / 2, length - 1}) {
                    RecordText joined;
                    joined.AssignConcat({view.substr(0, split), view.substr(split)});
                    ASSERT_EQ(joined, text) << split;
                    if (in_rebuild) {
                        EXPECT_EQ(joined.storage(), kept.storage()) << split;
                    }
                }
                // A piece that is not plain followed by more pieces.
                RecordText longer;
                longer.AssignConcat({view, kept, view});
                ASSERT_EQ(longer, text + text + text);
            }
        }
    }
}

// A record's text equals a wide text of the same characters only, however each is kept.
TEST(RecordStorageTest, TextsCompareByTheirCharacters) {
    struct Case {
        std::wstring_view kept;
        std::wstring_view other;
        bool equal;
    };
    const Case cases[] = {
        {L"Proc 1"sv, L"Proc 1"sv, true},
        {L"Proc 1"sv, L"Proc 2"sv, false},
        {L"Proc 1"sv, L"Proc 10"sv, false},
        {L"Proc 1"sv, L""sv, false},
        {L""sv, L""sv, true},
        {L"caf\u00e9"sv, L"caf\u00e9"sv, true},
        {L"caf\u00e9"sv, L"cafe"sv, false},
        {L"e"sv, L"\u0165"sv, false},
        {L"\u0165"sv, L"e"sv, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.kept) + L" / " + std::wstring(c.other));
        const RecordText kept(c.kept);
        const RecordText other(c.other);
        EXPECT_EQ(kept == c.other, c.equal);
        EXPECT_EQ(kept == std::wstring(c.other).c_str(), c.equal);
        EXPECT_EQ(kept == other, c.equal);
        EXPECT_EQ(TextView(c.other) == kept, c.equal);
    }
}

// The table that finds equal texts holds one text per slot: texts that meet in a slot (here many
// more than there are slots, and many alike in all the characters the slot is chosen by) take it
// from each other, and every record still reads its own text. A text never shares the storage of
// an unequal one, and a released arena's slots are never found again.
TEST(RecordStorageTest, TextsThatMeetInTheTableKeepTheirOwnCharacters) {
    std::vector<std::wstring> texts;
    for (int i = 0; i < 3000; ++i) texts.push_back(L"Proc " + std::to_wstring(i) + L", Level 1 Data Cache");
    // The same first and last characters and length; only the middle differs.
    for (int i = 0; i < 1000; ++i) {
        texts.push_back(L"\\\\host1\\root\\ZRX:ZR_ProcessorCacheMemory.DeviceID=\"" +
                        std::to_wstring(10000 + i) + L"\",SystemName=\"host1\"");
    }
    RecordArena arena;
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        SCOPED_TRACE(rebuild);
        const RecordArenaScope scope(arena);
        std::vector<RecordText> first;
        std::vector<RecordText> second;
        for (const std::wstring& text : texts) first.emplace_back(text);
        for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
            RecordText joined;
            joined.AssignConcat({*it});
            second.push_back(std::move(joined));
        }
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(first[i], texts[i]);
            ASSERT_EQ(second[texts.size() - 1 - i], texts[i]);
        }
        std::set<const void*> storage;
        for (const RecordText& text : first) storage.insert(text.storage());
        EXPECT_EQ(storage.size(), texts.size());
        first.clear();
        second.clear();
        arena.Release();
    }
}

}  // namespace
}  // namespace zr::inventory
