// The accounts that may use the CIM-XML endpoint: ROOT/cimxml/users, owner-only, one line per
// user "NAME:pbkdf2-sha256:ITERATIONS:SALT:HASH" (salt and hash in hex). There is no built-in
// account.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zr::cimxml {

inline constexpr std::uint32_t kPasswordIterations = 100000;
inline constexpr std::size_t kMaxUsersFileBytes = std::size_t{1} << 20;

struct UserEntry {
    std::string name;
    std::uint32_t iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

// ROOT/cimxml/users for a machine root (POSIX folder).
std::string UsersFilePath(const std::string& root);

// A new entry with a fresh random salt.
[[nodiscard]] bool MakeUserEntry(const std::string& name, const std::string& password, UserEntry* entry,
                                 std::string* error);
// False for a password holding NUL: the hash could not tell it from the same text without the NULs.
bool IsUsablePassword(const std::string& password);
// Whether the password is the entry's: the hash is worked out again and compared in constant time.
bool VerifyPassword(const UserEntry& entry, const std::string& password);

// Reads the file; false with a message (the file, and the line where one is wrong) when it cannot
// be read, is not a plain file of this user readable by its owner only, is larger than
// kMaxUsersFileBytes, or holds a line that is not an entry.
[[nodiscard]] bool LoadUsers(const std::string& path, std::vector<UserEntry>* users, std::string* error);
// Adds the user, or replaces that user's entry; the file (and its folder) is created owner-only and
// replaced atomically. Names are non-empty and hold no ':' or line breaks.
[[nodiscard]] bool AddUser(const std::string& path, const std::string& name, const std::string& password,
                           std::string* error);

}  // namespace zr::cimxml
