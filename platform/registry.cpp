/*
 * Answers Win32-style registry calls from the trees of two hives. A typical call first gives way
 * to a forced failure, then turns its handle into a private copy of the key's place and rights,
 * checks arguments and rights, and does its work in a callback that ReadHive or WriteHive runs on
 * the hive's root. Handles hold paths rather than nodes, so a call finds its key anew and can
 * learn that it was deleted meanwhile. The process shares a set of live handles, the forced error
 * code and a bounded cache of split paths. The string and number readers, the import and export of
 * text files and the test seams in the second half rest on the same pieces.
 */
#include "platform/registry.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"
#include "platform/registry_hive.h"
#include "platform/registry_text.h"
#include "platform/text.h"

namespace reg = zr::platform::reg;

// Where a handle's key is: fixed when the handle is made and shared, so that a call takes it
// without copying names or upper-casing them again.
struct RegKeyPath {
    // Has the same length and order as `folded`: RegCreateKeyExW looks a path up by `folded` but
    // walks and creates by `names`, with one index counting for both.
    std::vector<std::wstring> names;   // below the hive's root, as the caller named it
    std::vector<std::wstring> folded;  // the same upper-cased, as the tree files them
};

// What an HKEY from NewHandle points to. The two root HKEYs are fixed numbers cast to pointers,
// with no such object behind them, so they must be recognised by value and never dereferenced.
// Copying one shares the path instead of copying its names.
struct ZrRegistryKey {
    reg::HiveId hive;
    std::shared_ptr<const RegKeyPath> path;
    // Already passed through NormalizeAccess, so the calls test only specific bits such as
    // KEY_SET_VALUE.
    REGSAM access;
};

namespace {

constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// Guards g_handles and also the reading of the object behind a handle, which RegCloseKey may be
// about to delete.
std::mutex g_handles_mutex;
std::unordered_set<HKEY> g_handles;
// ERROR_SUCCESS means that nothing is forced. ScopedRegistryFailure swaps other codes in for the
// whole process, not just for its own thread.
std::atomic<DWORD> g_forced_failure{ERROR_SUCCESS};

// Adds the specific rights that a generic one stands for and keeps the generic bit. For example
// 0x80000000 becomes 0x80020019: KEY_QUERY_VALUE (0x0001) is then granted, KEY_SET_VALUE (0x0002)
// is not.
REGSAM NormalizeAccess(REGSAM access) {
    if (access & (kGenericAll | kMaximumAllowed)) access |= KEY_ALL_ACCESS;
    if (access & kGenericRead) access |= KEY_READ;
    if (access & kGenericWrite) access |= KEY_WRITE;
    return access;
}

// FoldName may answer with a view into `scratch`, which the next name reuses, so each result is
// copied into `folded` at once. `names` is moved only after the loop has read it.
std::shared_ptr<const RegKeyPath> MakePath(std::vector<std::wstring> names) {
    auto path = std::make_shared<RegKeyPath>();
    path->folded.reserve(names.size());
    std::wstring scratch;
    for (const std::wstring& name : names) path->folded.emplace_back(reg::FoldName(name, &scratch));
    path->names = std::move(names);
    return path;
}

// A copy of what a handle names, so that no lock is held while the hive is read.
bool Resolve(HKEY key, ZrRegistryKey* out) {
    // The roots are never in g_handles; they are answered here with an empty path and full rights,
    // without taking the lock.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) {
        // Made on first use and never freed, so a call that comes while static objects are being
        // destroyed at exit still finds it.
        static const auto* root_path = new std::shared_ptr<const RegKeyPath>(MakePath({}));
        *out =
            ZrRegistryKey{key == HKEY_LOCAL_MACHINE ? reg::HiveId::kLocalMachine : reg::HiveId::kClassesRoot,
                          *root_path, KEY_ALL_ACCESS};
        return true;
    }
    // Lookup and copy share one lock. RegCloseKey erases a handle under the same lock before it
    // deletes the object, so a handle found in the set stays alive until the copy is done. A
    // closed handle is only compared, never dereferenced.
    std::lock_guard guard(g_handles_mutex);
    if (key == nullptr || g_handles.count(key) == 0) return false;
    *out = *key;
    return true;
}

