// The block pipeline's side of speculation, on hand-built runs: a finished
// task's output is taken (the blocks are byte for byte those coded without
// speculation), a task that cannot read or runs out of memory leaves the
// block to the pipeline, an unmatched task is dropped, progress counts
// every byte once, and a cancel reaches a task the pipeline waits for; and
// a whole tier run writes the same archive with and without speculation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "compress_fixtures.hpp"
#include "speculation_fixtures.hpp"

namespace kzel::test {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

struct Outcome {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> blocks;  ///< the block records written
  std::vector<BlockInfo> rows;
  uint64_t progress = 0;
  uint64_t input = 0;           ///< bytes of the input files
  bool all_ready_after_pipeline = false;  ///< every task had ended before the waits
  std::vector<bool> abandoned;  ///< by task, before the waits
};

// Builds the run, lets Speculate launch (unless `speculate` is off),
// adjusts it with `between`, then runs the block pipeline and waits for
// every task.
template <typename Between>
Outcome RunPipeline(SpeculationRun& f, const std::vector<SpeculatedStream>& setups, int threads,
                    bool speculate, Between between) {
  f.settings.knobs.no_speculation = !speculate;
  f.Build(setups, threads, 1ull << 30, true);
  Speculate(*f.run);
  between(*f.run);
  Outcome out;
  out.ok = RunBlockPipeline(*f.run);
  out.all_ready_after_pipeline = true;
  for (const auto& task : f.run->tasks) {
    out.all_ready_after_pipeline &=
        task->future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    out.abandoned.push_back(task->abandon.load());
  }
  WaitForFutures(f.run->tasks);
  out.error = f.error;
  out.blocks = f.sink.bytes();
  out.rows = f.run->rows;
  out.progress = f.progress.load();
  for (const Entry& e : f.entries) out.input += e.size;
  return out;
}

Outcome RunPipeline(SpeculationRun& f, const std::vector<SpeculatedStream>& setups, int threads,
                    bool speculate) {
  return RunPipeline(f, setups, threads, speculate, [](CompressRun&) {});
}

void ExpectSameBlocks(const Outcome& with, const Outcome& without) {
  ASSERT_TRUE(with.ok) << with.error;
  ASSERT_TRUE(without.ok) << without.error;
  EXPECT_EQ(with.blocks, without.blocks);
  ASSERT_EQ(with.rows.size(), without.rows.size());
  for (size_t i = 0; i < with.rows.size(); ++i) {
    EXPECT_EQ(with.rows[i].codec_name, without.rows[i].codec_name);
    EXPECT_EQ(with.rows[i].packed_size, without.rows[i].packed_size);
    EXPECT_EQ(with.rows[i].crc, without.rows[i].crc);
  }
  EXPECT_EQ(with.progress, with.input);  // every byte counted once
  EXPECT_EQ(without.progress, without.input);
}

TEST(SpeculationPipeline, RealCodecGivesTheSameBlocks) {
  const std::unique_ptr<Codec> zstd = MakeCodec("zstd-3");
  // One probe on four threads leaves two spare: streams 1 and 2 are coded
  // ahead; stream 3 is split and stays with the pipeline.
  const std::vector<SpeculatedStream> setups = {{300000, zstd.get(), 1},
                                         {700000, zstd.get()},
                                         {500000, zstd.get(), 0, 0, 0, 0},
                                         {200000, zstd.get()}};
  for (const int threads : {4, 8}) {
    SCOPED_TRACE(threads);
    SpeculationRun with_tasks, plain;
    const Outcome with = RunPipeline(with_tasks, setups, threads, true);
    const Outcome without = RunPipeline(plain, setups, threads, false);
    EXPECT_GE(with_tasks.run->tasks.size(), 2u);
    EXPECT_TRUE(plain.run->tasks.empty());
    for (const auto& task : with_tasks.run->tasks) {
      EXPECT_TRUE(task->finished);
      EXPECT_TRUE(task->output.empty());  // moved into its block
    }
    EXPECT_EQ(with_tasks.run->task_memory.load(), 0u);
    ExpectSameBlocks(with, without);
  }
}

TEST(SpeculationPipeline, FinishedTasksAreTakenNotCodedAgain) {
  FakeCodec fake, streaming;
  streaming.max_block = Codec::kUnlimited;
  // Stream 2 is over 32 MiB for an unlimited codec: coded as a stream both
  // ahead and in the pipeline.
  const std::vector<SpeculatedStream> setups = {
      {100000, &fake, 1}, {300000, &fake}, {33 * kMiB + 5, &streaming}, {1000, &fake}};
  SpeculationRun f;
  const Outcome with = RunPipeline(f, setups, 6, true);
  ASSERT_EQ(f.Launched(), (std::vector<std::pair<uint64_t, int>>{{2, 1}, {1, 0}, {3, 0}}));
  // Each stream was coded exactly once (the probe stream by the pipeline).
  EXPECT_EQ(fake.calls.load(), 3);
  EXPECT_EQ(streaming.calls.load(), 1);
  ASSERT_EQ(with.rows.size(), 4u);
  for (const auto& task : f.run->tasks) EXPECT_EQ(with.rows[task->stream].seconds, task->seconds);
  FakeCodec fake2, streaming2;
  streaming2.max_block = Codec::kUnlimited;
  SpeculationRun g;
  const Outcome without = RunPipeline(
      g, {{100000, &fake2, 1}, {300000, &fake2}, {33 * kMiB + 5, &streaming2}, {1000, &fake2}}, 6,
      false);
  ExpectSameBlocks(with, without);
}

TEST(SpeculationPipeline, FailedReadLeavesTheBlockToThePipeline) {
  const std::unique_ptr<Codec> zstd = MakeCodec("zstd-3");
  const std::vector<SpeculatedStream> setups = {{50000, zstd.get(), 1}, {400000, zstd.get()}};
  SpeculationRun f, plain;
  f.reader.refuse_random = true;  // tasks read at random; the pipeline in order
  const Outcome with = RunPipeline(f, setups, 4, true);
  const Outcome without = RunPipeline(plain, setups, 4, false);
  ASSERT_EQ(f.run->tasks.size(), 1u);
  EXPECT_FALSE(f.run->tasks[0]->finished);
  ExpectSameBlocks(with, without);
}

TEST(SpeculationPipeline, OutOfMemoryInATaskLeavesTheBlockToThePipeline) {
  // Stream 1's codec throws on its first call, which is the task's: the
  // pipeline codes stream 1 only after waiting for the task.
  FakeCodec probe, fake;
  fake.throw_on_call = 0;
  SpeculationRun f;
  const Outcome with = RunPipeline(f, {{1000, &probe, 1}, {300000, &fake}}, 4, true);
  ASSERT_EQ(f.run->tasks.size(), 1u);
  EXPECT_FALSE(f.run->tasks[0]->finished);
  EXPECT_EQ(fake.calls.load(), 2);  // the task's, then the pipeline's
  FakeCodec probe2, fake2;
  SpeculationRun g;
  ExpectSameBlocks(with, RunPipeline(g, {{1000, &probe2, 1}, {300000, &fake2}}, 4, false));
}

TEST(SpeculationPipeline, UnmatchedTasksAreDroppedAtOnce) {
  // Each change after launch makes some tasks no longer their block's
  // encode.  Blocking tasks wait for their abandon flag, so they end only
  // when the drop abandons them; the others finish first, and their
  // progress must be taken back.
  struct Change {
    const char* name;
    bool blocking;
    std::vector<uint64_t> dropped;  ///< streams whose task is dropped
    void (*apply)(SpeculationRun&, const Codec* other);
  };
  const Change changes[] = {
      {"other codec", true, {1},
       [](SpeculationRun& f, const Codec* other) { f.run->codecs[1] = other; }},
      {"other filter", true, {1},
       [](SpeculationRun& f, const Codec*) { f.run->streams[1].filter = 9; }},
      {"routed to MC2", false, {1},
       [](SpeculationRun& f, const Codec*) { f.run->routes[1].mc2_routed = 1; }},
      {"split into blocks", false, {1, 2},
       [](SpeculationRun& f, const Codec*) { f.settings.block_limit = 100000; }},
      {"other members of the same size", false, {1, 2},
       [](SpeculationRun& f, const Codec*) {
         std::swap(f.run->streams[1].members, f.run->streams[2].members);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    FakeCodec fake, first, other;
    SpeculationRun f;
    first.block_until_cancel = change.blocking;  // stream 1's task
    first.except_cancel = &f.cancel;  // the pipeline's own encodes never block
    const std::vector<SpeculatedStream> setups = {
        {1000, &fake, 1}, {300000, &first}, {300000, &fake}, {2000, &fake}};
    const Outcome out =
        RunPipeline(f, setups, 8, true, [&](CompressRun&) { change.apply(f, &other); });
    ASSERT_EQ(f.run->tasks.size(), 3u);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.all_ready_after_pipeline);
    EXPECT_EQ(out.progress, out.input);  // no dropped task's progress left
    EXPECT_EQ(f.run->task_memory.load(), 0u);
    for (size_t t = 0; t < f.run->tasks.size(); ++t) {
      const uint64_t s = f.run->tasks[t]->stream;
      const bool dropped =
          std::find(change.dropped.begin(), change.dropped.end(), s) != change.dropped.end();
      EXPECT_EQ(out.abandoned[t], dropped) << s;
      EXPECT_TRUE(f.run->tasks[t]->output.empty());  // freed, or taken by its block
    }
  }
}

TEST(SpeculationPipeline, CancelWhileWaitingAbandonsTheTask) {
  FakeCodec fake;
  fake.block_until_cancel = true;
  SpeculationRun f;
  // The probe stream is empty: one block, coded on the calling thread.
  f.Build({{0, &fake, 1}, {200000, &fake}}, 3, 1ull << 30, true);
  Speculate(*f.run);
  ASSERT_EQ(f.run->tasks.size(), 1u);
  std::thread canceller([&] {
    // The cancel comes once the task codes and the pipeline waits for it:
    // a cancel before the wait would stop the block before it looks at
    // the task at all.
    const SpeculativeTask& task = *f.run->tasks[0];
    while (!fake.entered.load() || !task.awaited.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    f.cancel.store(true);
  });
  const bool ok = RunBlockPipeline(*f.run);
  const SpeculativeTask& task = *f.run->tasks[0];
  const bool ready = task.future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  canceller.join();
  WaitForFutures(f.run->tasks);
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.error, "cancelled");
  EXPECT_TRUE(task.abandon.load());
  EXPECT_TRUE(ready);  // the pipeline waited for the abandoned task
  EXPECT_TRUE(f.sink.bytes().empty());
  EXPECT_EQ(f.progress.load(), 0u);
}

// A file that changes between the task's read and the pipeline's read:
// the block must hold the bytes its stored checksum was computed from.
// The reader makes the race certain: the tasks read at random and see the
// file before the change, the pipeline reads in order and sees it after.
TEST(SpeculationPipeline, AFileChangedAfterTheTaskReadItStillExtracts) {
  Tree tree;
  std::vector<uint8_t> records(300000);
  for (size_t i = 0; i < records.size(); ++i) records[i] = i % 8 < 4 ? (i / 8) >> (8 * (i % 8)) : 0;
  tree.AddFile("data/records.dat", std::move(records));
  tree.AddFile("doc/readme.txt", TextBytes(200000, 3));
  tree.AddFile("src/main.c", TextBytes(150000, 8));
  tree.entries[0].content_class = 4;
  tree.entries[1].content_class = 0;
  tree.entries[2].content_class = 5;
  std::vector<std::vector<uint8_t>> before = tree.contents;
  before[1][1000] ^= 0x20;  // the save changed two letters of the text
  before[1][150000] ^= 0x20;
  for (const char* tier : {"fast", "balanced", "max", "supermax"}) {
    SCOPED_TRACE(tier);
    TestReader reader(&tree.contents);
    reader.earlier = &before;
    Settings settings;
    settings.tier = FindTier(tier);
    settings.threads = 8;
    MemoryArchive archive;
    std::string error;
    ASSERT_TRUE(Compress(tree.entries, reader, settings, archive, nullptr, &error)) << error;
    EXPECT_TRUE(ExtractMatches(tree, archive.bytes(), 8, &error)) << error;
  }
}

// A whole run: routing flags the large binary file for MC2 probing, the
// text and code streams are coded ahead on the threads left spare.
TEST(SpeculationPipeline, WholeRunWritesTheSameArchive) {
  Tree tree;
  const auto add = [&](const char* name, std::vector<uint8_t> bytes, uint8_t content_class) {
    tree.AddFile(name, std::move(bytes));
    tree.entries.back().content_class = content_class;
  };
  std::vector<uint8_t> records(300000);
  for (size_t i = 0; i < records.size(); ++i) records[i] = i % 8 < 4 ? (i / 8) >> (8 * (i % 8)) : 0;
  add("data/records.dat", std::move(records), 4);
  add("doc/readme.txt", TextBytes(200000, 3), 0);
  add("src/main.c", TextBytes(150000, 8), 5);
  std::vector<uint8_t> archives[2];
  uint64_t random_bytes[2] = {};
  for (int k = 0; k < 2; ++k) {
    TestReader reader(&tree.contents);
    Settings settings;
    settings.tier = FindTier("fast");
    settings.threads = 8;
    settings.knobs.no_speculation = k == 1;
    std::atomic<uint64_t> progress{0};
    std::atomic<int32_t> stage{-1};
    std::atomic<uint64_t> coded{0};
    settings.progress = &progress;
    settings.stage = &stage;
    settings.coded = &coded;
    MemoryArchive archive;
    ArchiveInfo report;
    std::string error;
    const bool ok = Compress(tree.entries, reader, settings, archive, &report, &error);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(progress.load(), 650000u);
    EXPECT_EQ(stage.load(), kStageBlocks);
    // Every block counted once, by its packed bytes, the tables not at all.
    uint64_t packed = 0;
    for (const BlockInfo& block : report.blocks) packed += block.packed_size;
    EXPECT_EQ(coded.load(), packed);
    archives[k] = archive.bytes();
    random_bytes[k] = reader.random_bytes.load();
    EXPECT_TRUE(ExtractMatches(tree, archives[k], 8, &error)) << error;
  }
  // The tasks read the text and code streams at random: 350,000 bytes more.
  EXPECT_EQ(random_bytes[0], random_bytes[1] + 350000);
  EXPECT_EQ(archives[0], archives[1]);
}

}  // namespace
}  // namespace kzel::test
