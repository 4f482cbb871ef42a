#include "host/cimxml/users_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/files.h"

namespace zr::cimxml {
namespace {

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

bool FromHex(const std::string& text, std::vector<unsigned char>* bytes) {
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
    hash->assign(kHashBytes, 0);
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                             static_cast<int>(hash->size()), hash->data()) == 1;
}

bool ParseLine(const std::string& line, UserEntry* entry) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ':')) fields.push_back(field);
    if (fields.size() != 5 || fields[0].empty() || fields[1] != kScheme) return false;
    entry->name = fields[0];
    try {
        const unsigned long iterations = std::stoul(fields[2]);
        if (iterations == 0 || iterations > 100000000UL) return false;
        entry->iterations = static_cast<std::uint32_t>(iterations);
    } catch (const std::exception&) {
        return false;
    }
    return FromHex(fields[3], &entry->salt) && FromHex(fields[4], &entry->hash) &&
           entry->hash.size() == kHashBytes;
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
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos) {
        *error = "a user name must not be empty nor hold ':' or line breaks";
        return false;
    }
    UserEntry made;
    made.name = name;
    made.iterations = kPasswordIterations;
    made.salt.assign(kSaltBytes, 0);
    if (RAND_bytes(made.salt.data(), static_cast<int>(made.salt.size())) != 1 ||
        !Derive(password, made.salt, made.iterations, &made.hash)) {
        *error = "cannot derive the password hash";
        return false;
    }
    *entry = std::move(made);
    return true;
}

bool VerifyPassword(const UserEntry& entry, const std::string& password) {
    std::vector<unsigned char> hash;
    if (!Derive(password, entry.salt, entry.iterations, &hash) || hash.size() != entry.hash.size())
        return false;
    return CRYPTO_memcmp(hash.data(), entry.hash.data(), hash.size()) == 0;
}

bool LoadUsers(const std::string& path, std::vector<UserEntry>* users, std::string* error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        *error = "no users file " + path + " (add a user with: zrwmi serve --add-user NAME)";
        return false;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = "the users file " + path + " must be readable by its owner only (chmod 600)";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::vector<UserEntry> loaded;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty()) continue;
        UserEntry entry;
        if (!ParseLine(line, &entry)) {
            *error = path + ":" + std::to_string(number) + ": not a user entry";
            return false;
        }
        loaded.push_back(std::move(entry));
    }
    *users = std::move(loaded);
    return true;
}

bool AddUser(const std::string& path, const std::string& name, const std::string& password,
             std::string* error) {
    UserEntry entry;
    if (!MakeUserEntry(name, password, &entry, error)) return false;
    const std::filesystem::path file(path);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    ::chmod(file.parent_path().c_str(), 0700);
    std::vector<UserEntry> users;
    if (std::filesystem::exists(file) && !LoadUsers(path, &users, error)) return false;
    std::string text;
    bool replaced = false;
    for (const UserEntry& existing : users) {
        const bool same = existing.name == name;
        text += Line(same ? entry : existing) + "\n";
        replaced = replaced || same;
    }
    if (!replaced) text += Line(entry) + "\n";
    const std::string temp = path + ".new." + std::to_string(::getpid());
    if (int system_error = zr::platform::WriteWholeFile(temp, text); system_error != 0) {
        ::unlink(temp.c_str());
        *error = zr::platform::FileFailureText("write", temp, system_error);
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int system_error = errno;
        ::unlink(temp.c_str());
        *error = zr::platform::FileFailureText("write", path, system_error);
        return false;
    }
    if (int system_error = zr::platform::SyncFolderOf(path); system_error != 0) {
        *error = zr::platform::FileFailureText("write", path, system_error);
        return false;
    }
    return true;
}

}  // namespace zr::cimxml
