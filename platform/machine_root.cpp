#include "platform/machine_root.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cwctype>
#include <list>
#include <mutex>
#include <string_view>

#include "platform/text.h"

namespace zr::platform {
namespace {

// The system-specific half: where the default root lives, creating it, its real path, and
// finding an existing directory entry whose name differs only in case.
std::string DefaultMachineRoot();
void CreateRootFolder(const std::string& dir);
std::string RealPath(const std::string& dir);
std::string ResolveComponentCase(const std::string& dir, const std::string& component);

}  // namespace
}  // namespace zr::platform

#include "platform/posix/machine_root.inc"

namespace zr::platform {
namespace {

struct RootState {
    std::string path;
    std::string tag;
};

std::mutex g_root_mutex;
// Roots are kept for the life of the process so that references handed out stay valid when a
// test switches roots.
std::list<RootState> g_roots;
// Read without the lock (every registry call asks for the root); set under it.
std::atomic<const RootState*> g_current{nullptr};

std::string HashTag(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 12; ++i) tag.push_back(kDigits[(hash >> (60 - 4 * i)) & 0xF]);
    return tag;
}

// The first look, which makes the default root; kept out of line so that a later look costs a load.
[[gnu::noinline]] const RootState& FirstCurrent() {
    std::lock_guard lock(g_root_mutex);
    if (g_current.load(std::memory_order_relaxed) == nullptr) {
        std::string dir = DefaultMachineRoot();
        CreateRootFolder(dir);
        g_current.store(&g_roots.emplace_back(RootState{dir, HashTag(RealPath(dir))}),
                        std::memory_order_release);
    }
    return *g_current.load(std::memory_order_relaxed);
}

const RootState& Current() {
    if (const RootState* current = g_current.load(std::memory_order_acquire)) return *current;
    return FirstCurrent();
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Appends the components of `rest` to `base`, matching existing entries without regard to case
// when `resolving`, else as they are given.
std::string AppendComponents(std::string base, std::wstring_view rest, bool resolving) {
    std::size_t pos = 0;
    while (pos < rest.size()) {
        while (pos < rest.size() && IsSeparator(rest[pos])) ++pos;
        std::size_t end = pos;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        if (end == pos) break;
        std::string component = WideToUtf8(rest.substr(pos, end - pos));
        if (resolving && component != "." && component != "..") {
            std::string found = ResolveComponentCase(base, component);
            if (found.empty()) {
                resolving = false;  // nothing below a missing entry exists either
            } else {
                component = found;
            }
        }
        base += '/';
        base += component;
        pos = end;
    }
    return base;
}

}  // namespace

void SetMachineRoot(const std::string& posix_dir) {
    CreateRootFolder(posix_dir);
    std::string tag = HashTag(RealPath(posix_dir));
    std::lock_guard lock(g_root_mutex);
    g_current.store(&g_roots.emplace_back(RootState{posix_dir, tag}), std::memory_order_release);
}

const std::string& MachineRoot() {
    return Current().path;
}

const std::string& MachineRootTag() {
    return Current().tag;
}

bool IsPosixPath(std::wstring_view path) {
    return !path.empty() && path[0] == L'/';
}

namespace {

std::string MapPath(const std::wstring& windows_path, bool resolving) {
    std::wstring_view path = windows_path;
    if (IsPosixPath(path)) return WideToUtf8(path);
    if (path.starts_with(L"\\\\.\\")) return MachineRoot() + "/devices/" + WideToUtf8(path.substr(4));
    if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
    if (path.size() >= 2 && path[1] == L':' && path[0] < 0x80 && std::iswalpha(path[0])) {
        std::string drive = "/drive_";
        drive.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))));
        return AppendComponents(MachineRoot() + drive, path.substr(2), resolving);
    }
    if (path.starts_with(L"\\\\")) return AppendComponents(MachineRoot() + "/unc", path.substr(2), resolving);
    if (!path.empty() && path[0] == L'\\')
        return AppendComponents(MachineRoot() + "/drive_c", path, resolving);
    std::string relative = WideToUtf8(path);
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    return relative;
}

}  // namespace

std::string MapWindowsPath(const std::wstring& windows_path) {
    return MapPath(windows_path, true);
}

std::string MapWindowsPathAsGiven(const std::wstring& windows_path) {
    return MapPath(windows_path, false);
}

}  // namespace zr::platform
