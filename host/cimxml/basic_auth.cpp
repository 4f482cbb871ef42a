/*
 * Checks HTTP Basic credentials against a users file that may change while the server runs. Check
 * decodes the header, rereads the file if its stat data differ, and answers from the set of
 * accepted digests or else runs the slow password hash. One mutex guards the user list, digests,
 * file state and generation counter, but it is released during that hash; the generation tells
 * whether the file was reread meanwhile.
 */
#include "host/cimxml/basic_auth.h"

#include <sys/stat.h>

#include <cstdio>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace zr::cimxml {

// Each character adds six bits and a byte leaves as soon as eight are waiting: 'd' (29) and 'X'
// (23) make 1879, and 1879 >> 4 is 117, 'u', with four bits kept. On failure *out is left alone.
bool DecodeBase64(const std::string& text, std::string* out) {
    std::string decoded;
    unsigned bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') {
            v = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            v = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            v = c - '0' + 52;
        } else if (c == '+') {
            v = 62;
        } else if (c == '/') {
            v = 63;
        } else if (c == '=') {
            ++padding;
            continue;
        } else {
            return false;
        }
        if (padding != 0) return false;  // data after padding
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // With a length divisible by four and at most two '=', the last group has at least two data
    // characters, so a lone character with only six bits is refused.
    if (padding > 2 || (text.size() % 4) != 0) return false;
    *out = std::move(decoded);
    return true;
}

BasicAuthenticator::BasicAuthenticator(std::string users_path) : path_(std::move(users_path)) {
    if (RAND_bytes(key_, sizeof key_) != 1) {
        // Without a random key the remembered digests are still keyed, just less secretly.
        for (std::size_t i = 0; i < sizeof key_; ++i) key_[i] = static_cast<unsigned char>(i * 131 + 7);
    }
}

bool BasicAuthenticator::Load(std::string* error) {
    // This list only serves to report an error or an empty file to the caller; ReloadIfChanged
    // fills users_ itself.
    std::vector<UserEntry> users;
    if (!LoadUsers(path_, &users, error)) return false;
    if (users.empty()) {
        *error = "the users file " + path_ + " names no user (add one with: zrwmi serve --add-user NAME)";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ReloadIfChanged();
    return true;
}

void BasicAuthenticator::ReloadIfChanged() {
    struct stat info {};
    // The stat comes before the read, so a write that falls between them can still show up as a
    // difference at the next call. While the file is missing the tag keeps its defaults, and
    // nothing is reread.
    stat_tag now;
    if (::stat(path_.c_str(), &info) == 0) {
        now.mtime_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
        now.ctime_ns = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
        now.size = static_cast<long long>(info.st_size);
        now.inode = info.st_ino;
    }
    if (now == seen_) return;
    const bool first = seen_.size < 0 && seen_.inode == 0;
    seen_ = now;
    ++generation_;
    // These digests were proved against the old file; keeping them would let a removed user or an
    // old password through.
    accepted_.clear();
    std::string error;
    std::vector<UserEntry> users;
    // A file that turned unusable (removed, opened to others, garbled) lets nobody in; the
    // operator learns why from the server's log, once per change of the file.
    if (LoadUsers(path_, &users, &error)) {
        users_ = std::move(users);
        if (!first && users_.empty())
            std::fprintf(stderr, "zrwmi serve: %s names no user; nobody can log in\n", path_.c_str());
    } else {
        users_.clear();
        std::fprintf(stderr, "zrwmi serve: %s; nobody can log in until it is mended\n", error.c_str());
    }
}

std::string BasicAuthenticator::Digest(const std::string& user, const std::string& password) const {
    // The NUL keeps the pair unambiguous: without it "ab" with "c" and "a" with "bc" would share a
    // digest. Check refuses user names that hold a NUL.
    const std::string message = user + '\0' + password;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key_, sizeof key_, reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

bool BasicAuthenticator::Check(const std::string& authorization) {
    constexpr std::string_view kPrefix = "Basic ";
    if (authorization.size() <= kPrefix.size()) return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != std::tolower(kPrefix[i]))
            return false;
    }
    std::string credentials;
    if (!DecodeBase64(authorization.substr(kPrefix.size()), &credentials)) return false;
    // Only the first colon separates, so "user:a:b" has the password "a:b".
    const std::size_t colon = credentials.find(':');
    if (colon == std::string::npos) return false;
    const std::string user = credentials.substr(0, colon);
    const std::string password = credentials.substr(colon + 1);
    if (user.find('\0') != std::string::npos || !IsUsablePassword(password)) return false;
    const std::string digest = Digest(user, password);

    UserEntry entry;
    unsigned long long generation = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ReloadIfChanged();
        if (accepted_.count(digest) != 0) return true;
        for (const UserEntry& candidate : users_) {
            if (candidate.name == user) {
                // A copy is needed because another thread may replace users_ once the lock is
                // released.
                entry = candidate;
                found = true;
            }
        }
        generation = generation_;
        if (!found) {
            // An unknown name costs the same slow hash as a known one, so the time of an answer
            // does not tell which user names exist.
            static const UserEntry decoy = [] {
                UserEntry e;
                std::string unused;
                (void)MakeUserEntry("decoy", "decoy", &e, &unused);
                return e;
            }();
            // found stays false, so a password that happens to fit the decoy is still refused.
            entry = decoy;
        }
    }
    // The slow hash runs outside the lock so that other clients are not held up.
    if (!VerifyPassword(entry, password) || !found) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // If a reload came in between, say generation 3 has become 4, the digest was proved against
    // the old entry and must not join the emptied set.
    if (generation == generation_) accepted_.insert(digest);
    return true;
}

}  // namespace zr::cimxml
