/*
 * Runs the Pipeline template over small 16-byte jobs and checks its scheduling rules: blocks reach
 * the consumer in block order, few jobs exist at once, and the workers are not overbooked. Most
 * tests go through PipelineRun, whose callbacks fill a job, double its first byte in the work step
 * and compare that result when the block is consumed. Its counters keep the highest number of live
 * jobs and of busy threads, which the tests read after Go returns. The last test calls Pipeline
 * directly with a consumer that refuses a block.
 */
#include "base/block_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace kzel {
namespace {

struct TestJob : PipelineJob {
  std::vector<uint8_t> data;
  uint64_t result = 0;
};

// Runs the pipeline over n blocks with per-block costs and delays and
// records what the steps saw.
struct PipelineRun {
  std::vector<JobCost> costs;
  std::vector<int> delay_ms;
  int threads = 1;
  uint64_t budget = 1ull << 30;
  std::vector<uint64_t> order;
  std::function<void(TestJob&)> extra_work;

  std::vector<uint64_t> consumed;
  std::vector<bool> out_of_memory;
  // Atomic because the callbacks may run on different threads. A job counts as existing from its
  // preparation until it is consumed.
  std::atomic<uint64_t> max_existing{0};
  std::atomic<uint64_t> existing{0};
  std::atomic<int> max_busy{0};
  std::atomic<int> busy{0};

  bool Go() {
    const uint64_t n = costs.size();
    if (order.empty())
      for (uint64_t i = 0; i < n; ++i) order.push_back(i);
    return Pipeline<TestJob>(
        n, threads, budget, order, [&](uint64_t i) { return costs[i]; },
        [&](uint64_t i, TestJob& job) {
          job.data.assign(16, static_cast<uint8_t>(i));
          const uint64_t e = ++existing;
          uint64_t m = max_existing.load();
          // A failed exchange reloads m, so the loop ends once the stored maximum is at least e,
          // whichever thread raised it.
          while (e > m && !max_existing.compare_exchange_weak(m, e)) {
          }
          return true;
        },
        [&](TestJob& job) {
          const int b = busy += job.threads;
          int m = max_busy.load();
          while (b > m && !max_busy.compare_exchange_weak(m, b)) {
          }
          if (!delay_ms.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms[job.index]));
          if (extra_work) extra_work(job);
          job.result = job.data.empty() ? 0 : job.data[0] * 2;
          busy -= job.threads;
        },
        [](const TestJob& job) { return uint64_t{8}; },
        [&](uint64_t i, TestJob& job) {
          --existing;
          consumed.push_back(i);
          out_of_memory.push_back(job.out_of_memory);
          // A job flagged out of memory threw before its result was set, so only the others are
          // compared. Block 3 holds bytes of 3 and must give 6.
          return job.out_of_memory || job.result == (i % 256) * 2;
        },
        [] { return false; }, [](TestJob& job) { job.data.clear(); });
  }
};

TEST(Pipeline, ConsumesInBlockOrderWhateverTheStartOrder) {
  for (int threads : {1, 2, 8}) {
    PipelineRun run;
    run.threads = threads;
    run.costs.assign(40, JobCost{100, 1});
    run.delay_ms.resize(40);
    for (int i = 0; i < 40; ++i) run.delay_ms[i] = (i * 7) % 5;
    run.order = WorkOrder(std::vector<double>(40, 1.0), threads, [](size_t) { return true; });
    // With one thread block 5 now starts before block 0, yet block 0 must still be consumed first.
    std::swap(run.order[0], run.order[5]);
    ASSERT_TRUE(run.Go()) << threads;
    std::vector<uint64_t> expected(40);
    for (uint64_t i = 0; i < 40; ++i) expected[i] = i;
    EXPECT_EQ(run.consumed, expected) << threads;
  }
}

TEST(Pipeline, AtMostFourJobsPerThreadExist) {
  PipelineRun run;
  run.threads = 2;
  run.costs.assign(50, JobCost{1, 1});
  run.delay_ms.assign(50, 0);
  run.delay_ms[0] = 200;  // a slow first block holds up the writing
  ASSERT_TRUE(run.Go());
  // Four jobs for each of the two threads.
  EXPECT_LE(run.max_existing.load(), 8u);
  EXPECT_EQ(run.consumed.size(), 50u);
}

TEST(Pipeline, ABlockLargerThanTheBudgetStillRuns) {
  PipelineRun run;
  run.threads = 4;
  run.budget = 100;
  // Two blocks cost ten times the budget of 100, so waiting for enough room would never end.
  run.costs = {JobCost{1000, 1}, JobCost{1000, 1}, JobCost{50, 1}};
  ASSERT_TRUE(run.Go());
  EXPECT_EQ(run.consumed.size(), 3u);
}

TEST(Pipeline, ThreadNeedsNeverOverbookTheWorkers) {
  PipelineRun run;
  run.threads = 4;
  run.costs.assign(30, JobCost{1, 3});
  // Every third block needs one thread, the others three. A 3 and a 1 fit on four workers, while
  // two 3s would take 6.
  for (int i = 0; i < 30; i += 3) run.costs[i].threads = 1;
  run.delay_ms.assign(30, 3);
  ASSERT_TRUE(run.Go());
  EXPECT_LE(run.max_busy.load(), 4);
}

TEST(Pipeline, OutOfMemoryInWorkBecomesAFlagOnEveryPath) {
  for (int threads : {1, 3}) {
    PipelineRun run;
    run.threads = threads;
    run.costs.assign(6, JobCost{1, 1});
    run.extra_work = [](TestJob& job) {
      if (job.index == 2) throw std::bad_alloc();
    };
    ASSERT_TRUE(run.Go());
    EXPECT_EQ(run.out_of_memory, (std::vector<bool>{false, false, true, false, false, false}));
  }
}

TEST(Pipeline, FailedConsumeStopsEverything) {
  std::atomic<int> prepared{0};
  std::vector<uint64_t> order(100);
  for (uint64_t i = 0; i < 100; ++i) order[i] = i;
  const bool ok = Pipeline<TestJob>(
      100, 4, 1 << 20, order, [](uint64_t) { return JobCost{1, 1}; },
      [&](uint64_t, TestJob&) {
        ++prepared;
        return true;
      },
      [](TestJob&) {}, [](const TestJob&) { return uint64_t{0}; },
      [](uint64_t i, TestJob&) { return i < 5; }, [] { return false; }, [](TestJob&) {});
  EXPECT_FALSE(ok);
  EXPECT_LT(prepared.load(), 100);
}

}  // namespace
}  // namespace kzel
