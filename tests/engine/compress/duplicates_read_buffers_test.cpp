// The whole-file duplicate search reads every file of a shared size through
// a few buffers per thread, not fresh ones per file: a group of thousands
// of equal files held in memory took longer to allocate and zero-fill than
// to read (counted, not timed).
//
// This program counts every allocation (support/alone/counting_allocator),
// so it holds only these tests.
#include <gtest/gtest.h>

#include "engine/archive/entry_writers.hpp"
#include "engine/compress/compress_run.hpp"
#include "support/alone/counting_allocator.hpp"

namespace kzel {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

TEST(DuplicateSearch, ReadsEveryFileThroughBuffersItReuses) {
  // Files larger than the search's 1 MiB pieces, so that a file is hashed
  // in two reads and compared in two more: 48 files made the search
  // allocate about 145 MiB.
  constexpr size_t kFiles = 48;
  constexpr uint64_t kSize = kMiB + 4096;
  std::vector<std::vector<uint8_t>> contents(kFiles, std::vector<uint8_t>(kSize, 0x5A));
  std::vector<Entry> entries(kFiles);
  std::vector<uint32_t> candidates;
  for (size_t i = 0; i < kFiles; ++i) {
    entries[i].name = "f" + std::to_string(i);
    entries[i].size = kSize;
    candidates.push_back(static_cast<uint32_t>(i));
  }
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    for (Entry& e : entries) e.duplicate_of = -1;
    MemoryReader reader(&contents);
    Settings settings;
    MemoryArchive sink;
    std::string error;
    CompressRun run(entries, reader, settings, sink, &error);
    run.threads = threads;
    bool found = false;
    const int64_t allocated =
        test::AllocatedDuring([&] { found = FindDuplicateFiles(run, candidates, false); });
    ASSERT_TRUE(found) << error;
    for (size_t i = 1; i < kFiles; ++i) EXPECT_EQ(entries[i].duplicate_of, 0) << i;
    // Three buffers a thread, and the search's own tables.
    EXPECT_LT(allocated, static_cast<int64_t>(3 * kMiB * threads + 4 * kMiB));
  }
}

}  // namespace
}  // namespace kzel
