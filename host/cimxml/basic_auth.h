// HTTP Basic authentication against the users file. The file is read again when it changes (its
// permissions included); when it turns unusable nobody is let in and the reason goes to stderr;
// credentials that passed once are remembered (as a keyed digest) so that a client's later
// requests skip the deliberately slow password hash.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "host/cimxml/users_file.h"

namespace zr::cimxml {

class BasicAuthenticator {
  public:
    explicit BasicAuthenticator(std::string users_path);

    // Reads the users file; false with a message when it cannot be used or names no user.
    [[nodiscard]] bool Load(std::string* error);
    // Whether an Authorization header value ("Basic base64(user:password)") names a user with
    // that password.
    bool Check(const std::string& authorization);

  private:
    void ReloadIfChanged();  // the caller holds mutex_
    std::string Digest(const std::string& user, const std::string& password) const;

    std::string path_;
    std::mutex mutex_;
    std::vector<UserEntry> users_;
    std::set<std::string> accepted_;     // digests of credentials that passed
    unsigned long long generation_ = 0;  // counts reloads, so a check that spans one is not remembered
    unsigned char key_[32] = {};         // per-process key of those digests
    // What the file looked like when it was last read; a change of any of these reads it again
    // (a chmod changes only the status time).
    struct stat_tag {
        long long mtime_ns = -1;
        long long ctime_ns = -1;
        long long size = -1;
        ino_t inode = 0;
        bool operator==(const stat_tag&) const = default;
    } seen_;
};

// "dXNlcjpwYXNz" -> "user:pass"; false for text that is not base64.
bool DecodeBase64(const std::string& text, std::string* out);

}  // namespace zr::cimxml
