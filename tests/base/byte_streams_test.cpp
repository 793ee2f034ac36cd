/*
 * Checks the in-memory archive and the small wrappers placed around sources and sinks.
 * MemoryArchive is tested for its range rules, then each wrapper is put over an inner object with
 * known answers: RangeSource limits reads to part of an archive, CheckedSink keeps refusing after
 * a failure, and BlockSource and CrcSink count and checksum what passes through. FlakySource and
 * CountingSink count the calls that reach them, which shows when a wrapper has answered by itself.
 */
#include <gtest/gtest.h>

#include "base/byte_streams.hpp"
#include "base/crc32c.hpp"
#include "base/stream_wrappers.hpp"
#include "support/test_support.hpp"

#include <cstring>

namespace kzel {
namespace {

TEST(MemoryArchive, RangeRulesCannotOverflow) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Write("abcdef", 6));
  uint8_t buf[8] = {};
  // Offset 6 is the end, where an empty range is still valid; offset 7 is refused even for 0
  // bytes. The last three cases wrap when offset and length are added: ~0 - 2 plus 8 gives 5,
  // which would pass a plain comparison with the size of 6. The huge lengths occur only in refused
  // cases, so buf is not overrun.
  const struct {
    uint64_t offset;
    size_t n;
    bool ok;
  } cases[] = {
      {6, 0, true}, {6, 1, false}, {0, 6, true}, {5, 1, true}, {5, 2, false}, {7, 0, false},
      {~0ull, 1, false}, {1, ~size_t{0}, false}, {~0ull - 2, 8, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archive.WriteAt(c.offset, "xxxxxxxx", c.n), c.ok)
        << c.offset << "+" << c.n;
    EXPECT_EQ(archive.ReadAt(c.offset, buf, c.n), c.ok) << c.offset << "+" << c.n;
    // A refused write must not have grown the archive.
    if (!c.ok) {
      EXPECT_EQ(archive.Size(), 6u);
    }
  }
}

TEST(MemoryArchive, WriteAtReadAtAndTruncate) {
  MemoryArchive archive;
  ASSERT_TRUE(archive.Write("hello world", 11));
  ASSERT_TRUE(archive.WriteAt(6, "WORLD", 5));
  char out[12] = {};
  ASSERT_TRUE(archive.ReadAt(0, out, 11));
  EXPECT_STREQ(out, "hello WORLD");
  EXPECT_TRUE(archive.Truncate(11));  // equal: nothing changes
  EXPECT_EQ(archive.Size(), 11u);
  EXPECT_FALSE(archive.Truncate(12));  // never grows
  EXPECT_EQ(archive.Size(), 11u);
  EXPECT_TRUE(archive.Truncate(5));
  EXPECT_EQ(archive.Size(), 5u);
  ArchiveSource& source = archive;
  EXPECT_EQ(source.Size(), 5u);
}

// The end of an archive held from its offset on, as a writer reads back
// what it is about to append: offsets and the size count from the
// archive's beginning, and nothing before the start is read or written.
TEST(MemoryArchive, HeldFromAStartOffset) {
  MemoryArchive tail({}, 100);
  EXPECT_EQ(tail.Size(), 100u);
  ASSERT_TRUE(tail.Write("abcdef", 6));
  EXPECT_EQ(tail.Size(), 106u);
  char out[5] = {};
  ASSERT_TRUE(tail.ReadAt(102, out, 4));
  EXPECT_STREQ(out, "cdef");
  // The held bytes are at 100 to 105. This range begins one byte before them, and a range that is
  // only partly held is refused whole, as is 103 + 4 = 107 below.
  EXPECT_FALSE(tail.ReadAt(99, out, 2));
  EXPECT_FALSE(tail.ReadAt(0, out, 1));
  EXPECT_FALSE(tail.ReadAt(103, out, 4));
  EXPECT_FALSE(tail.WriteAt(99, "x", 1));
  ASSERT_TRUE(tail.WriteAt(100, "A", 1));
  EXPECT_FALSE(tail.Truncate(99));
  ASSERT_TRUE(tail.Truncate(101));
  EXPECT_EQ(tail.Size(), 101u);
  // Sizes count from the archive's beginning, but bytes() gives just the held part: 101 - 100
  // leaves one byte.
  EXPECT_EQ(tail.bytes(), std::vector<uint8_t>{'A'});
}

// A source that fails (once) at a chosen read and counts calls.
class FlakySource final : public ArchiveSource {
 public:
  uint64_t Size() override { return 100; }
  bool ReadAt(uint64_t offset, void* dst, size_t n) override {
    ++calls;
    if (calls == fail_at) return false;
    std::memset(dst, static_cast<int>(offset), n);
    return true;
  }
  int calls = 0;
  int fail_at = 1;
};

