/*
 * Checks how the CIM-XML host lets users in and starts up: Base64 decoding, the users file, the
 * Basic authenticator that relies on it, listen addresses and the server's settings. Tests that
 * need files work in a TempRoot of their own, where AddUser writes the users file that LoadUsers,
 * BasicAuthenticator or CimXmlServer then reads. Several tests run a table of cases in a loop,
 * with SCOPED_TRACE naming the row that fails. Many refusals are also matched against part of the
 * error text, so that a case does not pass by failing for a different reason.
 */
#include "host/cimxml/basic_auth.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/cimxml/cimxml_server.h"
#include "host/cimxml/users_file.h"
#include "tests/support/temp_root.h"

namespace zr::cimxml {
namespace {

// Builds an Authorization header value by packing three bytes at a time into 24 bits and cutting
// them into four 6-bit digits. "a:b" is 0x613A62, which gives 24, 19, 41, 34 and so "YTpi". A
// missing second or third byte becomes '='.
std::string Basic(const std::string& credentials) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < credentials.size(); i += 3) {
        // The cast keeps bytes from 0x80 up from being sign-extended into the other bits of n.
        unsigned n = static_cast<unsigned char>(credentials[i]) << 16;
        if (i + 1 < credentials.size()) n |= static_cast<unsigned char>(credentials[i + 1]) << 8;
        if (i + 2 < credentials.size()) n |= static_cast<unsigned char>(credentials[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < credentials.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < credentials.size() ? digits[n & 63] : '=';
    }
    return "Basic " + out;
}

TEST(Base64, DecodesAndRefusesWhatIsNotBase64) {
    std::string out;
    ASSERT_TRUE(DecodeBase64("dXNlcjpwYXNz", &out));
    EXPECT_EQ(out, "user:pass");
    ASSERT_TRUE(DecodeBase64("YTpi", &out));
    EXPECT_EQ(out, "a:b");
    ASSERT_TRUE(DecodeBase64("YTpiYw==", &out));
    EXPECT_EQ(out, "a:bc");
    // In turn: a character outside the alphabet, padding in the middle, missing padding, a single
    // digit whose 6 bits cannot fill a byte, and an embedded space.
    for (const char* bad : {"YTpi!", "YT=pi", "YTp", "Y===", "YTpi YTpi"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeBase64(bad, &out));
    }
}

TEST(UsersFile, IsOwnerOnlyAndHoldsSaltedHashesNotPasswords) {
    zr::test::TempRoot root;
    const std::string path = UsersFilePath(root.Path());
    std::string error;
    ASSERT_TRUE(AddUser(path, "alice", "s3cret pass", &error)) << error;
    ASSERT_TRUE(AddUser(path, "bob", "s3cret pass", &error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<UserEntry> users;
    ASSERT_TRUE(LoadUsers(path, &users, &error)) << error;
    ASSERT_EQ(users.size(), 2u);
    EXPECT_GE(users[0].iterations, 100000u);
    // Both users have the same password, so only the salts can make the hashes differ.
    EXPECT_NE(users[0].salt, users[1].salt);
    EXPECT_NE(users[0].hash, users[1].hash) << "the same password under two salts";
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("s3cret"), std::string::npos);

    ASSERT_TRUE(AddUser(path, "alice", "changed", &error)) << error;
    ASSERT_TRUE(LoadUsers(path, &users, &error)) << error;
    ASSERT_EQ(users.size(), 2u) << "a user added again replaces the entry";
    // Index 0 is still alice: the replaced entry keeps its place ahead of bob.
    EXPECT_TRUE(VerifyPassword(users[0], "changed"));
    EXPECT_FALSE(VerifyPassword(users[0], "s3cret pass"));

    // A colon separates the fields of an entry, and the name from the password in Basic
    // credentials, so a name cannot contain one.
    EXPECT_FALSE(AddUser(path, "a:b", "x", &error));
    EXPECT_FALSE(AddUser(path, "", "x", &error));
    ::chmod(path.c_str(), 0644);
    // The content is unchanged since the last successful load; the mode 0644 alone causes the
    // refusal.
    EXPECT_FALSE(LoadUsers(path, &users, &error));
    EXPECT_NE(error.find("owner only"), std::string::npos) << error;
}

TEST(BasicAuthenticator, AcceptsOnlyTheRightPasswordOfAKnownUser) {
    zr::test::TempRoot root;
    const std::string path = UsersFilePath(root.Path());
    std::string error;
    BasicAuthenticator empty(path);
    EXPECT_FALSE(empty.Load(&error)) << "no users file: nobody at all";
    // The colons in the password show that credentials are split at the first colon only.
    ASSERT_TRUE(AddUser(path, "tester", "pw:with:colons", &error)) << error;
    BasicAuthenticator auth(path);
    ASSERT_TRUE(auth.Load(&error)) << error;
    // The scheme name is matched without regard to case, but the user name is not: "basic" passes,
    // "Tester" does not. The strings with NULs give their length explicitly, since construction
    // from a plain literal would stop at the first NUL; 22 is the 21 characters of the right
    // credentials plus one NUL.
    const struct {
        std::string header;
        bool accepted;
    } cases[] = {
        {Basic("tester:pw:with:colons"), true},
        {Basic("tester:pw:with:colons"), true},  // the remembered digest
        {"basic " + Basic("tester:pw:with:colons").substr(6), true},
        {Basic("tester:pw:with:colon"), false},
        {Basic("Tester:pw:with:colons"), false},
        {Basic("nobody:pw:with:colons"), false},
        {Basic("tester"), false},
        {"", false},
        {"Basic", false},
        {"Bearer abc", false},
        {"Basic !!!!", false},
        // The hash pads its key with NULs; trailing NULs must not make another password pass.
        {Basic(std::string("tester:pw:with:colons\0", 22)), false},
        {Basic(std::string("tester:pw:with:colons\0\0\0\0", 25)), false},
        {Basic(std::string("tester\0:pw:with:colons", 22)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(auth.Check(c.header), c.accepted);
    }
    // A password changed in the file takes effect, the remembered one no longer passes.
    ASSERT_TRUE(AddUser(path, "tester", "new", &error)) << error;
    // Load is not called again, so Check itself has to notice that the file changed.
    EXPECT_FALSE(auth.Check(Basic("tester:pw:with:colons")));
    EXPECT_TRUE(auth.Check(Basic("tester:new")));
    // A NUL at the end of a stored password would make it equal to "new" once the key is padded,
    // so AddUser refuses it.
    EXPECT_FALSE(AddUser(path, "tester", std::string("new\0", 4), &error));
    EXPECT_NE(error.find("NUL"), std::string::npos) << error;
}

// A users file that turns unusable while the server runs lets nobody in from then on, and says
// why on stderr, naming the file (and the line); mended, it lets the users in again.
TEST(BasicAuthenticator, AFileThatTurnsUnusableLetsNobodyInAndSaysWhy) {
    zr::test::TempRoot root;
    const std::string path = UsersFilePath(root.Path());
    std::string error;
    ASSERT_TRUE(AddUser(path, "tester", "pw", &error)) << error;
    BasicAuthenticator auth(path);
    ASSERT_TRUE(auth.Load(&error)) << error;
    // This success comes before the file is spoiled, so the refusals below also show that an
    // earlier login does not outlive a usable file.
    ASSERT_TRUE(auth.Check(Basic("tester:pw")));
    const struct {
        const char* label;
        void (*spoil)(const std::string& path);
        const char* said;
    } cases[] = {
        {"opened to others", [](const std::string& p) { ::chmod(p.c_str(), 0644); },
         "readable by its owner only"},
        {"garbage appended",
         [](const std::string& p) { std::ofstream(p, std::ios::app) << "\x01\x02 not an entry\n"; },
         ":2: not a user entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The copy has to be made before the file is spoiled; renaming it back below undoes either
        // kind of damage for the next row.
        std::filesystem::copy_file(path, path + ".good", std::filesystem::copy_options::overwrite_existing);
        c.spoil(path);
        // Only the output of this one Check is captured; each CaptureStderr must be paired with a
        // GetCapturedStderr.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(auth.Check(Basic("tester:pw")));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(path), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find("nobody can log in"), std::string::npos) << said;
        std::filesystem::rename(path + ".good", path);
        ::chmod(path.c_str(), 0600);
        EXPECT_TRUE(auth.Check(Basic("tester:pw")));
    }
}

TEST(UsersFile, HostileFilesAreRefusedWithTheFileAndTheReason) {
    zr::test::TempRoot root;
    const std::string good = UsersFilePath(root.Path());
    std::string error;
    ASSERT_TRUE(AddUser(good, "tester", "pw", &error)) << error;
    std::ifstream in(good);
    std::string entry;
    // A genuine entry serves as raw material, so that each malformed one below differs from it in
    // a chosen detail.
    std::getline(in, entry);
    // Mode 0600 gets the file past the permission check, so that the content is what gets refused.
    auto owner_only = [&](const std::string& name, const std::string& text) {
        const std::string path = root.WriteFile(name, text);
        ::chmod(path.c_str(), 0600);
        return path;
    };
    const std::string huge = owner_only("huge", "");
    // Extends the empty file to one byte over the limit without writing any data; its mode stays
    // 0600.
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxUsersFileBytes) + 1), 0);
    const std::string fifo = root.Path() + "/fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, so a loader that did not
    // guard against it would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {owner_only("garbage", entry + "\n\ngarbage\n"), ":3: not a user entry"},
        {owner_only("trailing-colon", entry + ":\n"), ":1: not a user entry"},
        {owner_only("no-salt", "tester:pbkdf2-sha256:1::" + entry.substr(entry.rfind(':') + 1) + "\n"),
         ":1: not a user entry"},
        {owner_only("nul-name", std::string("te\0ster", 8) + entry.substr(entry.find(':')) + "\n"),
         ":1: not a user entry"},
        {owner_only("iterations", "tester:pbkdf2-sha256:99999999999999999999:00:00\n"),
         ":1: not a user entry"},
        {huge, "more than 1048576 bytes"},
        {root.Path(), "is a directory"},
        {fifo, "is not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<UserEntry> users;
        EXPECT_FALSE(LoadUsers(c.path, &users, &error));
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(ListenAddress, ParsesAndTellsLoopbackApart) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:5988", true, "127.0.0.1", 5988, true},
        {"[::1]:0", true, "::1", 0, true},
        {"localhost:80", true, "localhost", 80, true},
        {"0.0.0.0:5989", true, "0.0.0.0", 5989, false},
        {"10.1.2.3:5989", true, "10.1.2.3", 5989, false},
        {"127.0.0.1", false, "", 0, false},
        {":5988", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:x", false, "", 0, false},
        {"[::1]5988", false, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host;
        int port = -1;
        std::string error;
        ASSERT_EQ(ParseListenAddress(c.text, &host, &port, &error), c.ok) << error;
        // A refused address has no host or port to compare; those columns are unused in such rows.
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(IsLoopbackHost(host), c.loopback);
    }
}

TEST(CimXmlServer, RefusesUnsafeOrIncompleteSettings) {
    zr::test::TempRoot root;
    std::string error;
    const std::string users = UsersFilePath(root.Path());
    // A valid users file lets the rows that use it fail over their own setting instead of over
    // missing users.
    ASSERT_TRUE(AddUser(users, "u", "p", &error)) << error;
    // Each row spoils one aspect of otherwise workable options. The first differs in listening
    // beyond loopback without a certificate, which loopback addresses are not refused for.
    const struct {
        const char* label;
        ServerOptions options;
        const char* message;
    } cases[] = {
        {"outside without TLS", {"0.0.0.0:0", "", "", 8, 1 << 20, 5, users}, "needs TLS"},
        {"cert without key", {"127.0.0.1:0", "cert.pem", "", 8, 1 << 20, 5, users}, "go together"},
        {"missing TLS files",
         {"127.0.0.1:0", "/nonexistent/c.pem", "/nonexistent/k.pem", 8, 1 << 20, 5, users},
         "TLS certificate"},
        {"no users", {"127.0.0.1:0", "", "", 8, 1 << 20, 5, root.Path() + "/none"}, "--add-user"},
        {"no threads", {"127.0.0.1:0", "", "", 0, 1 << 20, 5, users}, "--threads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CimXmlServer server(c.options);
        EXPECT_FALSE(server.Start(&error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace zr::cimxml