// The set does not own the object: RegCloseKey must delete it after taking it out.
HKEY NewHandle(ZrRegistryKey key) {
    HKEY handle = new ZrRegistryKey(std::move(key));
    std::lock_guard guard(g_handles_mutex);
    g_handles.insert(handle);
    return handle;
}

// The caller's name, which outlives the call; null is the empty name.
std::wstring_view NameOf(LPCWSTR name) {
    return name != nullptr ? std::wstring_view(name) : std::wstring_view();
}

// The names below `key` that `sub_key` adds.
[[nodiscard]] LONG SubPath(const ZrRegistryKey& key, LPCWSTR sub_key, std::vector<std::wstring>* full) {
    // The result is counted from the hive's root, not from `key`: a handle on Software\A with
    // sub-key B\C gives the four names Software, A, B, C.
    std::vector<std::wstring> names;
    if (LONG status = reg::SplitKeyPath(NameOf(sub_key), &names); status != ERROR_SUCCESS) return status;
    // The limit applies to the joined path, so opening keys step by step reaches no deeper than
    // one long sub-key does.
    if (key.path->names.size() + names.size() > reg::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    if (key.path->names.empty()) {
        *full = std::move(names);
        return ERROR_SUCCESS;
    }
    full->clear();
    full->reserve(key.path->names.size() + names.size());
    full->insert(full->end(), key.path->names.begin(), key.path->names.end());
    full->insert(full->end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
    return ERROR_SUCCESS;
}

// A handle is made only for a key that was found or created, so a missing node here means that the
// key went away afterwards; hence ERROR_KEY_DELETED and not ERROR_FILE_NOT_FOUND.
[[nodiscard]] LONG FindNode(const reg::RegKeyNode& root, const ZrRegistryKey& key, reg::RegKeyNode** node) {
    *node = reg::FindFoldedKey(root, key.path->folded);
    return *node != nullptr ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Decides which data must be whole wchar_t units in RegSetValueExW. It is wider than what StringOf
// reads, which leaves REG_MULTI_SZ out.
bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Hands out one value by the size protocol.
[[nodiscard]] LONG CopyValue(const reg::RegValue& value, DWORD* type, BYTE* data, DWORD* data_size) {
    // A non-null `data` needs a non-null `data_size`, which is read below without a test; both
    // callers refuse the other case first. A value of 12 bytes offered a buffer of 8 sets
    // *data_size to 12 and copies nothing.
    const DWORD size = static_cast<DWORD>(value.data.size());
    if (data != nullptr) {
        if (*data_size < size) {
            *data_size = size;
            if (type != nullptr) *type = value.type;
            return ERROR_MORE_DATA;
        }
        // An empty vector may give a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (size != 0) std::memcpy(data, value.data.data(), size);
    }
    if (data_size != nullptr) *data_size = size;
    if (type != nullptr) *type = value.type;
    return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *length characters (NUL included).
[[nodiscard]] LONG CopyName(std::wstring_view name, LPWSTR buffer, DWORD* length) {
    // A name of 3 characters needs *length of at least 4 and comes back with 3. When it does not
    // fit, *length stays as it was, so the caller does not learn the size needed.
    if (name.size() + 1 > *length) return ERROR_MORE_DATA;
    if (!name.empty()) std::wmemcpy(buffer, name.data(), name.size());
    buffer[name.size()] = L'\0';
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

// Looks with a read first and takes the write path only when the key is missing. `access` is
// recorded in the new handle, while the right to create is judged by the rights of `key`.
LONG RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD /*reserved*/, LPWSTR /*class_name*/, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES /*security*/, HKEY* result, DWORD* disposition) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) return forced;
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    ZrRegistryKey base;
    if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::wstring> full;
    if (LONG status = SubPath(base, sub_key, &full); status != ERROR_SUCCESS) return status;
    const bool make_volatile = (options & REG_OPTION_VOLATILE) != 0;
    // Upper-cased once, for the look below and for the handle.
    std::shared_ptr<const RegKeyPath> path = MakePath(std::move(full));

    // Most calls open a key that exists: that needs no write.
    bool base_exists = false;
    bool exists = false;
    // The callback reports no error of its own, so a failing status here comes from reading the
    // hive. Both flags are taken from the same state of the tree.
    LONG status = reg::ReadHive(base.hive, [&](const reg::RegKeyNode& root) -> LONG {
        base_exists = reg::FindFoldedKey(root, base.path->folded) != nullptr;
        exists = reg::FindFoldedKey(root, path->folded) != nullptr;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    // The root has no names and cannot have been deleted, so only a handle below it can be stale.
    if (!base_exists && !base.path->names.empty()) return ERROR_KEY_DELETED;
    bool created = false;
    if (!exists) {
        // The hive may have changed since the read, so nothing learned there is relied on: the
        // base is looked up again and keys made meanwhile are reused. If another caller has made
        // the whole path by now, `created` stays false and the key counts as opened.
        status = reg::WriteHive(base.hive, [&](reg::RegKeyNode& root) -> LONG {
            reg::RegKeyNode* node = nullptr;
            if (LONG found = FindNode(root, base, &node); found != ERROR_SUCCESS) return found;
            // Starts just below the base. With base Software and path Software\A\B it handles
            // index 1 (A) and then index 2 (B), each becoming the parent of the next.
            for (std::size_t i = base.path->names.size(); i < path->names.size(); ++i) {
                reg::RegKeyNode* child = node->FindSubkey(path->names[i]);
                if (child == nullptr) {
                    // Asked only when a key is really missing. The base's rights are the same in
                    // each round, so a refusal comes at the first missing key, before anything has
                    // been added.
                    if ((base.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
                    // Checked before the child is added: a persistent key would otherwise hang
                    // below a parent that is gone after a restart.
                    if (node->is_volatile && !make_volatile) return ERROR_CHILD_MUST_BE_VOLATILE;
                    child = node->AddSubkey(path->names[i], make_volatile, &created);
                }
                node = child;
            }
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS) return status;
    }
    *result = NewHandle(ZrRegistryKey{base.hive, std::move(path), NormalizeAccess(access)});
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// The requested rights are stored in the handle, not compared with those of `key`; later calls are
// held to them.
LONG RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD /*options*/, REGSAM access, HKEY* result) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) return forced;
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    ZrRegistryKey base;
    if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
    std::vector<std::wstring> full;
    if (LONG status = SubPath(base, sub_key, &full); status != ERROR_SUCCESS) return status;
    std::shared_ptr<const RegKeyPath> path = MakePath(std::move(full));
    LONG status = reg::ReadHive(base.hive, [&](const reg::RegKeyNode& root) -> LONG {
        // Tested first, because a deleted base also makes the full path missing and would
        // otherwise be reported as ERROR_FILE_NOT_FOUND.
        if (reg::FindFoldedKey(root, base.path->folded) == nullptr) return ERROR_KEY_DELETED;
        return reg::FindFoldedKey(root, path->folded) != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (status != ERROR_SUCCESS) return status;
    *result = NewHandle(ZrRegistryKey{base.hive, std::move(path), NormalizeAccess(access)});
    return ERROR_SUCCESS;
}

// Does not look at the forced failure, so handles can still be released while one is in force.
LONG RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    {
        std::lock_guard guard(g_handles_mutex);
        // The erase decides who owns the object: of two threads closing the same handle only one
        // gets a count of 1 and goes on to delete it, the other gets ERROR_INVALID_HANDLE.
        if (key == nullptr || g_handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

// A null `value_name` asks for the value whose name is empty. The caller's buffer is filled inside
// the callback, straight from the tree, with no copy of the value in between.
LONG RegQueryValueExW(HKEY key, LPCWSTR value_name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* data_size) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) return forced;
    ZrRegistryKey handle;
    if (!Resolve(key, &handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    // CopyValue relies on this test when it compares the buffer's size.
    if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
    const std::wstring_view name = NameOf(value_name);
    if (name.size() > reg::kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    return reg::ReadHive(handle.hive, [&](const reg::RegKeyNode& root) -> LONG {
        reg::RegKeyNode* node = nullptr;
        if (LONG found = FindNode(root, handle, &node); found != ERROR_SUCCESS) return found;
        const reg::RegValue* value = node->FindValue(name);
        if (value == nullptr) return ERROR_FILE_NOT_FOUND;
        return CopyValue(*value, type, data, data_size);
    });
}

LONG RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD data_size) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) return forced;
    ZrRegistryKey handle;
    if (!Resolve(key, &handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    if (data == nullptr && data_size != 0) return ERROR_INVALID_PARAMETER;
    // With wchar_t of 4 bytes, 8 bytes of REG_SZ pass and 6 are refused. Other types may have any
    // size.
    if (IsStringType(type) && data_size % sizeof(wchar_t) != 0) return ERROR_INVALID_PARAMETER;
    const std::wstring_view name = NameOf(value_name);
    if (name.size() > reg::kMaxValueNameLength || !reg::IsStorableName(name)) return ERROR_INVALID_PARAMETER;
    // Copied before the hive is entered, so the caller's buffer is not read during the write. Null
    // data with size 0 gives an empty vector.
    std::vector<BYTE> bytes(data, data + data_size);
    return reg::WriteHive(handle.hive, [&](reg::RegKeyNode& root) -> LONG {
        reg::RegKeyNode* node = nullptr;
        if (LONG found = FindNode(root, handle, &node); found != ERROR_SUCCESS) return found;
        // SetValue may take the bytes over, so this callback can be counted on to store them only
        // the first time it runs.
        node->SetValue(name, type, std::move(bytes));
        return ERROR_SUCCESS;
    });
}

// Shares KEY_SET_VALUE with setting a value; a name that is not there gives ERROR_FILE_NOT_FOUND,
// not success.
LONG RegDeleteValueW(HKEY key, LPCWSTR value_name) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) return forced;
    ZrRegistryKey handle;
    if (!Resolve(key, &handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    const std::wstring_view name = NameOf(value_name);
    if (name.size() > reg::kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    return reg::WriteHive(handle.hive, [&](reg::RegKeyNode& root) -> LONG {
        reg::RegKeyNode* node = nullptr;
        if (LONG found = FindNode(root, handle, &node); found != ERROR_SUCCESS) return found;
        return node->RemoveValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

namespace {

// Removes the key at `full` (never the hive's root); with `whole_tree` false only a key without subkeys.
[[nodiscard]] LONG DeleteKeyAt(reg::HiveId hive, const std::vector<std::wstring>& full, bool whole_tree) {
    // An empty joined path is the hive's root, which has no parent to be removed from;
    // `full.back()` below also needs at least one name.
    if (full.empty()) return ERROR_ACCESS_DENIED;
    return reg::WriteHive(hive, [&](reg::RegKeyNode& root) -> LONG {
        // Removal goes through the parent, so that is found first: for Software\A\B the parent is
        // Software\A and the target B. A missing parent and a missing target give the same error.
        reg::RegKeyNode* parent = reg::FindKey(root, {full.begin(), full.end() - 1});
        reg::RegKeyNode* target = parent != nullptr ? parent->FindSubkey(full.back()) : nullptr;
        if (target == nullptr) return ERROR_FILE_NOT_FOUND;
        // Tested inside the write, on the tree that is about to change, so a subkey added just
        // before is still noticed.
        if (!whole_tree && !target->subkeys.empty()) return ERROR_ACCESS_DENIED;
        parent->RemoveSubkey(full.back());
        return ERROR_SUCCESS;
    });
}

}  // namespace

// Unlike RegDeleteTreeW, a null `sub_key` is an error here and does not mean the key itself.
LONG RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) return forced;
    ZrRegistryKey base;
    if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
    if (sub_key == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::wstring> full;
    if (LONG status = SubPath(base, sub_key, &full); status != ERROR_SUCCESS) return status;
    return DeleteKeyAt(base.hive, full, false);
}

// Works in two ways: a named sub-key is removed together with everything in it, while a null or
// empty name empties `key` and leaves the key and its handles valid.
LONG RegDeleteTreeW(HKEY key, LPCWSTR sub_key) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) return forced;
    ZrRegistryKey base;
    if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
    if (sub_key != nullptr && *sub_key != L'\0') {
        std::vector<std::wstring> full;
        if (LONG status = SubPath(base, sub_key, &full); status != ERROR_SUCCESS) return status;
        return DeleteKeyAt(base.hive, full, true);
    }
    // Everything below the key goes; the key stays.
    if ((base.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    return reg::WriteHive(base.hive, [&](reg::RegKeyNode& root) -> LONG {
        reg::RegKeyNode* node = nullptr;
        if (LONG found = FindNode(root, base, &node); found != ERROR_SUCCESS) return found;
        // Values and subkeys go in the same write, so there is no separate stored step with only
        // one of them cleared.
        node->ClearValues();
        node->subkeys.clear();
        return ERROR_SUCCESS;
    });
}

// No position is kept between calls: `index` counts in the tree as it is now. After subkey 0 is
// deleted the former subkey 1 is at 0, so a loop that deletes as it goes must ask for index 0
// again.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* /*reserved*/,
                   LPWSTR class_name, DWORD* class_length, PFILETIME last_write_time) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) return forced;
    ZrRegistryKey handle;
    if (!Resolve(key, &handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
    if (name == nullptr || name_length == nullptr) return ERROR_INVALID_PARAMETER;
    return reg::ReadHive(handle.hive, [&](const reg::RegKeyNode& root) -> LONG {
        reg::RegKeyNode* node = nullptr;
        if (LONG found = FindNode(root, handle, &node); found != ERROR_SUCCESS) return found;
        if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = std::next(node->subkeys.begin(), static_cast<std::ptrdiff_t>(index));
        // Gives the name in the spelling it was created with, not the upper-cased one used for
        // lookup.
        if (LONG copied = CopyName(it->first.Given(), name, name_length); copied != ERROR_SUCCESS)
            return copied;
        // Classes and write times are not kept: RegCreateKeyExW ignores its class argument. The
        // caller gets an empty class, with a NUL only if there is room for it, and a zero time.
        if (class_name != nullptr && class_length != nullptr && *class_length > 0) class_name[0] = L'\0';
        if (class_length != nullptr) *class_length = 0;
        if (last_write_time != nullptr) *last_write_time = FILETIME{};
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, DWORD* value_name_length, DWORD* /*reserved*/,
                   DWORD* type, BYTE* data, DWORD* data_size) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) return forced;
    ZrRegistryKey handle;
    if (!Resolve(key, &handle)) return ERROR_INVALID_HANDLE;
    if ((handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    if (value_name == nullptr || value_name_length == nullptr) return ERROR_INVALID_PARAMETER;
    if (data != nullptr && data_size == nullptr) return ERROR_INVALID_PARAMETER;
    return reg::ReadHive(handle.hive, [&](const reg::RegKeyNode& root) -> LONG {
        reg::RegKeyNode* node = nullptr;
        if (LONG found = FindNode(root, handle, &node); found != ERROR_SUCCESS) return found;
        if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
        const reg::RegValue& value = node->values[index];
        // The name is written before the data is tried, so ERROR_MORE_DATA can come from either
        // step. After a data failure *value_name_length already holds the name's length: for
        // "Path" in a buffer of 16 it is now 4, and a retry must set it back to 16, since 4 is too
        // small for the name and its NUL.
        if (LONG copied = CopyName(value.name, value_name, value_name_length); copied != ERROR_SUCCESS)
            return copied;
        return CopyValue(value, type, data, data_size);
    });
}

namespace zr::platform {

namespace {

using FoldedPath = std::shared_ptr<const std::vector<std::wstring>>;

// The upper-cased names of `sub_key` below `base`. Paths from a hive's root are split once per
// text and kept: the same few are read over and over (the computer name for every object path).
[[nodiscard]] LONG FoldedSubPath(const ZrRegistryKey& base, const std::wstring& sub_key, FoldedPath* out) {
    // Guards `split`. The cache depends on the text alone, not on any hive's content, so it cannot
    // go stale, and both roots share one entry for the same text.
    static std::mutex mutex;
    static auto* split = new std::unordered_map<std::wstring, FoldedPath>();
    constexpr std::size_t kMaxPaths = 256;  // bounded whatever callers name
    // Only paths from a root are cached, because below another key the same text names a different
    // place.
    if (base.path->names.empty()) {
        std::lock_guard guard(mutex);
        if (auto it = split->find(sub_key); it != split->end()) {
            *out = it->second;
            return ERROR_SUCCESS;
        }
    }
    std::vector<std::wstring> full;
    if (LONG status = SubPath(base, sub_key.c_str(), &full); status != ERROR_SUCCESS) return status;
    std::wstring scratch;
    for (std::wstring& name : full) {
        const std::wstring_view folded = reg::FoldName(name, &scratch);
        // A view that still points at the name's own characters means there is nothing to replace;
        // only a result held in `scratch` is copied back.
        if (folded.data() != name.data()) name.assign(folded);
    }
    auto folded = std::make_shared<const std::vector<std::wstring>>(std::move(full));
    if (base.path->names.empty()) {
        std::lock_guard guard(mutex);
        // The whole cache is dropped at 256 entries instead of picking one to evict. Callers that
        // still hold a path keep it through their shared pointer.
        if (split->size() >= kMaxPaths) split->clear();
        // The lock was released while splitting, so another thread may have added the same text;
        // emplace then keeps the first entry, and the two are equal.
        split->emplace(sub_key, folded);
    }
    *out = std::move(folded);
    return ERROR_SUCCESS;
}

// One value to read whole; the type is checked by the caller.
struct ValueRead {
    // Borrowed from the caller, as `value` is: both strings must outlive the ReadValues call.
    const std::wstring* sub_key;
    const std::wstring* value;
    LONG status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Reads the values in one look at the hive; each gets its own status.
void ReadValues(HKEY root, std::vector<ValueRead>* reads) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) {
        for (ValueRead& read : *reads) read.status = static_cast<LONG>(forced);
        return;
    }
    ZrRegistryKey base;
    if (!Resolve(root, &base)) {
        for (ValueRead& read : *reads) read.status = ERROR_INVALID_HANDLE;
        return;
    }
    // Runs parallel to `reads`. Paths are split before the hive is entered, so a bad name costs no
    // time there.
    std::vector<FoldedPath> paths(reads->size());
    bool any = false;
    for (std::size_t i = 0; i < reads->size(); ++i) {
        ValueRead& read = (*reads)[i];
        // From here until the look at the hive, ERROR_SUCCESS only means that the entry is fit to
        // be looked up; the callback turns it into ERROR_FILE_NOT_FOUND when the key or the value
        // is missing.
        read.status = FoldedSubPath(base, *read.sub_key, &paths[i]);
        if (read.status == ERROR_SUCCESS && read.value->size() > reg::kMaxValueNameLength)
            read.status = ERROR_INVALID_PARAMETER;
        any = any || read.status == ERROR_SUCCESS;
    }
    if (!any) return;
    const LONG status = reg::ReadHive(base.hive, [&](const reg::RegKeyNode& tree) -> LONG {
        for (std::size_t i = 0; i < reads->size(); ++i) {
            ValueRead& read = (*reads)[i];
            if (read.status != ERROR_SUCCESS) continue;
            const reg::RegKeyNode* node = reg::FindFoldedKey(tree, *paths[i]);
            const reg::RegValue* found = node != nullptr ? node->FindValue(*read.value) : nullptr;
            if (found == nullptr) {
                read.status = ERROR_FILE_NOT_FOUND;
                continue;
            }
            read.type = found->type;
            read.data = found->data;
        }
        return ERROR_SUCCESS;
    });
    if (status == ERROR_SUCCESS) return;
    // A failure of the hive as a whole goes only to entries that had no error yet; one with a bad
    // name keeps its own reason.
    for (ValueRead& read : *reads) {
        if (read.status == ERROR_SUCCESS) read.status = status;
    }
}

[[nodiscard]] LONG ReadValue(HKEY root, const std::wstring& sub_key, const std::wstring& value, DWORD* type,
                             std::vector<BYTE>* data) {
    std::vector<ValueRead> reads{ValueRead{&sub_key, &value, ERROR_FILE_NOT_FOUND, REG_NONE, {}}};
    ReadValues(root, &reads);
    if (reads[0].status != ERROR_SUCCESS) return reads[0].status;
    *type = reads[0].type;
    *data = std::move(reads[0].data);
    return ERROR_SUCCESS;
}

// A string value's text up to its first NUL.
[[nodiscard]] LONG StringOf(DWORD type, const std::vector<BYTE>& data, std::wstring* out) {
    // REG_EXPAND_SZ text is returned as stored, without expanding variables. Data "ab", NUL, "cd"
    // gives "ab"; data with no NUL is returned whole.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    std::wstring text = reg::DataToWide(data);
    if (const std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    *out = std::move(text);
    return ERROR_SUCCESS;
}

// 0, or the system's reason why the file cannot be read whole.
int ReadFileBytes(const std::string& path, std::string* bytes) {
    // Cleared so that an old errno is not taken for this file's; where the library sets none, EIO
    // stands in, because 0 would mean success.
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return errno != 0 ? errno : EIO;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes->append(buffer, n);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. After an
    // error `bytes` may hold the part already read.
    return std::ferror(file.get()) ? (errno != 0 ? errno : EIO) : 0;
}

}  // namespace

LONG RegGetString(HKEY root, const std::wstring& sub_key, const std::wstring& value, std::wstring* out) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (LONG status = ReadValue(root, sub_key, value, &type, &data); status != ERROR_SUCCESS) return status;
    return StringOf(type, data, out);
}

// The entries in `values` point into *reads, so that vector must not grow or shrink before
// ReadValues returns. A value of the wrong type fails only its own entry.
void RegGetStrings(HKEY root, std::vector<RegStringRead>* reads) {
    std::vector<ValueRead> values;
    values.reserve(reads->size());
    for (const RegStringRead& read : *reads)
        values.push_back(ValueRead{&read.sub_key, &read.value, ERROR_FILE_NOT_FOUND, REG_NONE, {}});
    ReadValues(root, &values);
    for (std::size_t i = 0; i < reads->size(); ++i) {
        RegStringRead& read = (*reads)[i];
        read.status = values[i].status;
        if (read.status == ERROR_SUCCESS) read.status = StringOf(values[i].type, values[i].data, &read.data);
    }
}

std::uint64_t RegHiveStamp(HKEY root) {
    // Zero tells callers to keep nothing, so results worked out earlier are not reused while a
    // failure is forced. An invalid handle gives 0 too.
    if (g_forced_failure.load(std::memory_order_relaxed) != ERROR_SUCCESS) return 0;
    // Asked for every object path a provider forms: the roots need no look at the handles.
    if (root == HKEY_LOCAL_MACHINE) return reg::HiveStamp(reg::HiveId::kLocalMachine);
    if (root == HKEY_CLASSES_ROOT) return reg::HiveStamp(reg::HiveId::kClassesRoot);
    ZrRegistryKey base;
    if (!Resolve(root, &base)) return 0;
    return reg::HiveStamp(base.hive);
}

LONG RegGetDword(HKEY root, const std::wstring& sub_key, const std::wstring& value, DWORD* out) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (LONG status = ReadValue(root, sub_key, value, &type, &data); status != ERROR_SUCCESS) return status;
    // The four bytes are joined lowest first: 10 02 00 00 in hex gives 0x210, which is 528. The
    // top byte is cast before its shift because a BYTE promotes to int, where 0x80 << 24 does not
    // fit.
    if (type != REG_DWORD || data.size() != 4) return ERROR_UNSUPPORTED_TYPE;
    *out = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
    return ERROR_SUCCESS;
}

bool SplitRootKey(const std::wstring& full_name, HKEY* root, std::wstring* sub_key) {
    // With no backslash the position is npos, so the whole text is taken as the hive's name and
    // the sub-key is empty. HKLM\Software\X splits at 4 into the root and Software\X.
    const std::size_t slash = full_name.find(L'\\');
    reg::HiveId hive;
    if (!reg::ParseHiveName(std::wstring_view(full_name).substr(0, slash), &hive)) return false;
    *root = hive == reg::HiveId::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT;
    *sub_key = slash == std::wstring::npos ? std::wstring() : full_name.substr(slash + 1);
    return true;
}

// Reads and parses the whole file before any hive is touched, then applies it to all hives
// concerned in one WriteHives call. `error` is reset at the start, so it names the file even after
// success.
bool RegImportFile(const std::string& posix_path, RegFileError* error) {
    *error = RegFileError{posix_path, 0, {}};
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) {
        error->message = "the registry cannot be written (error " + std::to_string(forced) + ")";
        return false;
    }
    std::string bytes;
    if (int system_error = ReadFileBytes(posix_path, &bytes); system_error != 0) {
        error->message = FileFailureText("read", posix_path, system_error);
        return false;
    }
    std::vector<reg::RegTextOp> ops;
    reg::RegTextError parse_error;
    if (!reg::ParseRegText(bytes, &ops, &parse_error)) {
        error->line = parse_error.line;
        error->message = parse_error.message;
        return false;
    }
    // Indexed by the number of the HiveId, which must be 0 or 1. Operations on one hive keep the
    // file's order, so a later line still acts on what an earlier one did.
    std::vector<reg::RegTextOp> per_hive[2];
    for (reg::RegTextOp& op : ops) per_hive[static_cast<int>(op.hive)].push_back(std::move(op));
    std::vector<reg::HiveId> hives;
    // Only hives that the file mentions are opened for writing, in an order that does not depend
    // on the file. `roots[i]` in the callback belongs to `hives[i]`.
    for (reg::HiveId hive : {reg::HiveId::kClassesRoot, reg::HiveId::kLocalMachine}) {
        if (!per_hive[static_cast<int>(hive)].empty()) hives.push_back(hive);
    }
    int failed_line = 0;
    LONG status = reg::WriteHives(hives, [&](const std::vector<reg::RegKeyNode*>& roots) -> LONG {
        for (std::size_t i = 0; i < hives.size(); ++i) {
            LONG applied =
                reg::ApplyRegTextOps(per_hive[static_cast<int>(hives[i])], roots[i], false, &failed_line);
            if (applied != ERROR_SUCCESS) return applied;
        }
        return ERROR_SUCCESS;
    });
    if (status == ERROR_SUCCESS) return true;
    error->line = failed_line;
    // A failure to store is explained by its own text, which says more than the code; the switch
    // below serves failures that left no such text.
    if (std::string store_failure = RegLastFailureText(); !store_failure.empty()) {
        error->message = std::move(store_failure);
        return false;
    }
    switch (status) {
        case ERROR_CHILD_MUST_BE_VOLATILE:
            error->message = "a persistent key cannot be made below a volatile key";
            break;
        // One code has two sources here: a line number means that an operation in the file was
        // refused, while 0 means that the hive itself could not be accessed.
        case ERROR_ACCESS_DENIED:
            error->message =
                failed_line != 0 ? "a root key cannot be deleted" : "access to the registry is denied";
            break;
        default:
            error->message = "the registry cannot be written (error " + std::to_string(status) + ")";
            break;
    }
    return false;
}

LONG RegExportKey(const std::wstring& full_key_name, const std::string& posix_path) {
    if (DWORD forced = g_forced_failure.load(); forced != ERROR_SUCCESS) return forced;
    HKEY root = nullptr;
    std::wstring sub_key;
    if (!SplitRootKey(full_key_name, &root, &sub_key)) return ERROR_BADKEY;
    // SplitRootKey yields only the two root handles, which Resolve always accepts, so its result
    // needs no test.
    ZrRegistryKey base;
    (void)Resolve(root, &base);
    std::vector<std::wstring> path;
    if (LONG status = SubPath(base, sub_key.c_str(), &path); status != ERROR_SUCCESS) return status;
    std::wstring text;
    LONG status = reg::ReadHive(base.hive, [&](const reg::RegKeyNode& tree) -> LONG {
        const reg::RegKeyNode* node = &tree;
        std::wstring name = reg::HiveFullName(base.hive);
        // Walks name by name to collect the stored spelling: a request for software\x writes
        // Software\X if the keys were created that way.
        for (const std::wstring& part : path) {
            std::wstring_view given;
            node = node->FindSubkey(part, &given);
            if (node == nullptr) return ERROR_FILE_NOT_FOUND;
            name.append(L"\\").append(given);
        }
        text = reg::WriteRegText(*node, name, reg::KeySelection::kAll, false, L"\r\n");
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    // Runs after the look at the hive has ended, on text built inside it, so a slow disk does not
    // hold up the hive. The reason is noted for RegLastFailureText, as the returned code alone
    // does not name the file.
    if (int system_error = WriteWholeFile(posix_path, reg::EncodeUtf16leWithBom(text)); system_error != 0) {
        reg::NoteLastFailure(FileFailureText("write", posix_path, system_error));
        return static_cast<LONG>(Win32ErrorFromSystemError(system_error));
    }
    return ERROR_SUCCESS;
}

// The exchange sets the new code and fetches the old one in a single step. Since each instance
// puts back what it found, nested ones must end in reverse order.
ScopedRegistryFailure::ScopedRegistryFailure(DWORD error) : previous_(g_forced_failure.exchange(error)) {}

ScopedRegistryFailure::~ScopedRegistryFailure() {
    g_forced_failure.store(previous_);
}

// Nests like ScopedRegistryFailure: setting the interval hands back the one in force before, and
// the destructor restores it.
ScopedHandEditInterval::ScopedHandEditInterval(std::chrono::nanoseconds interval)
    : previous_(reg::SetHandEditInterval(interval.count())) {}

ScopedHandEditInterval::~ScopedHandEditInterval() {
    (void)reg::SetHandEditInterval(previous_);
}

}  // namespace zr::platform
