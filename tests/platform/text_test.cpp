/*
 * Checks the platform layer's text conversions, formatting, joining and case mapping against
 * literal expected values. Table-driven tests build their rows first and then compare them under a
 * scoped trace, so a failure tells which row broke. Conversions are checked in both directions
 * where nothing is lost, and in one direction where broken or unmappable input is replaced. The
 * tests share no state and can run in any order. Several expected values hold U+1F600 in a single
 * wchar_t, which needs a 32-bit wchar_t; surrogate pairs are covered separately through char16_t.
 */
#include "platform/text.h"

#include "platform/text_units.h"
#include "platform/win_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zr::platform {
namespace {

TEST(AnsiText, EveryByteRoundTrips) {
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end. The first byte is 0, so both conversions have to go by length and not stop at a
    // terminator.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::wstring wide = AnsiToWide(all);
    ASSERT_EQ(wide.size(), 256u);
    EXPECT_EQ(WideToAnsi(wide), all);
}

TEST(AnsiText, CodePageCharacters) {
    struct Case {
        unsigned char byte;
        wchar_t wide;
    };
    // In Windows-1252 the bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character of their own.
    // They map to the control code of the same value, which keeps them reversible, while 0x80
    // becomes U+20AC and 0x9F becomes U+0178.
    const Case cases[] = {{0x41, L'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D},
                          {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D}, {0x92, 0x2019},
                          {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}};
    for (const Case& c : cases) {
        // The cast makes the trace print a number; an unsigned char would be printed as a raw
        // character.
        SCOPED_TRACE(static_cast<int>(c.byte));
        std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(AnsiToWide(byte), std::wstring(1, c.wide));
        EXPECT_EQ(WideToAnsi(std::wstring(1, c.wide)), byte);
    }
    // Each character outside the code page gives exactly one question mark. U+0100 is not
    // approximated by a plain A.
    EXPECT_EQ(WideToAnsi(L"\u4E2D\u0100x"), "??x");
}

TEST(Utf8Text, DecodesAndReplacesBrokenSequences) {
    struct Case {
        std::string bytes;
        std::wstring wide;
    };
    // A broken sequence gives one U+FFFD for each longest piece that could still have begun a
    // valid character. C0 can begin nothing, so C0 AF gives two; A0 may not follow ED, so ED A0 80
    // gives three; E2 82 is a valid beginning cut short, so it gives one.
    const Case cases[] = {
        {"abc", L"abc"},
        {"\xC3\xA9", L"\u00E9"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"a\xE2\x82", L"a\uFFFD"},                // cut short
        {"\xFF", L"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Utf8ToWide(c.bytes), c.wide);
    }
    // The four characters take 1, 2, 3 and 4 bytes in UTF-8, so the round trip passes through each
    // encoded length.
    std::wstring text = L"x\u00E9\u20AC" + std::wstring(1, static_cast<wchar_t>(0x1F600));
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
}

TEST(Utf16Text, SurrogatePairsAndOddBytes) {
    std::wstring text = L"A\u00E9" + std::wstring(1, static_cast<wchar_t>(0x1F600));
    std::vector<std::uint8_t> bytes = WideToUtf16le(text);
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give the high surrogate D83D and
    // its lower ten, 0x200, give the low surrogate DE00; each is stored low byte first.
    const std::vector<std::uint8_t> expected = {0x41, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(Utf16leToWide(bytes.data(), bytes.size()), text);
    // A lone high surrogate and a trailing odd byte.
    const std::uint8_t broken[] = {0x3D, 0xD8, 0x41, 0x00, 0x42};
    // The unit after D83D is 0x0041, not a low surrogate, so only D83D is replaced and the A
    // survives. The fifth byte has no partner and is dropped without a replacement character.
    EXPECT_EQ(Utf16leToWide(broken, sizeof(broken)), L"\uFFFDA");
}

// Windows' wchar_t is 16 bits: the same conversions over char16_t keep surrogate pairs whole.
TEST(Utf16Text, SixteenBitUnitsKeepPairsWhole) {
    const std::u16string smiley = u"A\U0001F600";  // 'A', then a pair
    ASSERT_EQ(smiley.size(), 3u);
    EXPECT_EQ(text_units::FromUtf8<char16_t>("A\xF0\x9F\x98\x80"), smiley);
    EXPECT_EQ(text_units::ToUtf8(std::u16string_view(smiley)), "A\xF0\x9F\x98\x80");
    const std::vector<std::uint8_t> bytes = text_units::ToUtf16le(std::u16string_view(smiley));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(text_units::FromUtf16le<char16_t>(bytes.data(), bytes.size()), smiley);

    // The index is both input and output: reading starts at unit 1 and the call moves it past the
    // two units of the pair, to 3.
    std::size_t at = 1;
    EXPECT_EQ(text_units::NextCodePoint(std::u16string_view(smiley), &at), 0x1F600u);
    EXPECT_EQ(at, 3u);
    // Lone surrogates, at the end or before another character, become U+FFFD and take nothing else.
    const std::u16string lone = {0xD83D, u'x', 0xDE00};
    EXPECT_EQ(text_units::ToUtf8(std::u16string_view(lone)), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    // The units are DE00, D83D, 0041 and D83D. A low surrogate followed by a high one is not a
    // pair, so each is replaced on its own, as is the high surrogate at the very end.
    const std::uint8_t broken[] = {0x00, 0xDE, 0x3D, 0xD8, 0x41, 0x00, 0x3D, 0xD8};
    EXPECT_EQ(text_units::FromUtf16le<char16_t>(broken, sizeof broken), u"\uFFFD\uFFFDA\uFFFD");
}

// In these wide formats %s takes wide text and %S narrow text, where standard C reads a plain %s
// as narrow. Code moved from Windows relies on this, so a row must not be adapted to the C
// library's meaning.
TEST(FormatW, WindowsMeaningOfConversions) {
    const std::wstring long_text(1500, L'w');
    struct Case {
        std::wstring got;
        std::wstring expected;
    };
    // Every row is formatted while the table is built, before the first comparison. Short integer
    // sizes wrap: 70000 - 65536 = 4464 for %hd, and 257 - 256 = 1 for %hhu. Precision sets the
    // least number of digits, so -7 under %8.3d becomes -007 padded to eight places, and 0 under
    // %.0d prints nothing. Unknown conversions and a lone percent sign at the end are copied as
    // they stand. Narrow text gives the same result from the UTF-8 bytes C3 A9 and from the single
    // byte E9.
    const Case cases[] = {
        {FormatW(L"%s|%ls", L"wide", L"too"), L"wide|too"},
        {FormatW(L"%S|%hs", "narrow", "also"), L"narrow|also"},
        {FormatW(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
        {FormatW(L"%S", static_cast<const char*>(nullptr)), L"(null)"},
        {FormatW(L"%02d/%02d/%d %03d", 3, 14, 2024, 7), L"03/14/2024 007"},
        {FormatW(L"%I64u", std::numeric_limits<std::uint64_t>::max()), L"18446744073709551615"},
        {FormatW(L"%I64d", std::numeric_limits<std::int64_t>::min()), L"-9223372036854775808"},
        {FormatW(L"%llu %lld", 1ULL << 40, -5LL), L"1099511627776 -5"},
        {FormatW(L"size=%ld", static_cast<LONG>(0x200000)), L"size=2097152"},
        {FormatW(L"%lu", 0xFFFFFFFFu), L"4294967295"},
        {FormatW(L"%d", -1), L"-1"},
        {FormatW(L"%u", static_cast<unsigned>(-1)), L"4294967295"},
        {FormatW(L"%x %X %#x %#X %o %#o", 255, 255, 255, 255, 8, 8), L"ff FF 0xff 0XFF 10 010"},
        {FormatW(L"%hd %hu %hhu", 70000, 70000, 257), L"4464 4464 1"},
        {FormatW(L"100%%"), L"100%"},
        {FormatW(L"[%5d][%-5d][%05d][%+d][% d]", 42, 42, -42, 42, 42), L"[   42][42   ][-0042][+42][ 42]"},
        {FormatW(L"[%.3d][%8.3d][%.0d]", 7, -7, 0), L"[007][    -007][]"},
        {FormatW(L"[%*d][%-*d][%.*s]", 4, 1, 3, 2, 2, L"abcdef"), L"[   1][2  ][ab]"},
        {FormatW(L"[%6s][%-6s][%.2s]", L"ab", L"ab", L"xyz"), L"[    ab][ab    ][xy]"},
        {FormatW(L"%c%c%hc", L'x', 0x20AC, 'y'), L"x\u20ACy"},
        {FormatW(L"%.2f %e %g %g", 3.14159, 1500.0, 0.0001, 1e20), L"3.14 1.500000e+03 0.0001 1e+20"},
        {FormatW(L"%8.3f|%-8.1f|", 2.5, 2.5), L"   2.500|2.5     |"},
        {FormatW(L"%I32d %Iu", -3, static_cast<std::size_t>(9)), L"-3 9"},
        {FormatW(L"%y%n and %"), L"%y%n and %"},
        {FormatW(L"%S", "caf\xC3\xA9"), L"caf\u00E9"},
        {FormatW(L"%S", "caf\xE9"), L"caf\u00E9"},
        {FormatW(L"%d%i%u%s", INT32_MIN, 0, 0u, L""), L"-214748364800"},
        // Texts longer than the formatter's first buffer, from arguments and from padding.
        {FormatW(L"%s|%s", long_text.c_str(), long_text.c_str()), long_text + L"|" + long_text},
        {FormatW(L"[%.600d][%-700s]", 5, L"x"),
         L"[" + std::wstring(599, L'0') + L"5][x" + std::wstring(699, L' ') + L"]"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].got, cases[i].expected);
    }
}

TEST(Concat, JoinsTextsAndDecimalNumbers) {
    EXPECT_EQ(Concat({}), L"");
    EXPECT_EQ(Concat({L"Proc ", DecimalText(1), L"", L", Core ", DecimalText(12)}), L"Proc 1, Core 12");
    // The second argument is a least number of digits: 7 is padded to 007, while 1234 keeps all
    // four digits.
    EXPECT_EQ(Concat({L"ZRX:", DecimalText(7, 3), L"|", DecimalText(0, 3), L"|", DecimalText(1234, 3)}),
              L"ZRX:007|000|1234");
    EXPECT_EQ(Concat({DecimalText(std::numeric_limits<std::uint64_t>::max())}), L"18446744073709551615");
}

// A text in the caller's storage: inside it, beyond it, and inside again.
TEST(InlineText, StaysInsideUntilATextOutgrowsIt) {
    InlineText<4> text;
    text.Assign(Concat({L"P", L" ", DecimalText(1)}));
    EXPECT_EQ(text.view(), L"P 1");
    text.Assign(Concat({L"Proc ", DecimalText(1), L", Core ", DecimalText(12)}));
    EXPECT_EQ(text.view(), L"Proc 1, Core 12");
    // The joined text has 15 characters, so index 15 must hold the terminator once the text has
    // outgrown the object.
    EXPECT_EQ(text.c_str()[15], L'\0');
    // Assigning nothing after a long text must also reset the terminator, or c_str() would still
    // show the old characters although the view is empty.
    text.Assign({});
    EXPECT_EQ(text.view(), L"");
    EXPECT_EQ(text.c_str()[0], L'\0');
}

TEST(FormatFloatAsStream, DefaultStreamDigits) {
    struct Case {
        double value;
        std::wstring text;
    };
    // A default stream prints six significant digits. That hides the error of 2.4f widened to
    // double, about 2.40000010, and turns the seven digits of 1234567 into 1.23457e+06.
    const Case cases[] = {{2.4f, L"2.4"},  {3, L"3"},         {0.8, L"0.8"},
                          {800, L"800"},   {0.999, L"0.999"}, {1234567, L"1.23457e+06"},
                          {-0.5, L"-0.5"}, {0, L"0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FormatFloatAsStream(c.value), c.text);
    }
}

TEST(CaseMapping, LatinGreekCyrillicAndOthersUnchanged) {
    EXPECT_EQ(ToUpper(L"abc_xyz-09"), L"ABC_XYZ-09");
    // U+00FF has its capital outside Latin-1, at U+0178. Final sigma U+03C2 shares the capital
    // U+03A3 with the ordinary sigma, so it cannot round trip and is left out of the lower-case
    // check below.
    EXPECT_EQ(ToUpper(L"\u00E9\u00FF\u0101\u013A\u03B1\u03C2\u0434\u0451\u4E2D"),
              L"\u00C9\u0178\u0100\u0139\u0391\u03A3\u0414\u0401\u4E2D");
    EXPECT_EQ(ToLower(L"ABC\u00C9\u0178\u0100\u0139\u0391\u0414\u0401"),
              L"abc\u00E9\u00FF\u0101\u013A\u03B1\u0434\u0451");
    // The division and multiplication signs lie 0x20 apart, just like the Latin-1 letter pairs
    // around them, so mapping that range by offset alone would turn one into the other.
    EXPECT_EQ(ToUpper(L"\u00F7\u00D7"), L"\u00F7\u00D7");
    EXPECT_TRUE(EqualsIgnoreCase(L"Software\\Zerant", L"SOFTWARE\\zerant"));
    EXPECT_TRUE(EqualsIgnoreCase(L"Caf\u00E9", L"CAF\u00C9"));
    EXPECT_FALSE(EqualsIgnoreCase(L"abc", L"abcd"));
    // The result is exactly -1, 0 or 1, not merely a sign, and a text that is a prefix of another
    // sorts before it.
    EXPECT_EQ(CompareIgnoreCase(L"abc", L"ABD"), -1);
    EXPECT_EQ(CompareIgnoreCase(L"abd", L"ABC"), 1);
    EXPECT_EQ(CompareIgnoreCase(L"ab", L"ABC"), -1);
    EXPECT_EQ(CompareIgnoreCase(L"AbC", L"aBc"), 0);
}

}  // namespace
}  // namespace zr::platform
