/*
 * Implements the stdio file writer and the two line readers; a carriage return before the line
 * feed stays in the line.
 */
#include "host/cli/text_io.h"

#include <algorithm>

namespace zr::cli {

void FileWriter::Write(std::string_view text) {
    if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), file_);
}

void FileWriter::Flush() {
    (void)std::fflush(file_);
}

bool FileReader::ReadLine(std::string* line) {
    line->clear();
    int c = std::getc(file_);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(file_)) line->push_back(static_cast<char>(c));
    return true;
}

bool StringReader::ReadLine(std::string* line) {
    if (at_ >= text_.size()) return false;
    const std::size_t end = std::min(text_.find('\n', at_), text_.size());
    line->assign(text_, at_, end - at_);
    // Steps past the line feed; after an unterminated last line this exceeds the size, hence the
    // >= test above.
    at_ = end + 1;
    return true;
}

}  // namespace zr::cli
