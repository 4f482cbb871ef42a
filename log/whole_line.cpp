#include "log/whole_line.h"

#include "platform/files.h"

namespace zr::log {
namespace {

bool MoveTo(HANDLE file, LONGLONG position) {
    LARGE_INTEGER to{};
    to.QuadPart = position;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != FALSE;
}

// Whether the bytes before `end` are `line_end`; a file that cannot be read is taken as ended.
// *at_end tells whether the file position was left at `end` (the whole tail was read).
bool EndsWithLineEnd(HANDLE file, LONGLONG end, const std::string& line_end, bool* at_end) {
    *at_end = false;
    const auto size = static_cast<LONGLONG>(line_end.size());
    if (end < size) return false;
    std::string tail(line_end.size(), '\0');
    DWORD read = 0;
    if (!MoveTo(file, end - size) ||
        !ReadFile(file, tail.data(), static_cast<DWORD>(tail.size()), &read, nullptr))
        return true;
    *at_end = read == tail.size();
    return read == tail.size() && tail == line_end;
}

}  // namespace

DWORD AppendWholeLine(HANDLE file, LONGLONG end, std::string line, const std::string& line_end,
                      std::size_t unit) {
    // Half a character at the end would shift every later line of a UTF-16 file by one byte.
    bool positioned = false;
    if (const auto stray = end % static_cast<LONGLONG>(unit); stray != 0) {
        if (!MoveTo(file, end - stray) || !SetEndOfFile(file)) return GetLastError();
        end -= stray;
        positioned = true;
    }
    // Reading the tail whole leaves the position at the end.
    if (end > 0 && !EndsWithLineEnd(file, end, line_end, &positioned)) line.insert(0, line_end);
    if (!positioned && !MoveTo(file, end)) return GetLastError();
    DWORD written = 0;
    if (WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size()) {
        return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
    // Shrinking a file needs no space, so the part written can always be taken back.
    if (MoveTo(file, end)) (void)SetEndOfFile(file);
    return error;
}

}  // namespace zr::log
