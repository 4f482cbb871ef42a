#include "platform/registry_hive.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace zr::platform::reg {
namespace {

// The identity of a file's content as the file system reports it; a new file is renamed over the
// old one on every write, so inode, size and modification time change together.
struct FileId {
    bool exists = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long mtime_sec = 0;
    long long mtime_nsec = 0;
    bool operator==(const FileId&) const = default;
};

struct HivePaths {
    std::string folder;           // ROOT/registry
    std::string persistent;       // ROOT/registry/HKLM.reg
    std::string lock;             // ROOT/registry/HKLM.lock
    std::string volatile_folder;  // cleared when the machine restarts
    std::string volatile_file;
    std::string sequence;  // the hives' change sequence, in the volatile folder
};

constexpr const char* kSequenceFileName = "changes";

// Why the last write of this thread failed, for RegLastFailureText.
thread_local std::string t_last_failure;

void NoteFailure(std::string text) {
    t_last_failure = std::move(text);
}

// Notes the failure of `action` on `path` with the system's reason; its Windows code.
LONG Failed(const char* action, const std::string& path, int system_error) {
    NoteFailure(FileFailureText(action, path, system_error));
    return static_cast<LONG>(Win32ErrorFromSystemError(system_error));
}

// The system-specific half (posix/registry.inc).
HivePaths PathsFor(const wchar_t* short_name);
FileId StatFile(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string* bytes, FileId* id);
[[nodiscard]] LONG ReplaceHiveFile(const std::string& path, const std::string& bytes, const FileId& previous,
                                   FileId* written);
// ERROR_SUCCESS, or the failure noted.
[[nodiscard]] LONG MakeFolder(const std::string& path);
[[nodiscard]] LONG MakeVolatileFolder(const std::string& path);
// Runs the three around every fork() of the process.
void OnFork(void (*prepare)(), void (*parent)(), void (*child)());
bool IsOwnerOnlyFolder(const std::string& path);
// The monotonic clock as the kernel last ticked it, in nanoseconds; costs no system call.
std::int64_t CoarseNow();
// The wall clock as the kernel last ticked it, in nanoseconds: the clock files are stamped by.
std::int64_t CoarseWallNow();
// The counters of the sequence file (one per hive, moved atomically by every process), mapped for
// the life of the process and made when missing; null when the file cannot be trusted or made.
// *id: the file mapped.
std::uint64_t* MapSequenceFile(const std::string& path, FileId* id);

// Changes to the two files of a hive as the kernel reports them, so that a reader looks at one queue
// per call instead of asking for the state of each file. A file whose folder is not watched (not
// there yet) always counts as possibly changed, and the caller compares its state.
class HiveWatch {
  public:
    HiveWatch() = default;
    ~HiveWatch();
    HiveWatch(const HiveWatch&) = delete;
    HiveWatch& operator=(const HiveWatch&) = delete;
    // Watches the folders that exist and are not watched yet; called before the files are read.
    void Arm(const HivePaths& paths);
    // Whether both folders are watched.
    bool Armed() const { return fd_ >= 0 && persistent_watch_ >= 0 && volatile_watch_ >= 0; }
    // Drains the queue: for each file, whether it may have changed since the previous call (always
    // for a file whose folder was not watched; with `arm`, it is from now on, when it exists), and
    // whether the sequence file may have been replaced.
    void Poll(const HivePaths& paths, bool arm, bool* persistent_changed, bool* volatile_changed,
              bool* sequence_replaced);
    // In a forked child: the queue is the parent's.
    void Forget();
    // Takes the watches off and keeps the queue: the kernel ends a queue that still watches
    // something only after a grace period (milliseconds, the process's exit waiting on it), while
    // watches taken off first mostly go in the background. A later Poll watches afresh.
    void Unwatch();

  private:
    int fd_ = -1;
    bool unavailable_ = false;
    int persistent_watch_ = -1;
    int volatile_watch_ = -1;
};

class HiveLock {
  public:
    HiveLock(const std::string& path, bool exclusive);
    ~HiveLock();
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    int Error() const { return error_; }  // the system's reason when not held

