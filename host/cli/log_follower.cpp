#include "host/cli/log_follower.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "log/common_log.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace zr::cli {
namespace {

// A file's identity and size; false when it cannot be looked at (absent before the first line).
bool Look(const std::string& path, std::uint64_t* identity, std::uint64_t* size) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    *identity = static_cast<std::uint64_t>(st.st_ino);
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

}  // namespace

std::string ModuleLogPath() {
    zr::log::CCommonLog reader;
    std::wstring folder;
    DWORD level = 0;
    DWORD max_size = 0;
    (void)reader.ReadSettingsFor(L"ZRWBEMServer", L"ZRWmiProc.DLL", &folder, &level, &max_size);
    return zr::platform::MapWindowsPath(folder + L"ZRWBEMServer.log");
}

LogFollower::LogFollower(std::string path, TextWriter& out, std::chrono::milliseconds interval)
    : path_(std::move(path)), out_(out), interval_(interval) {
    std::uint64_t size = 0;
    if (Look(path_, &identity_, &size)) offset_ = size;
    thread_ = std::thread([this] { Run(); });
}

LogFollower::~LogFollower() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LogFollower::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const bool stopping = wake_.wait_for(lock, interval_, [this] { return stop_; });
        Poll();
        if (stopping) return;
    }
}

void LogFollower::Poll() {
    std::uint64_t identity = 0;
    std::uint64_t size = 0;
    if (!Look(path_, &identity, &size)) return;
    if (identity != identity_ || size < offset_) {
        // Rotated: the lines written to the old file after the last look are in its successor
        // (".lo_"), which this does not chase; the new file is read from its start.
        identity_ = identity;
        offset_ = 0;
        pending_.clear();
    }
    if (size == offset_) return;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::vector<char> bytes(static_cast<std::size_t>(size - offset_));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    offset_ += got;
    pending_.append(bytes.data(), got);
    // Whole UTF-16LE lines only ("\r\n" or "\n" as code units); a byte order mark is skipped.
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < pending_.size(); i += 2) {
        if (pending_[i] != '\n' || pending_[i + 1] != '\0') continue;
        std::wstring line = zr::platform::Utf16leToWide(
            reinterpret_cast<const std::uint8_t*>(pending_.data() + start), i - start);
        if (!line.empty() && line.front() == 0xFEFF) line.erase(0, 1);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        out_ << zr::platform::WideToUtf8(line) << '\n';
        start = i + 2;
    }
    pending_.erase(0, start);
    out_.Flush();
}

}  // namespace zr::cli