TEST(RangeSource, FirstFailureIsSticky) {
  FlakySource flaky;
  RangeSource range(&flaky, 10, 50);
  uint8_t buf[16];
  EXPECT_EQ(range.Read(buf, 16), 0u);
  EXPECT_TRUE(range.failed());
  // The source would succeed on this second call, so the 0 has to come from the failure the range
  // remembers.
  EXPECT_EQ(range.Read(buf, 16), 0u);
  EXPECT_EQ(flaky.calls, 1);  // no further call reached the archive
}

TEST(RangeSource, ReadsTheRangeThenEnds) {
  MemoryArchive archive;
  const auto data = test::RandomBytes(64, 5);
  archive.Write(data.data(), data.size());
  RangeSource range(&archive, 10, 20);
  uint8_t buf[64];
  EXPECT_EQ(range.Read(buf, 15), 15u);
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 10, 15));
  // The range covers bytes 10 to 29. After 15 bytes only 5 are left, and the next read gives 0
  // with failed() still false, which tells the end from an error.
  EXPECT_EQ(range.Read(buf, 15), 5u);
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 25, 5));
  EXPECT_EQ(range.Read(buf, 15), 0u);
  EXPECT_FALSE(range.failed());
}

// Counts the writes that reach it and answers them with accept, which a test can switch in the
// middle.
class CountingSink final : public ArchiveSink {
 public:
  bool Write(const void*, size_t n) override {
    ++calls;
    return accept;
  }
  uint64_t Size() override { return 0; }
  bool WriteAt(uint64_t, const void*, size_t) override { return false; }
  bool Truncate(uint64_t) override { return false; }
  bool ReadAt(uint64_t, void*, size_t) override { return false; }
  int calls = 0;
  bool accept = true;
};

TEST(CheckedSink, RefusesEverythingAfterTheFirstFailure) {
  CountingSink inner;
  CheckedSink checked(&inner);
  EXPECT_TRUE(checked.Write("a", 1));
  inner.accept = false;
  EXPECT_FALSE(checked.Write("b", 1));
  // The inner sink would accept again, so the refusal of "c" is the wrapper's own; the inner count
  // stays at 2.
  inner.accept = true;
  EXPECT_FALSE(checked.Write("c", 1));
  EXPECT_TRUE(checked.failed());
  EXPECT_EQ(inner.calls, 2);
}

TEST(BlockSource, ShortInnerSourceGivesShortCountAndItsCrc) {
  const auto data = test::RandomBytes(30, 2);
  MemorySource inner(data.data(), data.size());
  BlockSource block(&inner, 100);
  uint8_t buf[100];
  EXPECT_EQ(block.Read(buf, 100), 30u);
  EXPECT_EQ(block.bytes_read(), 30u);
  EXPECT_EQ(block.crc(), Crc32c(data.data(), 30));
}

TEST(BlockSource, NeverPassesMoreThanAllowed) {
  const auto data = test::RandomBytes(30, 2);
  MemorySource inner(data.data(), data.size());
  BlockSource block(&inner, 12);
  uint8_t buf[100];
  EXPECT_EQ(block.Read(buf, 10), 10u);
  // Of the 12 bytes allowed, 10 are used up, so this read is cut to 2. The delivered() check below
  // shows that nothing beyond the limit was taken from the inner source.
  EXPECT_EQ(block.Read(buf + 10, 10), 2u);
  EXPECT_EQ(block.Read(buf, 10), 0u);
  EXPECT_EQ(block.crc(), Crc32c(data.data(), 12));
  EXPECT_EQ(inner.delivered(), 12u);
}

TEST(CrcSink, CountsBytesTheInnerSinkRefused) {
  CountingSink inner;
  CrcSink crc(&inner);
  EXPECT_TRUE(crc.Write("abc", 3));
  inner.accept = false;
  EXPECT_FALSE(crc.Write("def", 3));
  // The count and the checksum cover what was offered, including the 3 refused bytes.
  EXPECT_EQ(crc.bytes_written(), 6u);
  EXPECT_EQ(crc.crc(), Crc32c("abcdef", 6));
}

TEST(VectorSinkAndMemorySource, RoundTrip) {
  const auto data = test::RandomBytes(1000, 4);
  MemorySource source(data.data(), data.size());
  std::vector<uint8_t> collected;
  VectorSink sink(&collected);
  // 333 does not divide 1000, so the loop also sees a short last read: three full reads give 999
  // bytes, then 1, then 0 ends it.
  uint8_t buf[333];
  for (size_t k; (k = source.Read(buf, sizeof buf)) > 0;) ASSERT_TRUE(sink.Write(buf, k));
  EXPECT_EQ(collected, data);
}

}  // namespace
}  // namespace kzel
