// Randomized stress of the block pipeline: random block counts, thread
// counts, budgets, costs, work times, allocation failures and step
// failures.  Every run checks the pipeline's rules from outside: blocks
// are consumed once each and in order, at most 4T jobs exist, the memory
// in flight stays within the budget except for the block due next or when
// nothing else is in flight, thread needs fit, the run stops at the first
// failure and every job is freed.  Start orders are random permutations,
// harsher than the ones WorkOrder gives.  Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "base/block_pipeline.hpp"

namespace kzel {
namespace {

std::atomic<int> g_live_jobs{0};

struct StressJob : PipelineJob {
  StressJob() { ++g_live_jobs; }
  ~StressJob() { --g_live_jobs; }
  std::vector<uint8_t> data;
};

struct StressRun {
  explicit StressRun(uint64_t seed) : rng(seed) {
    n = rng() % 60 + 1;
    threads = static_cast<int>(rng() % 8) + 1;
    budget = (rng() % 8 + 1) * 1000;
    for (uint64_t i = 0; i < n; ++i) {
      JobCost c;
      c.memory = rng() % 3000;
      c.threads = static_cast<int32_t>(rng() % (threads + 1)) + 1;
      costs.push_back(c);
      held.push_back(c.memory ? rng() % (c.memory + 1) : 0);  // what a decoded job keeps
      work_us.push_back(static_cast<int>(rng() % 300));
      oom.push_back(rng() % 25 == 0);
    }
    const int failure = static_cast<int>(rng() % 4);  // none, prepare, consume, cancel
    fail_block = failure ? rng() % n : n;
    fail_prepare = failure == 1;
    fail_consume = failure == 2;
    cancel_at = failure == 3 ? fail_block : n;
    for (uint64_t i = 0; i < n; ++i) order.push_back(i);
    std::shuffle(order.begin(), order.end(), rng);
  }

  // Called with the mutex held.
  void Check(bool condition, const char* what) {
    if (!condition) {
      ++violations;
      last_violation = what;
    }
  }

  bool Go() {
    return Pipeline<StressJob>(
        n, threads, budget, order, [&](uint64_t i) { return costs[i]; },
        [&](uint64_t i, StressJob& job) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            // The window and the budget hold back every block except the
            // one due next, and any block when nothing is queued or working.
            const bool due = i == consumed.size();
            Check(threads < 2 || due || active == 0 || existing < 4ull * threads,
                  "more than 4T jobs");
            Check(threads < 2 || due || active == 0 || claimed + costs[i].memory <= budget,
                  "over the budget");
            ++existing;
            ++active;
            claimed += costs[i].memory;
          }
          if (fail_prepare && i == fail_block) {
            std::lock_guard<std::mutex> lock(mutex);
            --existing, --active, claimed -= costs[i].memory;
            return false;
          }
          job.data.assign(8, static_cast<uint8_t>(i));
          return true;
        },
        [&](StressJob& job) {
          const uint64_t i = job.index;
          {
            std::lock_guard<std::mutex> lock(mutex);
            Check(busy == 0 || busy + job.threads <= threads, "thread need does not fit");
            busy += job.threads;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(work_us[i]));
          std::lock_guard<std::mutex> lock(mutex);
          busy -= job.threads;
          --active;
          claimed = claimed - costs[i].memory + held[i];
          if (oom[i]) {
            claimed -= held[i];
            throw std::bad_alloc();
          }
        },
        [&](const StressJob& job) { return job.out_of_memory ? uint64_t{0} : held[job.index]; },
        [&](uint64_t i, StressJob& job) {
          std::lock_guard<std::mutex> lock(mutex);
          Check(!stopped, "consumed after a failure");
          Check(i == consumed.size(), "out of block order");
          Check(job.out_of_memory == oom[i], "out-of-memory flag lost");
          Check(job.out_of_memory || (job.data.size() == 8 && job.data[0] == uint8_t(i)),
                "job data lost");
          consumed.push_back(i);
          --existing;
          if (!job.out_of_memory) claimed -= held[i];
          if (fail_consume && i == fail_block) {
            stopped = true;
            return false;
          }
          if (i == cancel_at) cancelled = true;  // the user cancels after this block
          return true;
        },
        [&] { return cancelled.load(); },
        [](StressJob& job) { std::vector<uint8_t>().swap(job.data); });
  }

  std::mt19937_64 rng;
  uint64_t n = 0;
  int threads = 1;
  uint64_t budget = 0;
  std::vector<JobCost> costs;
  std::vector<uint64_t> held;
  std::vector<int> work_us;
  std::vector<bool> oom;
  std::vector<uint64_t> order;
  uint64_t fail_block = 0, cancel_at = 0;
  bool fail_prepare = false, fail_consume = false;

  std::mutex mutex;
  uint64_t existing = 0, active = 0, claimed = 0;
  int busy = 0;
  bool stopped = false;
  std::atomic<bool> cancelled{false};
  std::vector<uint64_t> consumed;
  int violations = 0;
  std::string last_violation;
};

TEST(BlockPipelineStressTest, RandomRunsKeepEveryRule) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    StressRun run(seed);
    const bool ok = run.Go();
    EXPECT_EQ(run.violations, 0) << "seed " << seed << ": " << run.last_violation;
    EXPECT_EQ(g_live_jobs.load(), 0) << "seed " << seed;
    const bool fails = run.fail_prepare || run.fail_consume || run.cancel_at + 1 < run.n;
    if (!fails) {
      EXPECT_TRUE(ok) << "seed " << seed;
      EXPECT_EQ(run.consumed.size(), run.n) << "seed " << seed;
    } else {
      EXPECT_FALSE(ok) << "seed " << seed;
      EXPECT_LE(run.consumed.size(), run.fail_block + 1) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace kzel
