// Where a hive lives and how many processes share it: the persistent keys in ROOT/registry/<hive>.reg,
// the volatile ones in a per-root folder that the machine clears when it restarts. A write takes the
// hive's file lock, re-reads the files when they changed, applies the change, renames new files
// over the old ones and moves the hive's counter in the root's shared change sequence; a read
// re-parses only when a file changed (inode, size, modification time), and looks at the files
// only when the sequence moved or the clock ticked on since its last look.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/registry_text.h"
#include "platform/registry_tree.h"

namespace zr::platform::reg {

// Runs `read` on the current tree of the hive. A hive file that cannot be parsed reads as an empty
// hive (and is reported on stderr, once per process).
[[nodiscard]] LONG ReadHive(HiveId hive, const std::function<LONG(const RegKeyNode&)>& read);

// The stamp of the hive's current tree, after the same freshness check as ReadHive: it changes
// whenever the tree is read again or written, so two equal stamps mean that every read between them
// saw the same content. Never 0.
[[nodiscard]] std::uint64_t HiveStamp(HiveId hive);

// Runs `change` on the fresh trees of the given hives under their file locks, and stores what
// changed when it returns ERROR_SUCCESS; any other result discards the change. Fails with
// ERROR_BADDB, writing nothing, when a hive file cannot be parsed.
[[nodiscard]] LONG WriteHives(std::vector<HiveId> hives,
                              const std::function<LONG(const std::vector<RegKeyNode*>& roots)>& change);
[[nodiscard]] LONG WriteHive(HiveId hive, const std::function<LONG(RegKeyNode& root)>& change);

// Sets the text RegLastFailureText gives on this thread.
void NoteLastFailure(std::string text);

// How long a look at the hive files for changes made otherwise than through these calls holds
// (1: until the clock's next tick); the previous value.
std::int64_t SetHandEditInterval(std::int64_t nanoseconds);

}  // namespace zr::platform::reg
