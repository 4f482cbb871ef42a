#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine_root.h"
#include "tests/support/temp_root.h"

namespace {

using zr::test::TempRoot;

// A missing file gives the same empty string as an empty one, because the stream then has nothing
// to copy. Tests that must tell the two apart need another check.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

HANDLE Open(const wchar_t* path, DWORD disposition, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(FilesTest, DispositionsCreateTruncateAndReportWhatExisted) {
    TempRoot root;
    ASSERT_TRUE(zr::platform::EnsureDirectories(L"C:\\Windows\\system32\\wbem\\logs"));
    const std::string file = root.Path() + "/drive_c/Windows/system32/wbem/logs/x.log";
    // Each row gives the state before the open and everything expected after it. For a row where
    // the file is missing and stays missing, the expected content is "", which is what Contents
    // returns then.
    struct Case {
        const char* what;
        bool exists_before;
        DWORD disposition;
        bool opens;
        DWORD last_error;
        std::string content_after;
    } cases[] = {
        {"open existing, missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, ""},
        {"open existing", true, OPEN_EXISTING, true, ERROR_SUCCESS, "old"},
        {"open always, missing", false, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
        {"open always, existing", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {"create always, missing", false, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
        {"create always, existing", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {"create new, missing", false, CREATE_NEW, true, ERROR_SUCCESS, ""},
        {"create new, existing", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
        {"truncate existing", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
        {"truncate existing, missing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        if (c.exists_before) std::ofstream(file) << "old";
        // A value no row expects: a successful open must itself set the last error to
        // ERROR_SUCCESS or ERROR_ALREADY_EXISTS, and leaving it untouched fails the row.
        SetLastError(12345);
        // WINDOWS and System32 are spelled in another case than the folders made above, so each
        // row also depends on the folder names being matched without regard to case.
        HANDLE h = Open(L"C:\\WINDOWS\\System32\\wbem\\logs\\x.log", c.disposition);
        EXPECT_EQ(GetLastError(), c.last_error);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        EXPECT_EQ(Contents(file), c.content_after);
        // A file the open has just created must be readable and writable by its owner alone. Rows
        // where the file existed are left out, since the test's own stream set that file's mode.
        if (c.opens && !c.exists_before) {
            struct stat st {};
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    // A missing folder gives ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND, and OPEN_ALWAYS does
    // not create the folder.
    SetLastError(0);
    EXPECT_EQ(Open(L"C:\\Missing\\x.log", OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // The folder exists, but a plain open of a folder is refused as access denied rather than
    // reported as missing.
    EXPECT_EQ(Open(L"C:\\Windows", OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FilesTest, AnExistingFileIsFoundWhateverTheCaseOfItsName) {
    // Opened as named first; a file or folder there in another case must still be the one opened,
    // never a second file beside it.
    TempRoot root;
    root.WriteFile("drive_c/Data/Old.LOG", "old");
    root.WriteFile("drive_c/logs/a.txt", "lower");
    root.WriteFile("drive_c/Logs/a.txt", "upper");
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        SCOPED_TRACE(disposition);
        // Restores the three bytes that the previous round changed or cut off.
        root.WriteFile("drive_c/Data/Old.LOG", "old");
        SetLastError(12345);
        HANDLE h = Open(L"C:\\DATA\\old.log", disposition);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // These two empty the file first. Writing "N" at offset 0 then leaves "N", while the other
        // two dispositions keep the old bytes and "old" becomes "Nld".
        const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        EXPECT_EQ(GetLastError(), disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS
                                      ? ERROR_ALREADY_EXISTS
                                      : ERROR_SUCCESS);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, "N", 1, &written, nullptr));
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_EQ(Contents(root.Path() + "/drive_c/Data/Old.LOG"), truncates ? "N" : "Nld");
        EXPECT_FALSE(std::filesystem::exists(root.Path() + "/drive_c/Data/old.log"));
        // Exactly one entry in the folder rules out a second file under any spelling, not just the
        // one tested above.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.Path() + "/drive_c/Data"),
                                std::filesystem::directory_iterator()),
                  1);
    }
    // Where both cases exist, the name as given is the one.
    for (const auto& [path, content] :
         {std::pair{L"C:\\Logs\\a.txt", "upper"}, {L"C:\\logs\\a.txt", "lower"}}) {
        // Logs and logs are two separate folders on disk with different contents, so the text read
        // back tells which of them was opened.
        HANDLE h = Open(path, OPEN_EXISTING, GENERIC_READ);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        char buffer[8] = {};
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
        // ReadFile adds no terminator, so the string is built from the count it reports.
        EXPECT_EQ(std::string(buffer, read), content);
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST(FilesTest, ReadWriteSeekSizeAndTruncate) {
    TempRoot root;
    HANDLE h = Open(L"C:\\data.bin", CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &written, nullptr));
    EXPECT_EQ(written, 11u);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    LARGE_INTEGER forward{};
    // Three bytes past the end of an 11-byte file is position 14. The size must stay 11, because
    // moving the pointer does not extend the file.
    forward.QuadPart = 3;
    LARGE_INTEGER moved{};
    ASSERT_TRUE(SetFilePointerEx(h, forward, &moved, FILE_END));  // past the end: allowed, nothing written
    EXPECT_EQ(moved.QuadPart, 14);
    // A move by zero from the current position is the way to ask where the pointer is.
    ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{}, &moved, FILE_CURRENT));
    EXPECT_EQ(moved.QuadPart, 14);
    // 14 - 4 = 10, counted from the position past the end and not from the end of the data.
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_CURRENT), 10u);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    // 11 - 5 = 6, the offset of "world", which the next read must return although the buffer has
    // room for 16 bytes.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    char buffer[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "world");
    ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(read, 0u);
    LARGE_INTEGER distance{};
    distance.QuadPart = 5;
    LARGE_INTEGER position{};
    // A value the call has to overwrite, so that the 5 checked below can only come from the call.
    position.QuadPart = -1;
    ASSERT_TRUE(SetFilePointerEx(h, distance, &position, FILE_BEGIN));
    EXPECT_EQ(position.QuadPart, 5);
    // Cuts the file at the current position, 5, which leaves "hello" of "hello world".
    ASSERT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);
    // A position before the start is refused. INVALID_SET_FILE_POINTER can also be the low half of
    // a valid large position, so the last error has to confirm the failure.
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(h));

    HANDLE reader = Open(L"C:\\data.bin", OPEN_EXISTING, GENERIC_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The handle was opened with GENERIC_READ alone, so the write is refused, and the content
    // checked at the end is still "hello".
    EXPECT_FALSE(WriteFile(reader, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_EQ(Contents(root.Path() + "/drive_c/data.bin"), "hello");
}

TEST(FilesTest, MoveRefusesAnExistingTargetAndDeleteReportsMissingFiles) {
    TempRoot root;
    root.WriteFile("drive_c/a.log", "a");
    root.WriteFile("drive_c/b.log", "b");
    // The refused move must leave both files alone: b.log still holds "b", and a.log is still
    // there for the move that succeeds once b.log is deleted.
    EXPECT_FALSE(MoveFileW(L"C:\\a.log", L"C:\\b.log"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Contents(root.Path() + "/drive_c/b.log"), "b");
    EXPECT_TRUE(DeleteFileW(L"C:\\b.log"));
    EXPECT_TRUE(MoveFileW(L"C:\\a.log", L"C:\\b.log"));
    EXPECT_EQ(Contents(root.Path() + "/drive_c/b.log"), "a");
    EXPECT_FALSE(MoveFileW(L"C:\\a.log", L"C:\\c.log"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileW(L"C:\\a.log"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Here the folder is missing too, which gives a different code from a missing file in a folder
    // that exists.
    EXPECT_FALSE(DeleteFileW(L"C:\\nowhere\\a.log"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(CreateDirectoryW(L"C:\\dir", nullptr));
    EXPECT_FALSE(CreateDirectoryW(L"C:\\dir", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(FilesTest, DeviceReadsComeFromThePhysicalMemoryImage) {
    TempRoot root;
    std::string image(0x100, '\0');
    // Every byte holds its own offset, so the data read back shows where in the image it came
    // from.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i);
    root.WriteFile("devices/VkdHlth", image);

    HANDLE missing = Open(L"\\\\.\\NoSuchDevice", OPEN_EXISTING);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE device = Open(L"\\\\.\\VkdHlth", OPEN_EXISTING);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // The start address is passed as four bytes, low byte first: F0 00 00 00 is 0xF0. Sixteen
    // bytes from there end at 0xFF, the last byte of the 0x100-byte image, so this read just fits.
    BYTE address[4] = {0xF0, 0x00, 0x00, 0x00};
    BYTE out[16] = {};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(device, 0x72154, address, 4, out, 16, &returned, nullptr));
    EXPECT_EQ(returned, 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 0xF0 + i);

    // The first row ends at 0xF1 + 16 = 0x101, one past the image. In the wrapping row 0xFFFFFFFF
    // + 16 would be 0x0F in 32 bits and look in range, so the end must not be worked out that way.
    struct Case {
        const char* what;
        DWORD code;
        BYTE address[4];
        DWORD size;
        DWORD error;
    } failures[] = {
        {"one byte past the end", 0x72154, {0xF1, 0, 0, 0}, 16, ERROR_INVALID_PARAMETER},
        {"far past the end", 0x72154, {0x00, 0x00, 0x0F, 0x00}, 1, ERROR_INVALID_PARAMETER},
        {"address wraps 32 bits", 0x72154, {0xFF, 0xFF, 0xFF, 0xFF}, 16, ERROR_INVALID_PARAMETER},
        {"other control code", 0x72158, {0, 0, 0, 0}, 1, ERROR_INVALID_FUNCTION},
    };
    for (Case& c : failures) {
        SCOPED_TRACE(c.what);
        // The marker in the first byte shows that a failed request writes nothing there, not even
        // part of its data.
        BYTE sink[16] = {0xAA};
        EXPECT_FALSE(DeviceIoControl(device, c.code, c.address, 4, sink, c.size, &returned, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(sink[0], 0xAA);
    }
    // The last 16 bytes of the image are readable.
    ASSERT_TRUE(DeviceIoControl(device, 0x72154, address, 4, out, 16, &returned, nullptr));
    EXPECT_TRUE(CloseHandle(device));

    // The same control code on a handle to an ordinary file is an invalid function: the request
    // belongs to devices, not to every open handle.
    HANDLE file = Open(L"C:\\plain", CREATE_ALWAYS);
    EXPECT_FALSE(DeviceIoControl(file, 0x72154, address, 4, out, 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_TRUE(CloseHandle(file));
}

TEST(FilesTest, FailuresNameTheFileTheSystemsReasonAndTheWindowsCode) {
    struct Case {
        int system_error;
        DWORD windows_code;
    };
    // The ways a write runs out of room or rights, each with Windows' own code for it.
    for (const Case& c : {Case{ENOSPC, 112}, Case{EDQUOT, 1295}, Case{EFBIG, 223}, Case{EROFS, 19},
                          Case{EACCES, ERROR_ACCESS_DENIED}}) {
        SCOPED_TRACE(c.system_error);
        EXPECT_EQ(zr::platform::Win32ErrorFromSystemError(c.system_error), c.windows_code);
        // The text is built as "cannot", the action, the path, the system's own message and the
        // Windows code. For ENOSPC it ends in "(error 112)".
        EXPECT_EQ(zr::platform::FileFailureText("write", "/r/x", c.system_error),
                  "cannot write /r/x: " + std::string(std::strerror(c.system_error)) + " (error " +
                      std::to_string(c.windows_code) + ")");
    }
}

TEST(FilesTest, AWholeFileIsWrittenOrTheReasonReturned) {
    TempRoot root;
    const std::string path = root.Path() + "/whole";
    // The longer text goes first so that a rewrite that did not shorten the file would show:
    // "second" laid over "first, longer" would read "second longer".
    EXPECT_EQ(zr::platform::WriteWholeFile(path, "first, longer"), 0);
    EXPECT_EQ(zr::platform::WriteWholeFile(path, "second"), 0);
    EXPECT_EQ(Contents(path), "second");
    // Failure comes back as the system's error number in the return value, with 0 for success.
    // Missing folders are not created.
    EXPECT_EQ(zr::platform::WriteWholeFile(root.Path() + "/no/such/folder/f", "x"), ENOENT);
    // Writes to this device fail as if the disk were full, which tests the error path without
    // filling a disk. Systems without it skip the check.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(zr::platform::WriteWholeFile("/dev/full", "x"), ENOSPC);
    }
    // Takes the path of the file, not of its folder.
    EXPECT_EQ(zr::platform::SyncFolderOf(path), 0);
}

}  // namespace
