// The stand-in of the indication provider: it sets an absent counter, and moves it when one of its
// sources sees the processors change (driven here through fakes and through folders laid out as
// sysfs lays out the CPUs).
#include "host/services/processor_event_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/registry.h"
#include "tests/support/temp_root.h"

namespace zr::host {
namespace {

using namespace std::chrono_literals;

// Each change is reported once: the test stores a nonzero value, and the next poll swaps it for
// zero in one atomic step, so a change stored at the same moment is seen either by that poll or by
// the following one. Several changes between two polls merge into one report. The pointer is
// borrowed, so the counter must outlive the source.
class FakeSource final : public ProcessorChangeSource {
  public:
    explicit FakeSource(std::atomic<int>* pending) : pending_(pending) {}
    bool Changed() override { return pending_->exchange(0) != 0; }

  private:
    std::atomic<int>* pending_;
};

// Waits up to two seconds for the counter to leave `from`.
std::uint32_t WaitForCounterToLeave(std::uint32_t from) {
    // The loop gives up after 200 rounds of 10 ms, so a counter that stays put fails the caller's
    // check instead of hanging the test.
    for (int i = 0; i < 200 && ReadProcessorEventCounter() == from; ++i) std::this_thread::sleep_for(10ms);
    return ReadProcessorEventCounter();
}

TEST(ProcessorEventWriter, SetsAnAbsentCounterAtStartAndMovesItOnEachChange) {
    zr::test::TempRoot root;
    ASSERT_EQ(ReadProcessorEventCounter(), 0u);
    // Declared before the sources and the writer, so it is destroyed after them and the borrowed
    // pointer stays valid.
    std::atomic<int> pending{0};
    std::vector<std::unique_ptr<ProcessorChangeSource>> sources;
    sources.push_back(std::make_unique<FakeSource>(&pending));
    ProcessorEventWriter writer(std::move(sources), 5ms);
    ASSERT_TRUE(writer.Start());
    const std::uint32_t first = ReadProcessorEventCounter();
    EXPECT_NE(first, 0u);
    // 30 ms spans several of the writer's 5 ms intervals, enough for an unwanted move to show.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ReadProcessorEventCounter(), first) << "no change, no move";
    pending = 1;
    EXPECT_EQ(WaitForCounterToLeave(first), first + 1);
    // A deleted key comes back with a value no process of the root saw.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication"),
              ERROR_SUCCESS);
    // With the key gone the counter reads 0, so this waits for the writer to set it again. No
    // change is pending here: the writer restores the counter without a source asking for it. The
    // new value is not fixed, hence the check for nonzero alone.
    const std::uint32_t again = WaitForCounterToLeave(0);
    EXPECT_NE(again, 0u);
    writer.Stop();
}

TEST(ProcessorEventWriter, KeepsAPresentCounterAndBumpsWithoutEverReachingZero) {
    zr::test::TempRoot root;
    ASSERT_EQ(BumpProcessorEventCounter(), 1u);
    ASSERT_EQ(BumpProcessorEventCounter(), 2u);
    // With no sources nothing can report a change, so a counter still at 2 shows that Start leaves
    // a present value alone.
    ProcessorEventWriter writer({}, 5ms);
    ASSERT_TRUE(writer.Start());
    EXPECT_EQ(ReadProcessorEventCounter(), 2u);
    writer.Stop();

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication", 0,
                              nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The largest 32-bit value: a plain increment would wrap to 0, which is how an absent counter
    // reads, so the bump has to go on to 1.
    const DWORD top = 0xFFFFFFFF;
    ASSERT_EQ(RegSetValueExW(key, L"ZR_ProcessorEvent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&top),
                             sizeof(top)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(BumpProcessorEventCounter(), 1u);
}

TEST(ProcessorChangeSources, CpuOnlineFilesAndCpuFoldersComingAndGoing) {
    zr::test::TempRoot root;
    const std::string cpus = root.Path() + "/sys/cpu";
    // cpu0 has a folder but no online file, while cpufreq has an online file but no CPU number in
    // its name; the source has to cope with both.
    root.WriteFile("sys/cpu/cpu0/topology", "");
    root.WriteFile("sys/cpu/cpu1/online", "1\n");
    root.WriteFile("sys/cpu/cpufreq/online", "not a cpu\n");
    auto source = NewCpuOnlineSource(cpus);
    EXPECT_FALSE(source->Changed()) << "the first look takes the baseline";
    EXPECT_FALSE(source->Changed());
    root.WriteFile("sys/cpu/cpu1/online", "0\n");
    EXPECT_TRUE(source->Changed()) << "cpu1 went offline";
    EXPECT_FALSE(source->Changed());
    root.WriteFile("sys/cpu/cpufreq/online", "other\n");
    EXPECT_FALSE(source->Changed()) << "not a CPU folder";
    root.WriteFile("sys/cpu/cpu12/online", "1\n");
    EXPECT_TRUE(source->Changed()) << "a CPU added";
    std::filesystem::remove_all(cpus + "/cpu12");
    EXPECT_TRUE(source->Changed()) << "a CPU removed";
}

TEST(ProcessorChangeSources, FileReplacedRewrittenOrRemoved) {
    zr::test::TempRoot root;
    const std::string table = root.WriteFile("table.raw", "one");
    auto source = NewFileStampSource(table);
    EXPECT_FALSE(source->Changed());
    EXPECT_FALSE(source->Changed());
    // The new content is four bytes against three, so the replacement differs in size as well as
    // in being another file.
    const std::string other = root.WriteFile("other.raw", "two!");
    std::filesystem::rename(other, table);
    EXPECT_TRUE(source->Changed()) << "replaced by a rename";
    EXPECT_FALSE(source->Changed());
    // Absence counts as a state of its own: going away and coming back are each reported as a
    // change.
    std::filesystem::remove(table);
    EXPECT_TRUE(source->Changed()) << "removed";
    root.WriteFile("table.raw", "back");
    EXPECT_TRUE(source->Changed()) << "back again";
}

}  // namespace
}  // namespace zr::host
