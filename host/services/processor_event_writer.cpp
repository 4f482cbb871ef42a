/*
 * Keeps a non-zero change counter in a volatile registry value and moves it when a polled source
 * reports a difference. Start writes the counter, takes each source's baseline on the caller's
 * thread and then launches Run, so the sources need no lock of their own. Run asks them once per
 * interval and either bumps the counter or makes sure it still exists. Stop sets a flag under the
 * mutex, wakes the loop and joins the thread. Both functions that write the counter hold a named
 * mutex from their read to their write, while a plain read takes no lock.
 */
#include "host/services/processor_event_writer.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/kernel_objects.h"
#include "platform/registry.h"

namespace zr::host {
namespace {

// The key and value the provider reads (created volatile, as the provider itself creates it).
constexpr const wchar_t* kCounterKey = L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication";
constexpr const wchar_t* kCounterValue = L"ZR_ProcessorEvent";
constexpr REGSAM kCounterAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr const char* kSysfsCpuFolder = "/sys/devices/system/cpu";
constexpr std::chrono::milliseconds kHostPollInterval{500};

// Holds the key open for the length of one operation. A failed open leaves key_ null, which Read
// turns into 0 and Write into false, so a caller needs Open just where it must tell a closed key
// from an empty one.
class CounterKey {
  public:
    CounterKey() {
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCounterKey, 0, nullptr, REG_OPTION_VOLATILE, kCounterAccess,
                            nullptr, &key_, &disposition) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~CounterKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    CounterKey(const CounterKey&) = delete;
    CounterKey& operator=(const CounterKey&) = delete;

    bool Open() const { return key_ != nullptr; }
    std::uint32_t Read() const {
        DWORD value = 0;
        DWORD type = REG_NONE;
        DWORD size = sizeof(value);
        // A missing value, one of another type and one of another size all read as 0, the same
        // answer as an absent key.
        if (key_ == nullptr ||
            RegQueryValueExW(key_, kCounterValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof(value)) {
            return 0;
        }
        return value;
    }
    bool Write(std::uint32_t value) const {
        const DWORD data = value;
        return key_ != nullptr &&
               RegSetValueExW(key_, kCounterValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                              sizeof(data)) == ERROR_SUCCESS;
    }

  private:
    HKEY key_ = nullptr;
};

// Serialises the read-modify-write of the counter across the processes of one root.
class CounterLock {
  public:
    CounterLock() : handle_(CreateMutexW(nullptr, FALSE, L"Global\\zr_processor_event_writer")) {
        if (handle_ != nullptr) {
            // An abandoned mutex still passes to the waiter, so a process that died while holding
            // it does not block the rest. The counter is one value set by one call, so nothing
            // half-written has to be repaired.
            const DWORD r = WaitForSingleObject(handle_, INFINITE);
            owned_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        }
    }
    ~CounterLock() {
        if (handle_ == nullptr) return;
        if (owned_) ReleaseMutex(handle_);
        CloseHandle(handle_);
    }
    CounterLock(const CounterLock&) = delete;
    CounterLock& operator=(const CounterLock&) = delete;

  private:
    HANDLE handle_;
    bool owned_ = false;
};

// Gives the first line without its newline. A file that cannot be opened gives an empty string, so
// absent and empty look alike to the caller.
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

class CpuOnlineSource final : public ProcessorChangeSource {
  public:
    explicit CpuOnlineSource(std::string folder) : folder_(std::move(folder)) {}

    bool Changed() override {
        std::map<unsigned, std::string> now = Snapshot();
        // With {0:"", 1:"1"} as the last snapshot and {0:"", 1:"0"} now, cpu1 differs and the
        // answer is true; an equal snapshot on the next call gives false again.
        const bool changed = taken_ && now != last_;
        last_ = std::move(now);
        taken_ = true;
        return changed;
    }

  private:
    // cpuN -> its online file's text ("1", "0", or empty where there is none, as for cpu0).
    std::map<unsigned, std::string> Snapshot() const {
        std::map<unsigned, std::string> cpus;
        std::error_code ec;
        // The error_code forms keep a missing folder from throwing: the iterator then equals end,
        // and the snapshot is an empty map.
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Takes "cpu" and one to nine digits, which leaves out neighbours such as cpufreq.
            // Nine digits reach 999999999 at most, so neither stoul nor the cast to unsigned can
            // overflow.
            if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 || name.size() > 12 ||
                !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                continue;
            }
            cpus[static_cast<unsigned>(std::stoul(name.substr(3)))] =
                ReadSmallFile((it->path() / "online").string());
        }
        return cpus;
    }

