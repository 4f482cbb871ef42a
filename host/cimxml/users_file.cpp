/*
 * Keeps users as text lines of name, scheme, iteration count, salt and hash, and checks passwords
 * against them. Adding a user makes an entry with a new salt, loads the entries already there and
 * writes the whole set to a temporary file that is renamed over the old one. Loading checks the
 * file's kind, mode and owner before it parses, and one bad line refuses the whole file. Making
 * and verifying an entry share one derivation, so equal password, salt and count give an equal
 * hash.
 */
#include "host/cimxml/users_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/files.h"

namespace zr::cimxml {
namespace {

// Written into each line and compared on reading; changing it makes existing files unreadable.
constexpr char kScheme[] = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Takes either letter case; "4f" becomes 4 * 16 + 15 = 79. Empty text succeeds with no bytes, so
// callers check the length themselves. On failure the output may hold a partial result.
bool FromHex(const std::string& text, std::vector<unsigned char>* bytes) {
    // An even length also keeps text[i + 1] below within the text.
    if (text.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes->push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool Derive(const std::string& password, const std::vector<unsigned char>& salt, std::uint32_t iterations,
            std::vector<unsigned char>* hash) {
    // The derivation fills exactly hash->size() bytes, so the size must be set first.
    hash->assign(kHashBytes, 0);
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                             static_cast<int>(hash->size()), hash->data()) == 1;
}

// The fields of a line split at every ':', empty ones (a trailing ':') included.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = line.find(':', start);
        // "a:b:" yields "a", "b" and "", so a stray colon at the end of an entry makes six fields
        // and the line is refused.
        fields.push_back(line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return fields;
        start = colon + 1;
    }
}

// May leave the entry half filled when it returns false; the caller must discard it then.
bool ParseLine(const std::string& line, UserEntry* entry) {
    const std::vector<std::string> fields = Fields(line);
    if (fields.size() != 5 || fields[0].empty() || fields[0].find('\0') != std::string::npos ||
        fields[1] != kScheme) {
        return false;
    }
    // Nine digits at most keep std::stoul from throwing, since 999999999 fits an unsigned long;
    // signs and spaces, which it would accept, are refused here.
    if (fields[2].empty() || fields[2].size() > 9 ||
        fields[2].find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long iterations = std::stoul(fields[2]);
    // The upper bound also keeps the count within the int that Derive casts it to.
    if (iterations == 0 || iterations > 100000000UL) return false;
    entry->name = fields[0];
    entry->iterations = static_cast<std::uint32_t>(iterations);
    return FromHex(fields[3], &entry->salt) && !entry->salt.empty() && FromHex(fields[4], &entry->hash) &&
           entry->hash.size() == kHashBytes;
}

// The file's text, when it is a plain file of this user, readable by its owner only and of
// bounded size (what is read is what was looked at: one descriptor serves both).
bool ReadUsersText(const std::string& path, std::string* text, std::string* error) {
    zr::platform::FileFacts facts;
    std::string read;
    // On failure error already holds the reader's reason, which is replaced for a missing file and
    // prefixed otherwise.
    if (!zr::platform::ReadFileBounded(path, kMaxUsersFileBytes, &read, &facts, error)) {
        *error = facts.missing ? "no users file " + path + " (add a user with: zrwmi serve --add-user NAME)"
                               : "cannot use the users file " + *error;
        return false;
    }
    if (!facts.regular) {
        *error = "the users file " + path + " is not a plain file";
    } else if (!facts.owner_only) {
        *error = "the users file " + path + " must be readable by its owner only (chmod 600)";
    } else if (!facts.owned_by_us) {
        *error = "the users file " + path + " belongs to another user";
    } else {
        *text = std::move(read);
        return true;
    }
    return false;
}

std::string Line(const UserEntry& entry) {
    return entry.name + ":" + kScheme + ":" + std::to_string(entry.iterations) + ":" + Hex(entry.salt) + ":" +
           Hex(entry.hash);
}

}  // namespace

std::string UsersFilePath(const std::string& root) {
    return (std::filesystem::path(root) / "cimxml" / "users").string();
}

bool MakeUserEntry(const std::string& name, const std::string& password, UserEntry* entry,
                   std::string* error) {
    // The explicit length 4 is needed to include the NUL, where a plain literal would end. A colon
    // or line feed in a name would break the line format.
    if (name.empty() || name.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos) {
        *error = "a user name must not be empty nor hold ':', NUL or line breaks";
        return false;
    }
    if (!IsUsablePassword(password)) {
        *error = "a password must not hold NUL characters";
        return false;
    }
    // Built apart and moved out at the end, so a failure leaves the caller's entry untouched.
    UserEntry made;
    made.name = name;
    made.iterations = kPasswordIterations;
    made.salt.assign(kSaltBytes, 0);
    // A random salt for each entry gives two users with the same password different hashes.
    if (RAND_bytes(made.salt.data(), static_cast<int>(made.salt.size())) != 1 ||
        !Derive(password, made.salt, made.iterations, &made.hash)) {
        *error = "cannot derive the password hash";
        return false;
    }
    *entry = std::move(made);
    return true;
}

bool IsUsablePassword(const std::string& password) {
    // The hash takes the password as an HMAC key, which is padded with NULs: "pw" and "pw\0"
    // would be the same key.
    return password.find('\0') == std::string::npos;
}

// Derives with the entry's own salt and iteration count, so entries made with another count than
// kPasswordIterations still verify.
bool VerifyPassword(const UserEntry& entry, const std::string& password) {
    if (!IsUsablePassword(password)) return false;
    std::vector<unsigned char> hash;
    if (!Derive(password, entry.salt, entry.iterations, &hash) || hash.size() != entry.hash.size())
        return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of the hash matched. It needs equal lengths, checked above.
    return CRYPTO_memcmp(hash.data(), entry.hash.data(), hash.size()) == 0;
}

bool LoadUsers(const std::string& path, std::vector<UserEntry>* users, std::string* error) {
    std::string text;
    if (!ReadUsersText(path, &text, error)) return false;
    std::vector<UserEntry> loaded;
    std::size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        // Without a final line break find gives npos, and min turns that into the end of the text;
        // start then passes the size and the loop ends.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Blank lines are skipped but still counted, so the number in an error matches the file.
        if (line.empty()) continue;
        UserEntry entry;
        if (!ParseLine(line, &entry)) {
            *error = path + ":" + std::to_string(number) +
                     ": not a user entry (expected NAME:pbkdf2-sha256:ITERATIONS:SALT:HASH)";
            return false;
        }
        // Repeated names are kept as separate entries; the caller's list is replaced only after
        // the last line has parsed.
        loaded.push_back(std::move(entry));
    }
    *users = std::move(loaded);
    return true;
}

// Adds the user, or replaces the entry in its place when the name exists.
bool AddUser(const std::string& path, const std::string& name, const std::string& password,
             std::string* error) {
    UserEntry entry;
    if (!MakeUserEntry(name, password, &entry, error)) return false;
    const std::filesystem::path file(path);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    std::vector<UserEntry> users;
    // A file that exists but cannot be loaded stops the update, so its contents are not
    // overwritten.
    if (std::filesystem::exists(file) && !LoadUsers(path, &users, error)) return false;
    std::string text;
    bool replaced = false;
    for (const UserEntry& existing : users) {
        // If the name occurs on several lines, each gets the new entry, so no old password remains
        // for it.
        const bool same = existing.name == name;
        text += Line(same ? entry : existing) + "\n";
        replaced = replaced || same;
    }
    if (!replaced) text += Line(entry) + "\n";
    // In the same folder as the target, because rename cannot cross file systems; the process id
    // keeps two processes from sharing a temporary file.
    const std::string temp = path + ".new." + std::to_string(::getpid());
    if (int system_error = zr::platform::WriteWholeFile(temp, text); system_error != 0) {
        ::unlink(temp.c_str());
        *error = zr::platform::FileFailureText("write", temp, system_error);
        return false;
    }
    // The rename swaps the file in one step, so a reader sees either the old set or the new one.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, since unlink may change errno.
        const int system_error = errno;
        ::unlink(temp.c_str());
        *error = zr::platform::FileFailureText("write", path, system_error);
        return false;
    }
    // The rename has already taken effect here, so a false return at this step leaves the new
    // users file in place.
    if (int system_error = zr::platform::SyncFolderOf(path); system_error != 0) {
        *error = zr::platform::FileFailureText("write", path, system_error);
        return false;
    }
    return true;
}

}  // namespace zr::cimxml
