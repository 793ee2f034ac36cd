/*
 * Checks the helpers that spread work over threads and size its memory. ParallelFor is tested for
 * visiting each index once and for stopping when a callback returns false, WorkOrder for the order
 * in which blocks start, and the memory functions for their limits and message texts.
 */
#include "base/parallel_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace kzel {
namespace {

TEST(ParallelFor, VisitsEveryIndexOnceOnSeveralThreads) {
  std::vector<std::atomic<int>> visits(1000);
  std::mutex mutex;
  std::set<std::thread::id> ids;
  EXPECT_TRUE(ParallelFor(1000, 4, [&](uint64_t i) {
    ++visits[i];
    // The set is shared by the workers and needs the lock; the visit counters are atomic and do
    // not.
    std::lock_guard<std::mutex> lock(mutex);
    ids.insert(std::this_thread::get_id());
    return true;
  }));
  for (auto& v : visits) EXPECT_EQ(v.load(), 1);
  // Only an upper limit, since fewer threads may end up doing all the work.
  EXPECT_LE(ids.size(), 4u);
}

TEST(ParallelFor, OneThreadRunsInOrderOnTheCallerAndStopsAtFalse) {
  std::vector<uint64_t> seen;
  const auto caller = std::this_thread::get_id();
  EXPECT_FALSE(ParallelFor(10, 1, [&](uint64_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    seen.push_back(i);
    return i != 3;
  }));
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 1, 2, 3}));
  // With no indices the callback is not called, so its false cannot spoil the result.
  EXPECT_TRUE(ParallelFor(0, 8, [](uint64_t) { return false; }));
}

TEST(ParallelFor, FalseStopsTheHandOut) {
  std::atomic<uint64_t> calls{0};
  EXPECT_FALSE(ParallelFor(100000, 4, [&](uint64_t i) {
    ++calls;
    return i != 10;
  }));
  // Calls already running when index 10 returns false may still finish, so the exact count is
  // open.
  EXPECT_LT(calls.load(), 100000u);
}

TEST(WorkOrder, LongEligibleBlocksStartFirst) {
  const auto all = [](size_t) { return true; };
  EXPECT_EQ(WorkOrder({1, 10, 1, 1}, 2, all), (std::vector<uint64_t>{1, 0, 2, 3}));
  EXPECT_EQ(WorkOrder({1, 10, 1, 1}, 1, all), (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(WorkOrder({1, 10, 1, 1}, 2, [](size_t i) { return i != 1; }),
            (std::vector<uint64_t>{0, 1, 2, 3}));
  // At most `threads` blocks move to the front, heaviest first.
  EXPECT_EQ(WorkOrder({5, 6, 7, 0.1, 8}, 2, all), (std::vector<uint64_t>{4, 2, 0, 1, 3}));
  EXPECT_EQ(WorkOrder({0, 0}, 2, all), (std::vector<uint64_t>{0, 1}));
}

TEST(DefaultMemoryBudget, ThreeQuartersOfAvailableWithinLimits) {
  // Three quarters would be 225000000 bytes, below the minimum of 256 MiB. An available amount of
  // 0 gives a fixed 2 GiB.
  EXPECT_EQ(DefaultMemoryBudgetFor(300000000), 256u << 20);
  EXPECT_EQ(DefaultMemoryBudgetFor(8ull << 30), 6ull << 30);
  EXPECT_EQ(DefaultMemoryBudgetFor(0), 2ull << 30);
  EXPECT_GE(DefaultMemoryBudget(), 256u << 20);
}

TEST(MemoryNeedMessage, SizesToTheNearestMiBOrTenthOfAGiB) {
  EXPECT_EQ(MemoryNeedMessage(false, 1),
            "not enough memory to compress: a block needs about 0 MiB (close other programs, or use a lower level)");
  EXPECT_EQ(MemoryNeedMessage(true, 1ull << 30),
            "not enough memory to extract: a block needs about 1.0 GiB (close other programs, or extract on a "
            "computer with more memory)");
  const struct {
    uint64_t bytes;
    // 1.95 GiB is 2093796556.8 bytes, so these two neighbours round to different tenths. 1023.6
    // MiB is still under one GiB and therefore stays in MiB.
    const char* size;
  } cases[] = {{2093796557ull, "2.0 GiB"}, {2093796556ull, "1.9 GiB"},
               {static_cast<uint64_t>(1023.6 * 1048576), "1024 MiB"}, {3ull << 20, "3 MiB"}};
  for (const auto& c : cases)
    EXPECT_NE(MemoryNeedMessage(false, c.bytes).find(std::string("about ") + c.size + " ("), std::string::npos)
        << c.bytes;
}

}  // namespace
}  // namespace kzel
