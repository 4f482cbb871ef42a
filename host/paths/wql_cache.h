// Parsed WQL by query text: providers send the same few queries for every object path they form,
// so each text is parsed once per process and the parse is shared, read-only, by every request.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/paths/wql.h"

namespace zr::host {

// The parse of `text`, or null with ParseWql's message when it is not valid WQL.
std::shared_ptr<const WqlQuery> ParseWqlCached(std::wstring_view text, std::string* message);

}  // namespace zr::host
