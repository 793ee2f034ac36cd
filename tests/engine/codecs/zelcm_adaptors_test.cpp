// The codec's stream adaptors: progress in 64 KiB steps, cancellation,
// bounded and sink outputs.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/codecs/zelcm_adaptors.hpp"
#include "coders/zelcm/zelcm_test_helpers.hpp"

namespace {

using Job = zelcm_test::ProgressJob;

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
  EXPECT_THROW(in.Read(buf.data(), 1), kzel::Cancelled);
}

TEST(ZelcmAdaptors, BoundedOutputCountsOverflowAndCancels) {
  std::vector<uint8_t> dst(10, 0);
  Job job;
  kzel::BoundedOutput out(dst.data(), dst.size(), &job.progress);
  const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  out.Write(bytes, 8);
  EXPECT_FALSE(out.overflow());
  out.Write(bytes, 4);
  EXPECT_TRUE(out.overflow());
  EXPECT_EQ(out.BytesWritten(), 12u);
  EXPECT_EQ(dst[9], 2);
  job.cancel = true;
  EXPECT_THROW(out.Write(bytes, 1), kzel::Cancelled);
}

class Recorder : public zelflow::Output {
 public:
  void Write(const void*, size_t n) override { total += n; }
  uint64_t BytesWritten() override { return total; }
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
  out.Write(piece.data(), piece.size());
  EXPECT_TRUE(sink.writes.empty());
  out.Write(piece.data(), piece.size());
  EXPECT_TRUE(out.overflow());
  EXPECT_TRUE(out.Flush());
  EXPECT_EQ(sink.writes, (std::vector<size_t>{65536, 70000 - 65536}));
  EXPECT_EQ(out.BytesWritten(), 100000u);
}

}  // namespace
