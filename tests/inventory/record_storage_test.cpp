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
        EXPECT_EQ(text->data(), caption.data());
        EXPECT_EQ(*text, L"Processor 1 - Core 2 - Thread 1");
    }
    EXPECT_EQ(status_copy[0].data(), status[0].data());
}

// Outside a rebuild (or on another thread while one runs) a text owns a heap copy: it outlives the
// arena, which the address sanitizer checks once the arena is released and poisoned.
TEST(RecordStorageTest, CopiesMadeOutsideARebuildOutliveItsArena) {
    RecordArena arena;
    RecordArena other;
    std::optional<RecordArenaScope> scope(std::in_place, arena);
    RecordText inside(L"made inside the rebuild");
    const RecordText also_inside(L"made inside as well");
    const wchar_t* const inside_storage = inside.data();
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
        EXPECT_NE(text->data(), inside_storage);
        EXPECT_NE(text->data(), also_inside.data());
    }
    arena.Release();
    EXPECT_EQ(copied_on_another_thread, L"made inside the rebuild");
    EXPECT_EQ(copied_into_other_arena, L"made inside as well");
    EXPECT_EQ(copied_after, L"made inside as well");
    EXPECT_EQ(moved_after, L"made inside the rebuild");
    EXPECT_EQ(moved_after.c_str()[moved_after.size()], L'\0');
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

// Texts of every shape keep their characters, their length and their terminating NUL, in the arena
// and on the heap; the empty text takes no storage.
TEST(RecordStorageTest, EveryTextKeepsItsCharactersInTheArenaAndOnTheHeap) {
    const std::wstring embedded_nul(L"before\0after", 12);
    const std::wstring longer_than_a_block(RecordArena::kBlockSize / sizeof(wchar_t) + 7, L'x');
    const std::vector<std::wstring> texts = {L"", L"a", embedded_nul, std::wstring(40, L'y'),
                                             longer_than_a_block};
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
            SCOPED_TRACE(i);
            EXPECT_EQ(kept[i].size(), text.size());
            EXPECT_EQ(kept[i], text);
            EXPECT_EQ(kept[i].c_str()[text.size()], L'\0');
            EXPECT_EQ(kept[i].empty(), text.empty());
        }
        EXPECT_EQ(kept[0].c_str(), std::wstring_view(L"")) << "the empty text";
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
        std::set<const wchar_t*> storage;
        for (const RecordText& text : first) storage.insert(text.data());
        EXPECT_EQ(storage.size(), texts.size());
        first.clear();
        second.clear();
        arena.Release();
    }
}

}  // namespace
}  // namespace zr::inventory
