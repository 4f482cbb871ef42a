// `zrwmi serve --log-to-stderr`: the module log's new lines copied to standard error as they are
// written, so that a service manager's journal holds them beside the log file. The provider
// writes the file as ever; this only reads it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "host/cli/text_io.h"

namespace zr::cli {

// The module log's file as the provider names it from the root's registry settings.
std::string ModuleLogPath();

class LogFollower {
  public:
    // Starts at the file's present end; what is appended later is copied line by line (UTF-8),
    // also across the log's rotation (the file moved aside and started anew).
    LogFollower(std::string path, TextWriter& out,
                std::chrono::milliseconds interval = std::chrono::milliseconds(250));
    // Copies what has been written up to now, then stops.
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

  private:
    void Run();
    void Poll();

    std::string path_;
    TextWriter& out_;
    std::chrono::milliseconds interval_;
    std::uint64_t identity_ = 0;  // the file's inode: a new one means the log was rotated
    std::uint64_t offset_ = 0;
    std::string pending_;  // bytes of a line not yet ended
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace zr::cli