  private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace
}  // namespace zr::platform::reg

#include "platform/posix/registry.inc"

namespace zr::platform::reg {
namespace {

// The change sequence of a root's hives, shared by every process of the root: each writer moves
// its hive's counter after the new files are in place and before it lets go of the hive's lock,
// so a reader that finds the counter where it was when it last looked at the files knows that no
// process has changed the hive through these calls since. Changes made otherwise (a file edited
// or replaced by hand) are found by looking at the files at most once per tick of the clock.
struct Sequence {
    std::uint64_t* counters = nullptr;  // in a mapping kept for good: readers reach it without a lock
    FileId id;                          // of the file mapped
    std::int64_t tried_at = 0;          // when mapping it last failed; tried again one tick later
    bool tried = false;
};

std::size_t IndexOf(HiveId hive) {
    return hive == HiveId::kLocalMachine ? 0 : 1;
}

std::uint64_t LoadCounter(const std::uint64_t* counters, HiveId hive) {
    return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(counters[IndexOf(hive)]))
        .load(std::memory_order_acquire);
}

std::uint64_t BumpCounter(std::uint64_t* counters, HiveId hive) {
    return std::atomic_ref<std::uint64_t>(counters[IndexOf(hive)]).fetch_add(1, std::memory_order_acq_rel) +
           1;
}

// How long a look at the files for edits by hand holds, in nanoseconds: 1 means until the clock
// ticks on (the test seam makes it longer).
std::atomic<std::int64_t> g_hand_edit_interval{1};

// A queue costs its process a wait when it ends (the kernel lets its last watches go only after a
// grace period; taking them off first, as at exit, shortens the wait but leaves some), which is
// most of what a one-shot command pays for it. So a process looks at the files' state alone for
// its first looks, one per tick of the clock, and takes a queue only once it has lived for this
// many.
constexpr int kLooksBeforeQueue = 8;

// With no queue to tell of changes, a file last changed in the tick it was read or written in could
// change again in that tick and keep its state (size, time, file): then only its content tells.
enum class FileTrust {
    kState,    // its state: it has not changed since, or the queue says so
    kRead,     // read in the tick it last changed: read again
    kWritten,  // written by this process in this tick: its content is compared with what was written
};

struct HiveCache {
    HiveWatch watch;
    int looks = 0;  // at the files, since the process took this root's hive up
    bool loaded = false;
    // What vouches for the tree holding what each file holds.
    FileTrust persistent_trust = FileTrust::kState;
    FileTrust volatile_trust = FileTrust::kState;
    bool broken = false;
    std::string broken_reason;  // which file, where and why, when broken
    FileId persistent_id;
    FileId volatile_id;
    RegKeyNode tree;
    // The stored forms of the tree as last read or written, so that a write replaces only the
    // file whose content changed; worked out at the first write after a read (most processes only
    // read).
    bool texts_known = false;
    std::string persistent_text;
    std::string volatile_text;
    std::uint64_t stamp = 0;  // HiveStamp: a new one at every load and every write
    Sequence* sequence = nullptr;
    // The counters and their value for this hive when the files were last looked at, and when.
    const std::uint64_t* seen_counters = nullptr;
    std::uint64_t seen_sequence = 0;
    std::int64_t looked_at = 0;
};

std::mutex g_mutex;
std::uint64_t g_last_stamp = 0;  // unique across roots, so a stamp also tells which root's tree it is
// By the persistent file's path: one entry per root. Never destroyed: it holds the trees, which
// the system takes back at exit faster than freeing them node by node would.
std::map<std::string, HiveCache>& g_caches = *new std::map<std::string, HiveCache>();
std::map<std::string, Sequence> g_sequences;  // by the sequence file's path: one entry per root
std::set<std::string> g_reported;

// What HiveStamp needs to answer without g_mutex, per hive: the stamp of the root's cache and the
// sequence and time of its last look at the files. Written under g_mutex as a sequence lock (odd
// version: being written); a cleared root makes readers take the lock.
struct FastLook {
    std::atomic<std::uint32_t> version{0};
    std::atomic<const std::string*> root{nullptr};
    std::atomic<const std::uint64_t*> counters{nullptr};
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::int64_t> looked_at{0};
    std::atomic<std::uint64_t> stamp{0};
};
FastLook g_fast[2];

// A reader that sees any field of a write also sees that write's odd version when it reads the
// version again (fields are stored with release and loaded with acquire), so it never mixes two.
void PublishFast(HiveId hive, const std::string* root, const HiveCache* cache) {
    FastLook& look = g_fast[IndexOf(hive)];
    const std::uint32_t version = look.version.load(std::memory_order_relaxed);
    look.version.store(version + 1, std::memory_order_relaxed);
    const bool usable = cache != nullptr && cache->seen_counters != nullptr;
    look.root.store(usable ? root : nullptr, std::memory_order_release);
    if (usable) {
        look.counters.store(cache->seen_counters, std::memory_order_release);
        look.sequence.store(cache->seen_sequence, std::memory_order_release);
        look.looked_at.store(cache->looked_at, std::memory_order_release);
        look.stamp.store(cache->stamp, std::memory_order_release);
    }
    look.version.store(version + 2, std::memory_order_release);
}

void ClearFast(HiveId hive) {
    PublishFast(hive, nullptr, nullptr);
}

// The stamp of the root's tree when neither the sequence nor the clock asks for a look at the
// files; 0 otherwise. The root and the clock are read first, so that nothing read from `look` is
// kept across a call: a look published meanwhile is as fresh as one published before.
std::uint64_t FastStamp(HiveId hive) {
    const std::string* current_root = &MachineRoot();
    const std::int64_t now = CoarseNow();
    const FastLook& look = g_fast[IndexOf(hive)];
    const std::uint32_t version = look.version.load(std::memory_order_acquire);
    const std::string* root = look.root.load(std::memory_order_acquire);
    const std::uint64_t* counters = look.counters.load(std::memory_order_acquire);
    const std::uint64_t sequence = look.sequence.load(std::memory_order_acquire);
    const std::int64_t looked_at = look.looked_at.load(std::memory_order_acquire);
    const std::uint64_t stamp = look.stamp.load(std::memory_order_acquire);
    if ((version & 1) != 0 || look.version.load(std::memory_order_relaxed) != version) return 0;
    if (root != current_root || LoadCounter(counters, hive) != sequence) return 0;
    if (now - looked_at >= g_hand_edit_interval.load(std::memory_order_relaxed)) return 0;
    return stamp;
}

// A child forked while another thread reads or writes a hive would find the lock held forever.
void LockForFork() {
    g_mutex.lock();
}
void UnlockAfterFork() {
    g_mutex.unlock();
}
void UnlockInChild() {
    // The queue is the parent's: the files are looked at afresh.
    for (auto& [path, cache] : g_caches) {
        cache.watch.Forget();
        cache.seen_counters = nullptr;
    }
    ClearFast(HiveId::kLocalMachine);
    ClearFast(HiveId::kClassesRoot);
    g_mutex.unlock();
}
[[maybe_unused]] const bool g_fork_handlers = (OnFork(LockForFork, UnlockAfterFork, UnlockInChild), true);

// The caches are never destroyed, so their queues end with the process: their watches go first,
// so that a short command is not kept waiting at exit. A thread still holding the lock at exit
// keeps them (and the wait).
void UnwatchAtExit() {
    std::unique_lock<std::mutex> lock(g_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    for (auto& [path, cache] : g_caches) cache.watch.Unwatch();
}
[[maybe_unused]] const bool g_exit_handler = (std::atexit(UnwatchAtExit), true);

const wchar_t* ShortName(HiveId hive) {
    return hive == HiveId::kLocalMachine ? L"HKLM" : L"HKCR";
}

// The paths of a hive for the root in effect, worked out once per root: reads are frequent.
const HivePaths& CurrentPaths(HiveId hive) {
    static std::map<std::pair<std::string, HiveId>, HivePaths> paths;
    auto key = std::make_pair(MachineRoot(), hive);
    auto it = paths.find(key);
    if (it == paths.end()) it = paths.emplace(key, PathsFor(ShortName(hive))).first;
    return it->second;
}

std::string Serialize(const RegKeyNode& root, HiveId hive, KeySelection selection) {
    return WideToUtf8(WriteRegText(root, HiveFullName(hive), selection, true, L"\n"));
}

// The reason a hive is refused, named by its file; said on stderr once per process and file.
std::string ReportBroken(const std::string& file, const RegTextError& error) {
    const std::string where = error.line > 0 ? ", line " + std::to_string(error.line) : std::string();
    std::string reason = "registry hive " + file + where + ": " + error.message;
    if (g_reported.insert(file).second) {
        std::fprintf(stderr,
                     "zrwmi: %s (the hive reads as empty and is not written; mend or remove the file)\n",
                     reason.c_str());
    }
    return reason;
}

// Whether a file read from `read_from` (CoarseWallNow) on may change with its state unchanged.
bool ChangedWithinTick(const FileId& id, std::int64_t read_from) {
    return id.exists && id.mtime_sec * 1000000000 + id.mtime_nsec >= read_from;
}

void Load(HiveCache* cache, HiveId hive, const HivePaths& paths) {
    if (cache->looks >= kLooksBeforeQueue) cache->watch.Arm(paths);
    const bool queued = cache->watch.Armed();
    const std::int64_t read_from = queued ? 0 : CoarseWallNow();
    std::string persistent;
    std::string volatile_bytes;
    FileId persistent_id;
    FileId volatile_id;
    // A hive that is there but cannot be read (a folder in its place, no permission) is broken,
    // not absent: it must be neither taken for empty silently nor written over.
    const bool unreadable =
        !ReadWholeFile(paths.persistent, &persistent, &persistent_id) && StatFile(paths.persistent).exists;
    if (IsOwnerOnlyFolder(paths.volatile_folder))
        ReadWholeFile(paths.volatile_file, &volatile_bytes, &volatile_id);
    RegKeyNode tree;
    RegTextError error;
    std::string broken_reason;
    if (unreadable) {
        broken_reason = ReportBroken(paths.persistent, {0, "the file cannot be read"});
        persistent_id = StatFile(paths.persistent);
    } else if (persistent_id.exists && !ApplyRegTextFile(persistent, hive, false, &tree, &error)) {
        broken_reason = ReportBroken(paths.persistent, error);
    } else if (volatile_id.exists && !ApplyRegTextFile(volatile_bytes, hive, true, &tree, &error)) {
        broken_reason = ReportBroken(paths.volatile_file, error);
    }
    const bool broken = !broken_reason.empty();
    cache->loaded = true;
    cache->persistent_trust =
        !queued && ChangedWithinTick(persistent_id, read_from) ? FileTrust::kRead : FileTrust::kState;
    cache->volatile_trust =
        !queued && ChangedWithinTick(volatile_id, read_from) ? FileTrust::kRead : FileTrust::kState;
    cache->stamp = ++g_last_stamp;
    cache->broken = broken;
    cache->broken_reason = std::move(broken_reason);
    cache->persistent_id = persistent_id;
    cache->volatile_id = volatile_id;
    cache->tree = broken ? RegKeyNode{} : std::move(tree);
    cache->texts_known = false;
    cache->persistent_text.clear();
    cache->volatile_text.clear();
}

// Before a change: the stored forms of the tree as read, for Store to compare with.
void KnowTexts(HiveCache* cache, HiveId hive) {
    if (cache->texts_known) return;
    cache->persistent_text = Serialize(cache->tree, hive, KeySelection::kPersistent);
    cache->volatile_text = Serialize(cache->tree, hive, KeySelection::kVolatile);
    cache->texts_known = true;
}

// The counters of the root's sequence file, mapped at the first call and, after a failure or a
// replacement of the file, again one tick later.
std::uint64_t* SequenceOf(HiveCache& cache, const HivePaths& paths, std::int64_t now) {
    if (cache.sequence == nullptr) cache.sequence = &g_sequences[paths.sequence];
    Sequence& sequence = *cache.sequence;
    if (sequence.counters == nullptr && (!sequence.tried || sequence.tried_at != now)) {
        sequence.tried = true;
        sequence.tried_at = now;
        if (MakeVolatileFolder(paths.volatile_folder) == ERROR_SUCCESS)
            sequence.counters = MapSequenceFile(paths.sequence, &sequence.id);
        else
            NoteFailure({});
    }
    return sequence.counters;
}

// Whether a file written by this process in the tick of its last change still holds what was
// written; it is trusted by its state again once that tick is over.
bool StillAsWritten(const std::string& path, const std::string& written, FileId* id, FileTrust* trust) {
    if (*trust != FileTrust::kWritten) return true;
    const std::int64_t read_from = CoarseWallNow();
    std::string bytes;
    FileId now;
    if (!ReadWholeFile(path, &bytes, &now) || !(now == *id) || bytes != written) return false;
    if (!ChangedWithinTick(now, read_from)) *trust = FileTrust::kState;
    return true;
}

// Whether the tree is what the files hold. `announced`: the sequence moved, so another process
// changed the hive: both files are compared whatever the queue says.
bool IsCurrent(HiveCache& cache, const HivePaths& paths, bool announced) {
    if (!cache.loaded) return false;
    bool persistent_changed = true;
    bool volatile_changed = true;
    bool sequence_replaced = false;
    if (cache.looks < kLooksBeforeQueue) ++cache.looks;
    cache.watch.Poll(paths, cache.looks >= kLooksBeforeQueue, &persistent_changed, &volatile_changed,
                     &sequence_replaced);
    if (!cache.watch.Armed() && cache.sequence != nullptr && cache.sequence->counters != nullptr) {
        // No queue tells of another file under the sequence's name: its state does.
        const FileId now = StatFile(paths.sequence);
        sequence_replaced =
            !now.exists || now.device != cache.sequence->id.device || now.inode != cache.sequence->id.inode;
    }
    if (sequence_replaced && cache.sequence != nullptr) {
        cache.sequence->counters = nullptr;  // mapped again at the next call
        cache.sequence->tried = false;
    }
    if (cache.persistent_trust == FileTrust::kRead || cache.volatile_trust == FileTrust::kRead) return false;
    if (!StillAsWritten(paths.persistent, cache.persistent_text, &cache.persistent_id,
                        &cache.persistent_trust) ||
        !StillAsWritten(paths.volatile_file, cache.volatile_text, &cache.volatile_id, &cache.volatile_trust))
        return false;
    // Our own writes show in the queue too: the files' state tells whether anything else did.
    return (!(persistent_changed || announced) || StatFile(paths.persistent) == cache.persistent_id) &&
           (!(volatile_changed || announced) || StatFile(paths.volatile_file) == cache.volatile_id);
}

[[nodiscard]] LONG Store(HiveCache* cache, HiveId hive, const HivePaths& paths) {
    std::string persistent = Serialize(cache->tree, hive, KeySelection::kPersistent);
    std::string volatile_text = Serialize(cache->tree, hive, KeySelection::kVolatile);
    if (persistent != cache->persistent_text) {
        if (LONG status =
                ReplaceHiveFile(paths.persistent, persistent, cache->persistent_id, &cache->persistent_id);
            status != ERROR_SUCCESS) {
            return status;
        }
        cache->persistent_text = std::move(persistent);
        cache->persistent_trust =
            !cache->watch.Armed() && cache->persistent_id.exists ? FileTrust::kWritten : FileTrust::kState;
    }
    if (volatile_text != cache->volatile_text) {
        if (LONG status = MakeVolatileFolder(paths.volatile_folder); status != ERROR_SUCCESS) return status;
        if (LONG status =
                ReplaceHiveFile(paths.volatile_file, volatile_text, cache->volatile_id, &cache->volatile_id);
            status != ERROR_SUCCESS) {
            return status;
        }
        cache->volatile_text = std::move(volatile_text);
        cache->volatile_trust =
            !cache->watch.Armed() && cache->volatile_id.exists ? FileTrust::kWritten : FileTrust::kState;
    }
    return ERROR_SUCCESS;
}

}  // namespace

namespace {

// The cache of the hive for the root in effect, read again when its files changed; under g_mutex.
HiveCache& FreshCache(HiveId hive) {
    // The root's paths and cache as last looked up for this hive: roots live as long as the process
    // and map entries do not move, so the same root string names the same ones.
    struct LastLook {
        const std::string* root = nullptr;
        const HivePaths* paths = nullptr;
        HiveCache* cache = nullptr;
    };
    static LastLook last[2];
    LastLook& look = last[hive == HiveId::kLocalMachine ? 0 : 1];
    const std::string* root = &MachineRoot();
    if (look.root != root) {
        look.paths = &CurrentPaths(hive);
        look.cache = &g_caches[look.paths->persistent];
        look.root = root;
    }
    const HivePaths& paths = *look.paths;
    HiveCache& cache = *look.cache;
    const std::int64_t now = CoarseNow();
    // Read before the files are looked at: a change after this moves it again.
    const std::uint64_t* counters = SequenceOf(cache, paths, now);
    const std::uint64_t sequence = counters != nullptr ? LoadCounter(counters, hive) : 0;
    const bool announced = counters != cache.seen_counters || sequence != cache.seen_sequence;
    if (cache.loaded && counters != nullptr && !announced &&
        now - cache.looked_at < g_hand_edit_interval.load(std::memory_order_relaxed)) {
        // Cleared by a write of this process meanwhile: what is known holds again.
        if (g_fast[IndexOf(hive)].root.load(std::memory_order_relaxed) == nullptr)
            PublishFast(hive, root, &cache);
        return cache;
    }
    if (!IsCurrent(cache, paths, announced && counters != nullptr)) {
        // Shared with other readers, so that the two files are read as one writer left them.
        HiveLock lock(paths.lock, false);
        Load(&cache, hive, paths);
    }
    cache.seen_counters = counters;
    cache.seen_sequence = sequence;
    cache.looked_at = now;
    PublishFast(hive, root, &cache);
    return cache;
}

}  // namespace

LONG ReadHive(HiveId hive, const std::function<LONG(const RegKeyNode&)>& read) {
    std::lock_guard guard(g_mutex);
    return read(FreshCache(hive).tree);
}

namespace {

// Out of line, so that the fast path saves no registers for it.
[[gnu::noinline]] std::uint64_t LockedStamp(HiveId hive) {
    std::lock_guard guard(g_mutex);
    return FreshCache(hive).stamp;
}

}  // namespace

std::uint64_t HiveStamp(HiveId hive) {
    if (const std::uint64_t stamp = FastStamp(hive); stamp != 0) return stamp;
    return LockedStamp(hive);
}

LONG WriteHives(std::vector<HiveId> hives,
                const std::function<LONG(const std::vector<RegKeyNode*>& roots)>& change) {
    std::sort(hives.begin(), hives.end());
    hives.erase(std::unique(hives.begin(), hives.end()), hives.end());
    std::lock_guard guard(g_mutex);
    t_last_failure.clear();
    std::vector<HivePaths> paths;
    std::vector<std::unique_ptr<HiveLock>> locks;
    std::vector<HiveCache*> caches;
    std::vector<RegKeyNode*> roots;
    std::vector<std::uint64_t*> counters;
    const std::int64_t now = CoarseNow();
    // Whatever happens below, the tree or its stamp changes: readers without the lock must ask.
    for (HiveId hive : hives) ClearFast(hive);
    for (HiveId hive : hives) {  // always in the same order, so two writers never wait on each other
        paths.push_back(CurrentPaths(hive));
        if (LONG status = MakeFolder(paths.back().folder); status != ERROR_SUCCESS) return status;
        locks.push_back(std::make_unique<HiveLock>(paths.back().lock, true));
        if (!locks.back()->Held()) return Failed("lock", paths.back().lock, locks.back()->Error());
        HiveCache& cache = g_caches[paths.back().persistent];
        // Under the lock no other process writes: both files are compared, and the sequence read
        // now is the one this write moves on.
        counters.push_back(SequenceOf(cache, paths.back(), now));
        cache.seen_counters = counters.back();
        cache.seen_sequence = counters.back() != nullptr ? LoadCounter(counters.back(), hive) : 0;
        cache.looked_at = now;
        if (!IsCurrent(cache, paths.back(), true)) Load(&cache, hive, paths.back());
        if (cache.broken) {
            NoteFailure(cache.broken_reason + "; the hive is left as it is and nothing was written");
            return ERROR_BADDB;
        }
        KnowTexts(&cache, hive);
        caches.push_back(&cache);
        roots.push_back(&cache.tree);
    }
    LONG status = change(roots);
    for (HiveCache* cache : caches) cache->stamp = ++g_last_stamp;  // changed even when discarded
    const bool storing = status == ERROR_SUCCESS;
    for (std::size_t i = 0; i < hives.size() && status == ERROR_SUCCESS; ++i) {
        status = Store(caches[i], hives[i], paths[i]);
    }
    // Files may have been replaced even when storing failed half-way: every process looks again.
    for (std::size_t i = 0; i < hives.size() && storing; ++i) {
        if (counters[i] != nullptr) caches[i]->seen_sequence = BumpCounter(counters[i], hives[i]);
    }
    if (status != ERROR_SUCCESS) {
        for (HiveCache* cache : caches) cache->loaded = false;  // read again what is stored
    }
    return status;
}

LONG WriteHive(HiveId hive, const std::function<LONG(RegKeyNode& root)>& change) {
    return WriteHives({hive}, [&](const std::vector<RegKeyNode*>& roots) { return change(*roots[0]); });
}

void NoteLastFailure(std::string text) {
    NoteFailure(std::move(text));
}

std::int64_t SetHandEditInterval(std::int64_t nanoseconds) {
    return g_hand_edit_interval.exchange(nanoseconds < 1 ? 1 : nanoseconds);
}

}  // namespace zr::platform::reg

namespace zr::platform {

std::string RegLastFailureText() {
    return reg::t_last_failure;
}

}  // namespace zr::platform
