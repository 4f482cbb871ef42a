// The repository's compiled classes and instances kept beside its MOF files in a compact form, so
// that a process loads them without compiling MOF again. The file names the stamps (number, name,
// size, modification time, inode) of the kept files it was compiled from and is used only while
// they all still match; it is written to a temporary file and renamed into place, and read back
// only when its marker, its stamps, its length and its checksum all hold, so that a file torn or
// written by another version is taken for absent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/repository/repository_data.h"

namespace zr::host {

struct KeptFileStamp {
    unsigned number = 0;
    std::string name;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const KeptFileStamp&) const = default;
};

// True when the cache at path was compiled from exactly these kept files; *data is then what
// compiling them gives. *data is untouched otherwise.
bool ReadRepositoryCache(const std::string& path, const std::vector<KeptFileStamp>& stamps,
                         RepositoryData* data);

// The same over a file's bytes (what the fuzz target drives).
bool DecodeRepositoryCache(std::string_view file, const std::vector<KeptFileStamp>& stamps,
                           RepositoryData* data);
// A payload with the marker, length and checksum in front: a whole cache file.
std::string SealRepositoryCache(std::string_view payload);

// Best effort: a cache that cannot be written only means the next process compiles again.
void WriteRepositoryCache(const std::string& path, const std::vector<KeptFileStamp>& stamps,
                          const RepositoryData& data);

}  // namespace zr::host
