// Appending one line to a log file so that the file only ever holds whole lines: a line that could
// not be written whole (a full disk, a quota, a file size limit) is cut off again, and a line left
// cut short by a process that died while writing is ended before the next one begins.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace zr::log {

// Appends `line` (which ends with `line_end`) in one write at `end`, the size of the open file as
// the caller found it with every other writer kept out; `unit` is the size of one character of the
// file's text (2 for UTF-16). 0, or the error code of the seek or write that failed, after which
// the file is as it was before the call.
DWORD AppendWholeLine(HANDLE file, LONGLONG end, std::string line, const std::string& line_end,
                      std::size_t unit);

}  // namespace zr::log
