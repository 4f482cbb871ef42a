// The repository's compiled classes and instances kept beside its MOF files in a compact form, so
// that a process loads them without compiling MOF again. The file names the stamps (number, name,
// size, modification time, inode) of the kept files it was compiled from and is used only while
// they all still match; it is written to a temporary file and renamed into place, and read back
// only when its marker, its stamps, its length, its checksum and the form of everything in it all
// hold, so that a file torn or written by another version is taken for absent.
//
// Each class and instance is kept as a body of its own behind its name: a load files the names and
// checks the bodies' form, and decodes a body only when the class or instance is first asked for
// (CompiledNamespace), since a command mostly touches a few of the classes.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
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

// A namespace's classes and instances as read from the compiled form, decoded when first asked for
// (through NamespaceData's readers, under the mutex).
struct CompiledNamespace {
    static constexpr std::size_t kNoParent = std::numeric_limits<std::size_t>::max();
    struct Class {
        std::wstring name;
        std::wstring superclass;
        std::size_t parent = kNoParent;  // the superclass's position, always before this class's
        std::string_view body;
        std::shared_ptr<const ClassDef> def;  // once decoded
    };
    struct Instance {
        std::size_t class_position = 0;
        std::string_view body;
        zr::com::ComPtr<IWbemClassObject> object;  // once decoded
    };

    std::shared_ptr<const std::string> file;  // the bytes the bodies view
    std::mutex mutex;
    std::vector<Class> classes;
    std::vector<Instance> instances;
    std::wstring server;  // of the instances, looked up at the first

    CompiledNamespace() = default;
    CompiledNamespace(const CompiledNamespace&) = delete;
    CompiledNamespace& operator=(const CompiledNamespace&) = delete;
    // The most derived classes go first, as NamespaceData's do.
    ~CompiledNamespace();
    // The caller holds the mutex.
    std::shared_ptr<const ClassDef> ClassLocked(std::size_t i);
    zr::com::ComPtr<IWbemClassObject> InstanceLocked(std::size_t k);
};

// True when the cache at path was compiled from exactly these kept files; *data is then what
// compiling them gives. *data is untouched otherwise.
bool ReadRepositoryCache(const std::string& path, const std::vector<KeptFileStamp>& stamps,
                         RepositoryData* data);

// The same over a file's bytes (what the fuzz target drives), which *data keeps.
bool DecodeRepositoryCache(std::string file, const std::vector<KeptFileStamp>& stamps, RepositoryData* data);
// A payload with the marker, length and checksum in front: a whole cache file.
std::string SealRepositoryCache(std::string_view payload);

// Best effort: a cache that cannot be written only means the next process compiles again.
void WriteRepositoryCache(const std::string& path, const std::vector<KeptFileStamp>& stamps,
                          const RepositoryData& data);

}  // namespace zr::host
