/*
 * Finds a query by its exact text in a mutex-guarded map, and on a miss parses it outside the lock
 * and stores only a successful parse.
 */
#include "host/paths/wql_cache.h"

#include <mutex>
#include <unordered_map>

namespace zr::host {

namespace {

// Bounded so that a client sending ever new texts cannot grow the host without end.
constexpr std::size_t kMaxEntries = 256;

std::mutex g_mutex;
std::unordered_map<std::wstring, std::shared_ptr<const WqlQuery>>& Entries() {
    // Never deleted, so static destruction at exit cannot take the map from a late caller.
    static auto* entries = new std::unordered_map<std::wstring, std::shared_ptr<const WqlQuery>>();
    return *entries;
}

}  // namespace

std::shared_ptr<const WqlQuery> ParseWqlCached(std::wstring_view text, std::string* message) {
    std::wstring key(text);
    {
        std::lock_guard guard(g_mutex);
        auto it = Entries().find(key);
        if (it != Entries().end()) return it->second;
    }
    auto parsed = std::make_shared<WqlQuery>();
    if (FAILED(ParseWql(text, parsed.get(), message))) return nullptr;
    std::lock_guard guard(g_mutex);
    auto& entries = Entries();
    // Parses already handed out survive this through their callers' shared_ptr.
    if (entries.size() >= kMaxEntries) entries.clear();
    // If another thread stored the same text meanwhile, emplace keeps and returns that entry.
    return entries.emplace(std::move(key), std::move(parsed)).first->second;
}

}  // namespace zr::host
