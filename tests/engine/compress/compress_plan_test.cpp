// The block plan: block sizes, kinds and the split rule, on hand-made
// stream tables.
#include <gtest/gtest.h>

#include <memory>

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

  // A run over hand-made streams, each routed to the named codec.
  std::unique_ptr<CompressRun> Run(const std::vector<std::pair<const char*, uint64_t>>& streams,
                                   int threads) {
    auto run = std::make_unique<CompressRun>(entries, reader, settings, sink, &error);
    run->threads = threads;
    run->budget = 1ull << 40;
    for (const auto& [name, size] : streams) {
      StreamRecord s;
      s.size = size;
      run->streams.push_back(s);
      codecs.push_back(MakeCodec(name));
      run->codecs.push_back(codecs.back().get());
    }
    return run;
  }

  std::vector<PlannedBlock> Plan(const std::vector<std::pair<const char*, uint64_t>>& streams,
                                 int threads) {
    std::vector<PlannedBlock> plan;
    EXPECT_TRUE(PlanBlocks(*Run(streams, threads), &plan)) << error;
    return plan;
  }

  // The pipeline's start order of the same streams' blocks.
  std::vector<uint64_t> StartOrder(const std::vector<std::pair<const char*, uint64_t>>& streams,
                                   int threads) {
    const std::unique_ptr<CompressRun> run = Run(streams, threads);
    std::vector<PlannedBlock> plan;
    EXPECT_TRUE(PlanBlocks(*run, &plan)) << error;
    return BlockStartOrder(*run, plan);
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

// Every block gets a row that a reader holds in the room its records' pool
// leaves beside the tables: a plan of more blocks is refused before any
// block is planned (a file declaring exabytes filled the memory with block
// records first), naming the largest file (escaped, like every name in a
// message).
TEST(BlockPlan, MoreBlocksThanTheTablesCanListAreRefusedBeforePlanning) {
  struct Case {
    const char* what;
    uint64_t tables_memory;  ///< 0: what every reader gives
    uint64_t block_limit;
    uint64_t size;
    bool planned;
  };
  // 8 x 10 block rows: an eighth of the pool, ten rows.
  const uint64_t ten_rows = 8 * 10 * sizeof(BlockRecord);
  const Case cases[] = {
      {"as many blocks as the tables can list", ten_rows, 1000, 10000, true},
      {"one block more", ten_rows, 1000, 10001, false},
      {"a file that declares 4 EiB", 0, 64 * kMiB, 1ull << 62, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanFixture f;
    f.settings.codec = "bsc-e1";
    f.settings.block_limit = c.block_limit;
    f.settings.tables_memory = c.tables_memory;
    Entry big;
    big.name = "big\nError: forged";
    big.size = c.size;
    f.entries = {big};
    std::vector<PlannedBlock> plan;
    EXPECT_EQ(PlanBlocks(*f.Run({{"bsc-e1", c.size}}, 4), &plan), c.planned);
    if (c.planned) {
      EXPECT_EQ(plan.size(), 10u);
      continue;
    }
    EXPECT_TRUE(plan.empty());
    EXPECT_NE(f.error.find("more than the"), std::string::npos) << f.error;
    EXPECT_NE(f.error.find("big\\x0AError: forged, holds " + std::to_string(c.size) + " bytes"),
              std::string::npos)
        << f.error;
  }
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

// The longest expected encodes start first, whatever their stream's place:
// a long block that starts late leaves one thread coding alone at the end.
// A stream's blocks stay together in offset order (each stream is read once,
// front to back); blocks coded straight into the archive keep block order
// at the end.
TEST(BlockStartOrder, LongestStreamsFirstTheirBlocksTogether) {
  struct Case {
    const char* what;
    uint64_t block_limit;
    std::vector<std::pair<const char*, uint64_t>> streams;
    int threads;
    std::vector<uint64_t> order;
  };
  const std::vector<Case> cases = {
      // Blocks 0-2 and 5-7 are zstd-3 (fast, equal estimates keep stream
      // order), 3 is lzma-1 (slowest a byte), 4 the block-sorting coder.
      {"by codec speed", 1000,
       {{"zstd-3", 3000}, {"lzma-1", 1000}, {"bsc-e1", 300}, {"zstd-3", 2500}}, 8,
       {3, 4, 0, 1, 2, 5, 6, 7}},
      {"one thread keeps block order", 1000,
       {{"zstd-3", 3000}, {"lzma-1", 1000}, {"bsc-e1", 300}, {"zstd-3", 2500}}, 1,
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"streamed blocks last", 0, {{"store", 40 * kMiB}, {"zstd-3", 40 * kMiB}, {"store", kMiB}}, 8,
       {1, 2, 0}},
  };
  for (const Case& c : cases) {
    PlanFixture f;
    f.settings.codec = c.streams.front().first;
    f.settings.block_limit = c.block_limit;
    EXPECT_EQ(f.StartOrder(c.streams, c.threads), c.order) << c.what;
  }
}

}  // namespace
}  // namespace kzel
