// The block plan: block sizes, kinds and the split rule, on hand-made
// stream tables.
#include <gtest/gtest.h>

#include "engine/archive/entry_writers.hpp"
#include "engine/compress/compress_blocks.hpp"

namespace kzel {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct PlanFixture {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> contents;
  MemoryReader reader{&contents};
  Settings settings;
  MemoryArchive sink;
  std::string error;
  std::vector<std::unique_ptr<Codec>> codecs;

  std::vector<PlannedBlock> Plan(const std::vector<std::pair<const char*, uint64_t>>& streams,
                                 int threads) {
    CompressRun run(entries, reader, settings, sink, &error);
    run.threads = threads;
    run.budget = 1ull << 40;
    for (const auto& [name, size] : streams) {
      StreamRecord s;
      s.size = size;
      run.streams.push_back(s);
      codecs.push_back(MakeCodec(name));
      run.codecs.push_back(codecs.back().get());
    }
    return PlanBlocks(run);
  }
};

TEST(BlockPlan, StreamsAreCutAtTheBlockSize) {
  PlanFixture f;
  f.settings.codec = "zstd-3";
  f.settings.block_limit = 1000;
  const std::vector<PlannedBlock> plan =
      f.Plan({{"zstd-3", 1000}, {"zstd-3", 0}, {"zstd-3", 1001}}, 1);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].stream, 0u);
  EXPECT_EQ(plan[0].raw_size, 1000u);
  EXPECT_EQ(plan[1].stream, 2u);
  EXPECT_EQ(plan[1].raw_size, 1000u);
  EXPECT_EQ(plan[2].stream_offset, 1000u);
  EXPECT_EQ(plan[2].raw_size, 1u);
  for (const PlannedBlock& b : plan) EXPECT_EQ(b.mode, 0);
}

TEST(BlockPlan, LargeBlocksOfUnlimitedCodecsAreStreamed) {
  PlanFixture f;
  f.settings.codec = "store";
  const std::vector<PlannedBlock> plan =
      f.Plan({{"store", 40 * kMiB}, {"store", 32 * kMiB}, {"zstd-3", 40 * kMiB}}, 8);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].mode, 2);  // over 32 MiB, unlimited, stored: straight into the archive
  EXPECT_EQ(plan[0].memory, 0u);
  EXPECT_EQ(plan[1].mode, 0);  // exactly 32 MiB stays in memory
  EXPECT_EQ(plan[2].mode, 0);  // zstd has a block limit
  EXPECT_EQ(plan[2].memory, MakeCodec("zstd-3")->EncodeMemory(40 * kMiB) + 80 * kMiB);
}

// A block claims the threads its encode keeps busy: zelcm blocks (one
// coding thread, however many their decode is counted for) are coded side
// by side; a zelbin block holds the container's threads.
TEST(BlockPlan, ABlockClaimsTheThreadsItsEncodeUses) {
  PlanFixture f;
  f.settings.codec = "zelcm-bal";
  const std::vector<PlannedBlock> plan =
      f.Plan({{"zelcm-bal", 4 * kMiB}, {"zelbin-m", 4 * kMiB}, {"zstd-3", 4 * kMiB}}, 8);
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].threads, 1);
  EXPECT_EQ(plan[1].threads, MakeCodec("zelbin-m")->EncodeThreads(4 * kMiB));
  EXPECT_EQ(plan[2].threads, 1);
}

TEST(SplitBlockSize, WorkedExamples) {
  const std::unique_ptr<Codec> zstd = MakeCodec("zstd-3");
  const uint64_t S = 100 * kMiB;
  EXPECT_EQ(SplitBlockSize(*zstd, S, S, 4, 1ull << 40, 32 * kMiB), (S + 2) / 3);
  EXPECT_EQ(SplitBlockSize(*zstd, 40 * kMiB, 40 * kMiB, 4, 1ull << 40, 32 * kMiB), ~0ull);
  EXPECT_EQ(SplitBlockSize(*zstd, S, S, 1, 1ull << 40, 32 * kMiB), ~0ull);  // one thread
  // A budget too small for two pieces leaves the stream whole.
  EXPECT_EQ(SplitBlockSize(*zstd, S, S, 4, 64 * kMiB, 32 * kMiB), ~0ull);
}

}  // namespace
}  // namespace kzel
