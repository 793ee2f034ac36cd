// Which streams are coded ahead, in which order and mode: the launch rules
// as a table over hand-built runs whose streams have no content (every
// task ends at once on its failed read).
#include <gtest/gtest.h>

#include <cstdlib>

#include "speculation_fixtures.hpp"

namespace kzel::test {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

// The codecs a case may route its streams to.
struct Codecs {
  FakeCodec plain, stored, slow_text, limited, unlimited, hungry, heavy, two_threads, three_threads;
  Codecs() {
    stored.id = kCodecStore;
    slow_text.text_speed = 1.0;
    limited.max_block = 1000;
    unlimited.max_block = Codec::kUnlimited;
    hungry.max_block = Codec::kUnlimited;
    hungry.memory = 200 * kMiB;
    heavy.memory = 20 * kMiB;
    two_threads.threads = 2;
    three_threads.threads = 3;
  }
};

enum CodecKey { kPlain, kStored, kSlowText, kLimited, kUnlimited, kHungry, kHeavy, kTwo, kThree };

struct Stream {
  uint64_t size;
  CodecKey codec = kPlain;
  uint8_t probe = 0;
  uint8_t assemblies = 0;
  uint8_t filter = 0;
  uint8_t content_class = 4;
};

const Stream kProbe{10000, kPlain, 1};

struct Case {
  const char* name;
  int threads;
  uint64_t budget;
  std::vector<Stream> streams;
  std::vector<std::pair<uint64_t, int>> launched;  ///< (stream, mode) in launch order
  uint64_t block_limit = 0;
  bool no_speculation = false;
  bool cancelled = false;
  uint64_t probes_done = 0;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"no probe, nothing", 8, 1ull << 30, {{1000}, {2000}}, {}},
      {"four probes of eight threads leave none", 8, 1ull << 30,
       {kProbe, kProbe, kProbe, kProbe, {1000}}, {}},
      {"three probes of eight threads leave two, probes never coded ahead", 8, 1ull << 30,
       {kProbe, kProbe, kProbe, {1000}, {3000}, {2000}}, {{4, 0}, {5, 0}}},
      {"a block size limit", 4, 1ull << 30, {kProbe, {1000}}, {}, 1 * kMiB},
      {"the no_speculation knob", 4, 1ull << 30, {kProbe, {1000}}, {}, 0, true},
      {"cancelled", 4, 1ull << 30, {kProbe, {1000}}, {}, 0, false, true},
      {"exclusions: stored, x64, worksheet, JPEG, .NET, empty, split",
       8,
       1ull << 30,
       {kProbe,
        {1000, kStored},
        {1000, kPlain, 0, 0, 2},
        {1000, kPlain, 0, 0, 12},
        {1000, kPlain, 0, 0, 13},
        {1000, kPlain, 0, 1},
        {0},
        {2000, kLimited},
        {500},
        {1000, kLimited}},
       {{9, 0}, {8, 0}}},
      {"largest estimate first, text-like streams by their own speed",
       8,
       1ull << 30,
       {kProbe, {4000}, {2000, kSlowText, 0, 0, 0, 0}, {3000, kSlowText}},
       {{2, 0}, {1, 0}, {3, 0}}},
      // Needs 28, 26 and 22 MiB against half of 100 MiB: the second does
      // not fit after the first, the third still does (50 <= 50).
      {"memory within half the budget, a later smaller stream still launched",
       8,
       100 * kMiB,
       {kProbe, {4 * kMiB, kHeavy}, {3 * kMiB, kHeavy}, {1 * kMiB, kHeavy}},
       {{1, 0}, {3, 0}}},
      // Unlimited codecs over 32 MiB are coded as streams, only within a
      // quarter of the budget (256 MiB here): 80 MiB fits, 266 MiB not.
      {"streaming mode within a quarter of the budget",
       8,
       1ull << 30,
       {kProbe, {40 * kMiB, kUnlimited}, {32 * kMiB + 1, kHungry}, {32 * kMiB, kUnlimited}},
       {{1, 1}, {3, 0}}},
      {"probes that ended leave their threads", 8, 1ull << 30,
       {kProbe, kProbe, kProbe, kProbe, {1000}, {2000}}, {{5, 0}, {4, 0}}, 0, false, false, 2},
      {"decode threads within the spare threads",
       8,
       1ull << 30,
       {kProbe, kProbe, {3000, kThree}, {2000, kTwo}, {1000}},
       {{2, 0}, {4, 0}}},
  };
  return cases;
}

TEST(Speculate, LaunchRules) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Codecs codecs;
    const Codec* by_key[] = {&codecs.plain,     &codecs.stored, &codecs.slow_text,
                             &codecs.limited,   &codecs.unlimited, &codecs.hungry,
                             &codecs.heavy,     &codecs.two_threads, &codecs.three_threads};
    std::vector<SpeculatedStream> setups;
    for (const Stream& s : c.streams) {
      setups.push_back({s.size, by_key[s.codec], s.probe, s.assemblies, s.filter, s.content_class});
    }
    SpeculationRun f;
    f.settings.block_limit = c.block_limit;
    f.settings.knobs.no_speculation = c.no_speculation;
    f.cancel = c.cancelled;
    f.Build(setups, c.threads, c.budget, false);
    f.run->probes_done = c.probes_done;
    Speculate(*f.run);
    EXPECT_EQ(f.Launched(), c.launched);
    WaitForFutures(f.run->tasks);
    for (const auto& task : f.run->tasks) {
      EXPECT_FALSE(task->finished);  // no content: the read fails
      EXPECT_EQ(task->filter, f.run->streams[task->stream].filter);
      EXPECT_EQ(task->codec, f.run->codecs[task->stream]);
    }
  }
}

