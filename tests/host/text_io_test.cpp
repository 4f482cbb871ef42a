#include "host/cli/text_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using zr::cli::FileReader;
using zr::cli::StringReader;
using zr::cli::StringWriter;
using zr::cli::TextReader;

std::vector<std::string> Lines(TextReader& in) {
    std::vector<std::string> lines;
    for (std::string line; in.ReadLine(&line);) lines.push_back(line);
    return lines;
}

// Lines as std::getline splits them: the last may lack its '\n', an empty input has none, and
// nothing but the '\n' is taken off (a '\r' or a NUL stays). The tool's input and a buffer agree.
TEST(TextReader, SplitsLinesAsGetlineDoes) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\n\n\nb\n", {"a", "", "", "b"}},
        {"crlf\r\n", {"crlf\r"}},
        {std::string("nul\0inside\n", 11), {std::string("nul\0inside", 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        StringReader buffer(c.text);
        EXPECT_EQ(Lines(buffer), c.lines);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fwrite(c.text.data(), 1, c.text.size(), file);
        std::rewind(file);
        FileReader in(file);
        EXPECT_EQ(Lines(in), c.lines);
        std::string line = "kept?";
        EXPECT_FALSE(in.ReadLine(&line));
        std::fclose(file);
    }
}

TEST(TextWriter, WritesTextCharactersAndDecimalIntegers) {
    StringWriter out;
    out << "n=" << 0 << ' ' << -42 << ' ' << std::numeric_limits<std::int64_t>::min() << ' '
        << std::numeric_limits<std::uint64_t>::max() << ' ' << static_cast<unsigned char>('x') << ' '
        << std::string("end") << std::string_view("\n");
    EXPECT_EQ(out.str(), "n=0 -42 -9223372036854775808 18446744073709551615 x end\n");
}

}  // namespace
