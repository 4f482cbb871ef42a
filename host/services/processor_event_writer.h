// What the sibling indication provider does on a long-running host (`zrwmi serve`, `zrwmi shell`):
// it keeps the processor change counter ZR_ProcessorEvent (a volatile key under HKLM, named
// SOFTWARE\Zerant\WBEM\Server\ZR_ProcIndication) present and moves it whenever the processors may
// have changed, so that the provider rebuilds its inventory then and only then. One-shot commands
// never start it: without a counter every request rebuilds.
//
// What moves the counter: a change seen by one of the writer's sources (a CPU going online or
// offline, the configured SMBIOS file replaced), or `zrwmi notify` from any process of the root.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zr::host {

// One thing whose change means the processors may differ. Polled from the writer's thread.
class ProcessorChangeSource {
  public:
    virtual ~ProcessorChangeSource() = default;
    // True when a change happened since the previous call (the first call only takes a baseline).
    virtual bool Changed() = 0;
};

// The online state of every CPU below a sysfs folder (/sys/devices/system/cpu): cpuN/online files
// and the cpuN folders themselves (a CPU that is added or removed).
std::unique_ptr<ProcessorChangeSource> NewCpuOnlineSource(std::string sysfs_cpu_folder);
// A file replaced or rewritten (device, inode, size and modification time), or appearing or going.
std::unique_ptr<ProcessorChangeSource> NewFileStampSource(std::string posix_path);

// The counter of the machine root in effect: 0 when absent.
std::uint32_t ReadProcessorEventCounter();
// Moves the counter by one (never to 0), creating the volatile key and value when missing. The new
// value, or 0 when the key cannot be written.
std::uint32_t BumpProcessorEventCounter();
// Sets the counter when it is absent or 0, to a value drawn from the clock so that it differs from
// any value a process of this root saw before the key went. True when present afterwards.
bool EnsureProcessorEventCounter();

class ProcessorEventWriter {
  public:
    ProcessorEventWriter(std::vector<std::unique_ptr<ProcessorChangeSource>> sources,
                         std::chrono::milliseconds poll_interval);
    ~ProcessorEventWriter();  // stops the thread
    ProcessorEventWriter(const ProcessorEventWriter&) = delete;
    ProcessorEventWriter& operator=(const ProcessorEventWriter&) = delete;

    // Sets the counter when absent (before returning, so the first request already sees it), takes
    // the sources' baselines and starts polling them. False when the counter cannot be written.
    [[nodiscard]] bool Start();
    void Stop();

  private:
    void Run();

    std::vector<std::unique_ptr<ProcessorChangeSource>> sources_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// The writer a long-running host runs: the machine's CPUs and, when one is configured, the SMBIOS
// file, polled every half second.
std::unique_ptr<ProcessorEventWriter> NewHostProcessorEventWriter(const std::string& smbios_file);

}  // namespace zr::host