    std::string folder_;
    bool taken_ = false;
    std::map<unsigned, std::string> last_;
};

class FileStampSource final : public ProcessorChangeSource {
  public:
    explicit FileStampSource(std::string path) : path_(std::move(path)) {}

    bool Changed() override {
        const Stamp now = Take();
        const bool changed = taken_ && !(now == last_);
        last_ = now;
        taken_ = true;
        return changed;
    }

  private:
    struct Stamp {
        bool exists = false;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        unsigned long long size = 0;
        long long mtime = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp Take() const {
#ifndef _WIN32
        struct stat st {};
        // The default stamp has exists false, so a file that appears or goes differs from the
        // stamp before it, while two failures in a row compare equal.
        if (::stat(path_.c_str(), &st) != 0) return Stamp{};
        // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. The inode shows
        // a file renamed into place even when size and time are the same.
        return Stamp{true, static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
#else
        std::error_code ec;
        const auto size = std::filesystem::file_size(path_, ec);
        if (ec) return Stamp{};
        const auto time = std::filesystem::last_write_time(path_, ec);
        if (ec) return Stamp{};
        // Device and inode stay 0 here, so presence, size and write time alone show a change.
        return Stamp{true, 0, 0, static_cast<unsigned long long>(size),
                     static_cast<long long>(time.time_since_epoch().count())};
#endif
    }

    std::string path_;
    bool taken_ = false;
    Stamp last_;
};

}  // namespace

std::unique_ptr<ProcessorChangeSource> NewCpuOnlineSource(std::string sysfs_cpu_folder) {
    return std::make_unique<CpuOnlineSource>(std::move(sysfs_cpu_folder));
}

std::unique_ptr<ProcessorChangeSource> NewFileStampSource(std::string posix_path) {
    return std::make_unique<FileStampSource>(std::move(posix_path));
}

std::uint32_t ReadProcessorEventCounter() {
    return CounterKey().Read();
}

std::uint32_t BumpProcessorEventCounter() {
    // Declared before the key and so destroyed after it: the key is closed before the mutex is let
    // go.
    CounterLock lock;
    CounterKey key;
    std::uint32_t value = key.Read() + 1;
    // The addition wraps, so 4294967295 + 1 gives 0 and is stored as 1, because 0 stands for an
    // absent counter.
    if (value == 0) value = 1;
    return key.Write(value) ? value : 0;
}

bool EnsureProcessorEventCounter() {
    CounterLock lock;
    CounterKey key;
    if (!key.Open()) return false;
    // Another process may have set the counter while this one waited for the lock. Its value is
    // kept, since a new one would look like a processor change.
    if (key.Read() != 0) return true;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto value = static_cast<std::uint32_t>(seconds);
    if (value == 0) value = 1;
    return key.Write(value);
}

ProcessorEventWriter::ProcessorEventWriter(std::vector<std::unique_ptr<ProcessorChangeSource>> sources,
                                           std::chrono::milliseconds poll_interval)
    : sources_(std::move(sources)), interval_(poll_interval) {}

ProcessorEventWriter::~ProcessorEventWriter() {
    Stop();
}

bool ProcessorEventWriter::Start() {
    if (!EnsureProcessorEventCounter()) return false;
    for (auto& source : sources_) (void)source->Changed();
#ifndef _WIN32
    // The host's signals (a server's SIGTERM) are for the host's own threads to take.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so the block must be in place before the
    // launch and the caller's own mask is put back right after.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
#endif
    thread_ = std::thread([this] { Run(); });
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    return true;
}

void ProcessorEventWriter::Stop() {
    {
        // Set under the mutex so that Run cannot test the flag, find it false and then sleep
        // through the notify.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ProcessorEventWriter::Run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
        // Sources and registry calls may take a while, and Stop needs this mutex to set its flag.
        lock.unlock();
        bool changed = false;
        // Every source is asked, so that each takes its new state as the next baseline.
        for (auto& source : sources_) changed = source->Changed() || changed;
        if (changed) {
            (void)BumpProcessorEventCounter();
        } else {
            // Someone deleted the key, or the machine's volatile folder was cleared.
            (void)EnsureProcessorEventCounter();
        }
        lock.lock();
    }
}

std::unique_ptr<ProcessorEventWriter> NewHostProcessorEventWriter(const std::string& smbios_file) {
    std::vector<std::unique_ptr<ProcessorChangeSource>> sources;
    sources.push_back(NewCpuOnlineSource(kSysfsCpuFolder));
    if (!smbios_file.empty()) sources.push_back(NewFileStampSource(smbios_file));
    return std::make_unique<ProcessorEventWriter>(std::move(sources), kHostPollInterval);
}

}  // namespace zr::host
