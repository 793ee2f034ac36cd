/*
 * Exercises the copy loop behind plain streaming and the progress counter it feeds. A source with
 * a fixed supply counts its reads, which lets the tests see when CopyStream touches its input and
 * in what pieces. The sinks and the shared counter then show how much arrived and how much was
 * reported.
 */
#include <gtest/gtest.h>

#include "base/stream_wrappers.hpp"
#include "engine/codecs/codec.hpp"
#include "support/test_support.hpp"

#include <cstring>

namespace kzel {
namespace {

// Gives a short read once the supply is nearly used up and zero bytes after that. Each call is
// counted, even one that returns nothing.
struct CountingSource : ByteSource {
  explicit CountingSource(size_t available) : available(available) {}
  size_t Read(void* dst, size_t n) override {
    ++reads;
    const size_t k = std::min(n, available);
    std::memset(dst, 'q', k);
    available -= k;
    return k;
  }
  size_t available;
  int reads = 0;
};

TEST(CopyStream, ZeroBytesSucceedsWithoutReading) {
  CountingSource source(10);
  MemoryArchive sink;
  EXPECT_TRUE(CopyStream(source, 0, sink, nullptr));
  EXPECT_EQ(source.reads, 0);
}

TEST(CopyStream, CancelFlagThrowsBeforeTheFirstRead) {
  CountingSource source(10);
  MemoryArchive sink;
  std::atomic<bool> cancel{true};
  Progress progress;
  progress.cancel = &cancel;
  EXPECT_THROW(CopyStream(source, 5, sink, &progress), Cancelled);
  EXPECT_EQ(source.reads, 0);
}

TEST(CopyStream, ShortSourceFailsAndLargeCopiesGoInMegabytePieces) {
  CountingSource short_source(10);
  MemoryArchive sink;
  EXPECT_FALSE(CopyStream(short_source, 11, sink, nullptr));

  CountingSource source(3u << 20);
  std::vector<uint8_t> collected;
  VectorSink vector_sink(&collected);
  std::atomic<uint64_t> done{0};
  Progress progress;
  progress.done = &done;
  // 5 << 19 is 2621440 bytes, which takes reads of 1 MiB, 1 MiB and 512 KiB, hence the three reads
  // expected below.
  EXPECT_TRUE(CopyStream(source, (5u << 19), vector_sink, &progress));  // 2.5 MiB
  EXPECT_EQ(source.reads, 3);
  EXPECT_EQ(collected.size(), 5u << 19);
  EXPECT_EQ(done.load(), 5u << 19);
}

TEST(Progress, StepAddsWholeUnitsOfTheScaledCount) {
  std::atomic<uint64_t> done{100};
  Progress progress;
  progress.done = &done;
  progress.scale = 0.5;
  progress.Step(3);  // 1.5 -> 1
  EXPECT_EQ(done.load(), 101u);
  // The fraction is not lost between steps: 6 units consumed in total scale to 3.0, and 1 was
  // already reported, so 2 are added.
  progress.Step(3);  // 3.0 -> 3, adds 2
  EXPECT_EQ(done.load(), 103u);
  // Takes back the 3 units this object reported and leaves the 100 that were in the shared counter
  // before it, then clears its own counts.
  progress.Abandon();
  EXPECT_EQ(done.load(), 100u);
  EXPECT_EQ(progress.consumed, 0u);
  EXPECT_EQ(progress.reported, 0u);
}

}  // namespace
}  // namespace kzel
