// The codec's stream adaptors: progress in 64 KiB steps, cancellation,
// bounded sources, bounded and buffered sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "base/stream_wrappers.hpp"
#include "support/test_support.hpp"

#include "engine/codecs/zelcm_adaptors.hpp"
#include "coders/zelcm/zelcm_test_helpers.hpp"

namespace {

using Job = zelcm_test::ProgressJob;

// Fifteen reads of 4096 bytes and one of 4095 stop at 65535, one byte short of the first boundary,
// so nothing is reported yet. The next single byte brings the position to 65536 and the counter
// moves in one step.
TEST(ZelcmAdaptors, BlockInputStepsEvery64KiB) {
  std::vector<uint8_t> data(200000, 1), buf(4096);
  Job job;
  kzel::BlockInput in(data.data(), data.size(), &job.progress);
  uint64_t total = 0;
  while (total < 65535) total += in.Read(buf.data(), std::min<uint64_t>(4096, 65535 - total));
  EXPECT_EQ(job.done.load(), 0u);
  in.Read(buf.data(), 1);
  EXPECT_EQ(job.done.load(), 65536u);
  job.cancel = true;
  // This read reaches no new boundary, yet it throws: once a step is reported, a set flag ends the
  // very next read.
  EXPECT_THROW(in.Read(buf.data(), 1), kzel::Cancelled);
}

// Eight bytes fit in the ten, then four more meet two free places. The write fails, but its first
// two bytes are stored, so dst[9] holds 2, and offered() counts all twelve.
TEST(ZelcmAdaptors, BoundedOutputCountsOverflowAndCancels) {
  std::vector<uint8_t> dst(10, 0);
  Job job;
  kzel::BoundedOutput out(dst.data(), dst.size(), &job.progress);
  const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_TRUE(out.Write(bytes, 8));
  EXPECT_FALSE(out.overflow());
  EXPECT_FALSE(out.Write(bytes, 4));
  EXPECT_TRUE(out.overflow());
  EXPECT_EQ(out.offered(), 12u);
  EXPECT_EQ(dst[9], 2);
  job.cancel = true;
  EXPECT_THROW(out.Write(bytes, 1), kzel::Cancelled);
}

// Accepts every write, so a failure in the test below can come only from the wrapper around it.
class Recorder : public kzel::ByteSink {
 public:
  bool Write(const void*, size_t n) override {
    total += n;
    return true;
  }
  uint64_t total = 0;
};

TEST(ZelcmAdaptors, CancelCheckedOutputChecksAt64KiBBoundaries) {
  Job job;
  Recorder inner;
  kzel::CancelCheckedOutput out(inner, &job.progress);
  std::vector<uint8_t> piece(4096);
  for (int i = 0; i < 15; ++i) out.Write(piece.data(), piece.size());
  job.cancel = true;
  out.Write(piece.data(), 4095);  // still below 64 KiB: not checked yet
  EXPECT_THROW(out.Write(piece.data(), 1), kzel::Cancelled);
}

// Notes the size of each write before answering with ok, so a refused write is counted too.
class Sink : public kzel::ByteSink {
 public:
  bool Write(const void*, size_t n) override {
    writes.push_back(n);
    return ok;
  }
  std::vector<size_t> writes;
  bool ok = true;
};

TEST(ZelcmAdaptors, SinkOutputBuffers64KiBAndKeepsTheExpectedSize) {
  Sink sink;
  kzel::SinkOutput out(sink, 70000, nullptr);
  std::vector<uint8_t> piece(50000);
  EXPECT_TRUE(out.Write(piece.data(), piece.size()));
  EXPECT_TRUE(sink.writes.empty());
  // Of 100000 bytes offered, 70000 are expected: one full 65536-byte buffer goes to the sink,
  // Flush sends the remaining 4464, and the excess is dropped. Flush still succeeds after the
  // overflow.
  EXPECT_FALSE(out.Write(piece.data(), piece.size()));
  EXPECT_TRUE(out.overflow());
  EXPECT_TRUE(out.Flush());
  EXPECT_EQ(sink.writes, (std::vector<size_t>{65536, 70000 - 65536}));
  EXPECT_EQ(out.offered(), 100000u);
}

TEST(ZelcmAdaptors, SinkOutputRefusesEverythingAfterASinkFailure) {
  Sink sink;
  sink.ok = false;
  // The huge expected size rules out an overflow, so the failures below stem from the sink alone.
  kzel::SinkOutput out(sink, ~0ull, nullptr);
  std::vector<uint8_t> piece(65536);
  EXPECT_FALSE(out.Write(piece.data(), piece.size()));
  EXPECT_FALSE(out.Write(piece.data(), 1));
  EXPECT_FALSE(out.Flush());
  // The 65536-byte piece fills the buffer and reaches the sink at once; the later write and the
  // flush never get there.
  EXPECT_EQ(sink.writes.size(), 1u);
}

// At most `allowed` bytes, the first short read of the source is its end,
// and progress steps at 64 KiB boundaries.
TEST(ZelcmAdaptors, SourceInputKeepsItsLimitAndEndsAtAShortRead) {
  const auto data = kzel::test::RandomBytes(200000, 1);
  std::vector<uint8_t> buf(100000);
  struct Case {
    size_t allowed, end_at, first, second, third;
  } cases[] = {
      {150000, 200000, 100000, 50000, 0},  // the limit ends it
      {200000, 120000, 100000, 20000, 0},  // the source's short read ends it
      {200000, 200000, 100000, 100000, 0},
  };
  for (const Case& c : cases) {
    Job job;
    zelcm_test::ShortReadSource source(data, c.end_at);
    kzel::SourceInput in(source, c.allowed, &job.progress);
    EXPECT_EQ(in.Read(buf.data(), 100000), c.first);
    EXPECT_EQ(job.done.load(), 65536u);
    EXPECT_EQ(in.Read(buf.data(), 100000), c.second);
    EXPECT_EQ(std::memcmp(buf.data(), data.data() + 100000, c.second), 0);
    EXPECT_EQ(in.Read(buf.data(), 100000), c.third);
    EXPECT_EQ(source.reads_after_end, 0);
    EXPECT_EQ(in.delivered(), c.first + c.second);
    // Progress is rounded down to whole steps: 150000 delivered bytes give 131072, 120000 give
    // 65536 and 200000 give 196608.
    EXPECT_EQ(job.done.load(), (c.first + c.second) / 65536 * 65536);
  }
  Job job;
  kzel::MemorySource source(data.data(), data.size());
  kzel::SourceInput in(source, data.size(), &job.progress);
  job.cancel = true;
  EXPECT_THROW(in.Read(buf.data(), 1), kzel::Cancelled);
}

}  // namespace
