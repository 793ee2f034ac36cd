// Whole-file duplicates: which entries point where, through the written
// tables.
#include <gtest/gtest.h>

#include "compress_fixtures.hpp"

namespace kzel::test {
namespace {

// Compresses a tree, checks that it extracts unchanged and returns the duplicate_of of each entry
// as read back from the written tables, so the test judges what a reader sees. An entry that
// copies no other holds -1.
std::vector<int32_t> DuplicateIndices(Tree& tree, int threads) {
  std::string error;
  const std::vector<uint8_t> bytes = CompressTree(tree, "zstd-3", threads, &error);
  EXPECT_FALSE(bytes.empty()) << error;
  EXPECT_TRUE(ExtractMatches(tree, bytes, 2, &error)) << error;
  MemoryArchive archive(bytes);
  ArchiveTables tables;
  EXPECT_TRUE(ReadArchive(archive, &tables, &error)) << error;
  std::vector<int32_t> out;
  for (const Entry& e : tables.entries) out.push_back(e.duplicate_of);
  return out;
}

TEST(Duplicates, EveryCopyPointsAtTheFirstOfItsSet) {
  std::vector<uint8_t> big = RandomBytes(200000, 1);
  std::vector<uint8_t> big_tail = big;
  big_tail.back() ^= 1;  // same size and first 64 KiB, other content
  std::vector<uint8_t> big_head = big;
  big_head.front() ^= 1;  // same size, other prefix
  for (const int threads : {1, 8}) {
    Tree t;
    t.AddFile("a", TextBytes(5000, 1));
    t.AddFolder("dir");
    t.AddFile("empty1", {});
    t.AddFile("b", TextBytes(5000, 1));
    t.AddFile("empty2", {});
    t.AddFile("other", TextBytes(5000, 2));  // same size, other content
    t.AddFile("c", TextBytes(5000, 1));
    t.AddLink("ln", "a");
    t.AddFile("big", big);
    t.AddFile("big_tail", big_tail);
    t.AddFile("big_head", big_head);
    t.AddFile("big_copy", big);
    t.AddFile("big_tail_copy", big_tail);
    // The files b and c (3 and 6) both point at a (0), not at each other; big_copy (11) points at
    // big (8) and big_tail_copy (12) at big_tail (9). The two empty files stay at -1 although
    // their contents are equal.
    EXPECT_EQ(DuplicateIndices(t, threads),
              (std::vector<int32_t>{-1, -1, -1, 0, -1, -1, 0, -1, -1, -1, -1, 8, 9}));
  }
}

}  // namespace
}  // namespace kzel::test
