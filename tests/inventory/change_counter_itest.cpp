// The change counter between processes: what one process bumps, another process's inventory sees.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "inventory/change_counter.h"
#include "inventory/processor_inventory.h"
#include "tests/inventory/inventory_fixture.h"

namespace zr::inventory {
namespace {

// Runs body in a child process; its result becomes the exit status.
int InChild(const std::function<bool()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class ChangeCounterAcrossProcesses : public zr::test::InventoryTest {};

TEST_F(ChangeCounterAcrossProcesses, ABumpInOneProcessRebuildsTheInventoryOfAnother) {
    SetCounter(1);
    zr::tools::SmbiosTableBuilder table;
    table.AddProcessor(zr::tools::ProcessorSpec{});
    table.AddEndOfTable();
    sources_.SetTable(table);
    ASSERT_EQ(Refresh(inventory_), 2u);
    ASSERT_EQ(Refresh(inventory_), 3u);  // the counter is seen for the first time
    ASSERT_EQ(Refresh(inventory_), 3u);

    for (std::uint32_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(InChild([] { return BumpProcessorEventCounter(); }), 0);
        EXPECT_EQ(ReadProcessorEventCounter(), 1 + round);
        EXPECT_EQ(Refresh(inventory_), 3 + round);
        EXPECT_EQ(Refresh(inventory_), 3 + round);
    }

    // The other way round: the parent bumps, a child reads the new value.
    ASSERT_TRUE(BumpProcessorEventCounter());
    EXPECT_EQ(InChild([] { return ReadProcessorEventCounter() == 5; }), 0);
}

TEST_F(ChangeCounterAcrossProcesses, TwoProcessesTakingTurnsLoseNoBump) {
    for (int turn = 0; turn < 10; ++turn) {
        ASSERT_EQ(InChild([] { return BumpProcessorEventCounter(); }), 0);
        ASSERT_TRUE(BumpProcessorEventCounter());
    }
    EXPECT_EQ(ReadProcessorEventCounter(), 20u);
}

}  // namespace
}  // namespace zr::inventory