// A filter 2 stream is coded ahead once the x64 test decided its filter at
// routing, and not before.
TEST(Speculate, AnX64StreamOnceItsTestRanAtRouting) {
  Codecs codecs;
  SpeculationRun f;
  f.Build({{10000, &codecs.plain, 1}, {2000, &codecs.plain, 0, 0, 2}, {1000, &codecs.plain, 0, 0, 2}},
          8, 1ull << 30, false);
  f.run->routes[2].x64_decided = 1;
  Speculate(*f.run);
  EXPECT_EQ(f.Launched(), (std::vector<std::pair<uint64_t, int>>{{2, 0}}));
  WaitForFutures(f.run->tasks);
}

TEST(Speculate, TaskMemoryCountsEveryLaunchedNeed) {
  Codecs codecs;
  SpeculationRun f;
  f.Build({{10000, &codecs.plain, 1}, {4 * kMiB, &codecs.heavy}, {1 * kMiB, &codecs.heavy}}, 8,
          1ull << 30, false);
  Speculate(*f.run);
  ASSERT_EQ(f.run->tasks.size(), 2u);
  EXPECT_EQ(f.run->task_memory.load(), (20 + 8 + 20 + 2) * kMiB);
  // No block takes them: every one is dropped and its memory given back.
  EXPECT_TRUE(TasksForBlocks(*f.run, {}).empty());
  EXPECT_EQ(f.run->task_memory.load(), 0u);
  for (const auto& task : f.run->tasks) EXPECT_TRUE(task->abandon.load());
}

// The streams launched right after their own routing: at least half a
// thread's share of all the expected coding, none below two threads.
TEST(Speculate, EarlyStreamsTakeHalfAThreadsShare) {
  struct EarlyCase {
    const char* name;
    std::vector<double> estimates;
    int threads;
    std::vector<uint8_t> early;
  };
  const EarlyCase cases[] = {
      // 40 s over 8 threads: a share of 5 s, half of it 2.5 s.
      {"the longest against half a share", {11, 11, 10, 2.5, 2.4, 3.1}, 8, {1, 1, 1, 1, 0, 1}},
      {"equal streams on more threads all qualify", {1, 1, 1}, 4, {1, 1, 1}},
      {"equal streams beyond twice the threads none", {1, 1, 1, 1, 1}, 2, {0, 0, 0, 0, 0}},
      {"stored streams never", {0, 0, 5}, 2, {0, 0, 1}},
      {"one thread none", {9, 1}, 1, {0, 0}},
      {"no streams", {}, 8, {}},
  };
  for (const EarlyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EarlyStreams(c.estimates, c.threads), c.early);
  }
}

// Right after its routing an early stream is launched when it may be
// coded ahead, within half the threads; the launch at the end of routing
// does not launch it again and counts its thread against the spare ones.
TEST(Speculate, EarlyLaunchesBeforeTheLastStreamIsRouted) {
  Codecs codecs;
  SpeculationRun f;
  // Stream 0 is probed; 1, 2 and 4 are long, 3 and 5 short; 4 is an x64
  // stream whose test did not run at routing.
  f.Build({{10000, &codecs.plain, 1},
           {90000, &codecs.plain},
           {80000, &codecs.plain},
           {1000, &codecs.plain},
           {95000, &codecs.plain, 0, 0, 2},
           {2000, &codecs.plain}},
          6, 1ull << 30, false);
  f.run->mc2_switch = true;
  std::vector<double> estimates;
  for (const StreamRecord& s : f.run->streams) estimates.push_back(s.size / 1000.0);
  const EarlyLaunches plan = PlanEarlyLaunches(*f.run, estimates);
  EXPECT_EQ(plan.early, (std::vector<uint8_t>{0, 1, 1, 0, 1, 0}));
  // Three threads of six: the stream routed first takes one, the next one.
  for (const uint64_t s : {2, 4, 1, 3}) LaunchEarly(*f.run, plan, s);
  EXPECT_EQ(f.Launched(), (std::vector<std::pair<uint64_t, int>>{{2, 0}, {1, 0}}));
  // One probe leaves four spare threads: two are taken, two remain for 5, 3.
  Speculate(*f.run);
  EXPECT_EQ(f.Launched(), (std::vector<std::pair<uint64_t, int>>{{2, 0}, {1, 0}, {5, 0}, {3, 0}}));
  WaitForFutures(f.run->tasks);
}

TEST(Speculate, NoEarlyLaunchesWithoutProbingOrUnderALimit) {
  Codecs codecs;
  for (const int variant : {0, 1, 2}) {
    SCOPED_TRACE(variant);
    SpeculationRun f;
    f.settings.block_limit = variant == 1 ? 1 * kMiB : 0;
    f.settings.knobs.no_speculation = variant == 2;
    f.Build({{10000, &codecs.plain, 1}, {90000, &codecs.plain}}, 8, 1ull << 30, false);
    f.run->mc2_switch = variant != 0;
    const EarlyLaunches plan = PlanEarlyLaunches(*f.run, {10, 90});
    EXPECT_EQ(plan.early, (std::vector<uint8_t>{0, 0}));
    LaunchEarly(*f.run, plan, 1);
    EXPECT_TRUE(f.run->tasks.empty());
  }
}

}  // namespace
}  // namespace kzel::test
