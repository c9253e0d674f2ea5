#include "runtime/allocator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "runtime/executor.hpp"
#include "runtime_test_util.hpp"

namespace {
using vantrel::runtime::block_on;
using vantrel::runtime::give_back_freed_memory;
using vantrel::runtime::keep_freed_memory_for_reuse;
using vantrel::testing::HeldBlockingThread;

constexpr std::size_t MIB = 1024 * 1024;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Blocks below the mapping threshold, every page touched, as a burst of long texts leaves them.
std::vector<std::unique_ptr<char[]>> take(std::size_t count, std::size_t size) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    blocks.emplace_back(new char[size]);
    std::memset(blocks.back().get(), 'x', size);
  }
  return blocks;
}

// Waits for the give-back the check started, if it started one.
bool given_back(const vantrel::runtime::GiveBack& started) {
  if (!started) return false;
  block_on(started->wait());
  return true;
}

// 48 MiB taken, of which every 16th block stays in use, so the freed ones lie between them, not at a heap's top.
// A check while the blocks are in use, as the main loop makes during a burst, lowers the level to what is free
// then: the burst may have taken pages an earlier give-back left free.
std::vector<std::unique_ptr<char[]>> burst() {
  auto blocks = take(768, 64 * 1024);
  (void)given_back(give_back_freed_memory());
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (i % 16 != 15) blocks[i].reset();
  return blocks;
}

class RuntimeAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the heaps are glibc's only without a sanitizer";
#endif
    keep_freed_memory_for_reuse();
    (void)given_back(give_back_freed_memory());  // whatever earlier tests left free
  }
};

TEST_F(RuntimeAllocator, GivesBackWhatABurstFreedAmongBlocksStillInUse) {
  auto blocks = burst();
  const std::size_t before = resident_bytes();

  EXPECT_TRUE(given_back(give_back_freed_memory()));
  const std::size_t after = resident_bytes();
  EXPECT_GT(before - std::min(before, after), 32 * MIB) << "resident " << before << " then " << after;

  EXPECT_FALSE(given_back(give_back_freed_memory())) << "nothing was freed since";
}

TEST_F(RuntimeAllocator, KeepsWhatASteadyStreamTakesAgain) {
  auto kept = take(64, 64 * 1024);
  for (auto& b : kept) b.reset();
  (void)given_back(give_back_freed_memory());
  // Each round takes what the last one freed and frees it again: never more free than the step.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto stream = take(64, 64 * 1024);  // 4 MiB
    stream.clear();
    EXPECT_FALSE(given_back(give_back_freed_memory()));
  }
}

TEST_F(RuntimeAllocator, TheCheckLeavesTheGiveBackToItsThreadAndStartsOneAtATime) {
  auto blocks = burst();
  const std::size_t before = resident_bytes();
  {
    // With the give-back's thread held, a check that gave back by itself would return it done, the pages gone.
    HeldBlockingThread held;
    auto started = give_back_freed_memory();
    ASSERT_NE(started, nullptr);
    EXPECT_FALSE(started->is_set());
    const std::size_t waiting = resident_bytes();
    EXPECT_LT(before - std::min(before, waiting), 8 * MIB) << "resident " << before << " then " << waiting;
    // Still 45 MiB above the last level, but one is under way.
    EXPECT_EQ(give_back_freed_memory(), nullptr);

    held.release();
    block_on(started->wait());
  }
  const std::size_t after = resident_bytes();
  EXPECT_GT(before - std::min(before, after), 32 * MIB) << "resident " << before << " then " << after;
  EXPECT_FALSE(given_back(give_back_freed_memory())) << "the give-back left the level where it ended";
}

}  // namespace
