// The stages before the blocks count their own work as they go
// (Settings::stage_work), so that a caller's progress moves long before the
// first block is written.  They used to report only that they had begun:
// on a large folder the window's ring sat at 1 % through the duplicates
// and the embedded streams, then jumped.  Observed from the reader the
// stages read through, on one thread, so nothing depends on timing.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "compress_fixtures.hpp"
#include "rebuild/deflate_fixtures.hpp"

namespace kzel::test {
namespace {

// One look at the run's count, taken as a stage reads a file.
struct Sample {
  int32_t stage;
  uint64_t done, total;
};

// Reads the caller's files from memory and notes, at every read, the stage
// running and how far its count has got.
class ObservingReader final : public EntryReader {
 public:
  ObservingReader(const std::vector<std::vector<uint8_t>>* contents, const Settings& settings)
      : inner_(contents), settings_(settings) {}
  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    Note();
    return inner_.ReadFile(file, offset, dst, n);
  }
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override {
    Note();
    return inner_.ReadAt(file, offset, dst, n);
  }
  std::vector<Sample> samples;

 private:
  void Note() {
    const int32_t stage = settings_.stage->load();
    const uint64_t total = settings_.stage_work->total.load();
    const uint64_t done = settings_.stage_work->done.load();
    std::lock_guard<std::mutex> lock(mutex_);
    samples.push_back({stage, done, total});
  }
  MemoryReader inner_;
  const Settings& settings_;
  std::mutex mutex_;
};

TEST(StageWork, TheStagesBeforeTheBlocksCountAsTheyGo) {
  Tree tree;
  // Duplicates: files of one size are hashed, a file of a size no other
  // has is counted at once.
  tree.AddFile("same/a.txt", TextBytes(70000, 1));
  tree.AddFile("same/b.txt", TextBytes(70000, 2));
  tree.AddFile("same/c.txt", TextBytes(70000, 1));
  tree.AddFile("unique.txt", TextBytes(12345, 3));
  // Embedded streams: two candidate files, each scanned whole.
  tree.AddFile("x.gz", GzipMember(TextBytes(40000, 4), "x"));
  tree.AddFile("y.gz", GzipMember(TextBytes(30000, 5), "y"));
  // Classification: files whose names tell nothing are read for their class.
  tree.AddFile("raw/first", TextBytes(5000, 6));
  tree.AddFile("raw/second", TextBytes(6000, 7));

  std::atomic<int32_t> stage{-1};
  StageWork work;
  Settings settings;
  settings.codec = "zstd-3";
  settings.threads = 1;
  settings.stage = &stage;
  settings.stage_work = &work;
  ObservingReader reader(&tree.contents, settings);
  MemoryArchive archive;
  std::string error;
  ASSERT_TRUE(Compress(tree.entries, reader, settings, archive, nullptr, &error)) << error;

  std::set<int32_t> moving;  // stages seen part way through their count
  for (const Sample& s : reader.samples) {
    EXPECT_LE(s.done, s.total) << "stage " << s.stage;
    if (s.stage < kStageBlocks && s.done > 0 && s.done < s.total) moving.insert(s.stage);
  }
  for (const int32_t counted : {kStageDuplicates, kStageEmbedded, kStageClassify})
    EXPECT_TRUE(moving.count(counted)) << "stage " << counted << " never moved before the blocks";
}

}  // namespace
}  // namespace kzel::test
