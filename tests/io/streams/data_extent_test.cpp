// Where a stream holds data after a place in it, fed whole and in pieces of
// every size, with passes over bytes not looked at: a tar's end mark is
// followed by zeros alone, or by a stray tail in the stream's last block.
#include "io/streams/data_extent.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;

// n zeros with the given bytes set to `byte`.
Bytes ZerosWith(size_t n, std::vector<size_t> data, uint8_t byte = 'x') {
  Bytes bytes(n, 0);
  for (const size_t at : data) bytes.at(at) = byte;
  return bytes;
}

TEST(DataExtent, TellsDataAfterAPlaceFromAStrayTail) {
  const struct {
    const char* what;
    Bytes stream;
    uint64_t from;
    DataAfter after;
  } cases[] = {
      {"nothing fed", {}, 0, {}},
      {"zeros alone", Bytes(5000, 0), 1024, {}},
      {"data before the place alone", ZerosWith(5000, {0, 1023}), 1024, {}},
      {"data at the place", ZerosWith(5000, {1024}), 1024, {DataAfter::kData}},
      // One writer ends its tar in a block of zeros ending in a newline.
      {"a byte at the very end", ZerosWith(5000, {4999}), 1024, {DataAfter::kTail, 1}},
      {"bytes in the last block", ZerosWith(5000, {4488, 4490}), 1024, {DataAfter::kTail, 3}},
      {"the last block's first byte", ZerosWith(5000, {4488}), 1024, {DataAfter::kTail, 1}},
      {"a byte just before the last block", ZerosWith(5000, {4487, 4999}), 1024, {DataAfter::kData}},
      {"a stream shorter than a block", ZerosWith(300, {10, 299}), 100, {DataAfter::kTail, 1}},
      {"the place inside the last block", ZerosWith(5000, {4600, 4700}), 4650, {DataAfter::kTail, 1}},
      {"the place past the data", ZerosWith(5000, {4600}), 4650, {}},
      // ar pads with newlines.
      {"newlines in the last block", ZerosWith(5000, {4990, 4992}, '\n'), 1024, {DataAfter::kTail, 3, true}},
      {"newlines alone", Bytes(3, '\n'), 0, {DataAfter::kTail, 3, true}},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {1, 7, 511, 512, 513, 4096, 1 << 20}) {
      SCOPED_TRACE(std::string(c.what) + ", in pieces of " + std::to_string(piece));
      DataExtent extent;
      for (size_t at = 0; at < c.stream.size(); at += piece)
        extent.Feed(c.stream.data() + at, std::min(piece, c.stream.size() - at));
      EXPECT_EQ(extent.After(c.from), c.after);
    }
  }
}

TEST(DataExtent, BytesPassedOverCountAsZeros) {
  // A file's hole, or member data a reader skipped before the place.
  const struct {
    const char* what;
    std::vector<int64_t> steps;  // > 0: that many zeros passed; < 0: -n bytes of data fed
    uint64_t from;
    DataAfter after;
  } cases[] = {
      {"data, then a hole", {-100, 1 << 20}, 100, {}},
      {"data after a hole", {-100, 1 << 20, -1}, 100, {DataAfter::kTail, 1}},
      {"data, then a short hole, then data", {-100, 10, -1}, 100, {DataAfter::kTail, 1}},
      {"data after a hole, then another hole", {-100, 1 << 20, -1, 1 << 20}, 100, {DataAfter::kData}},
      {"data passed over before the place", {1000, -1, 4000}, 2000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataExtent extent;
    for (const int64_t step : c.steps) {
      if (step > 0) {
        extent.Pass(static_cast<uint64_t>(step));
      } else {
        const Bytes data(static_cast<size_t>(-step), 'd');
        extent.Feed(data.data(), data.size());
      }
    }
    EXPECT_EQ(extent.After(c.from), c.after);
  }
}

TEST(DataExtent, ARestartForgetsWhatCameBefore) {
  // A seek: a format's look at the file's end while it tells the format.
  const Bytes data = ZerosWith(2000, {1999});
  DataExtent extent;
  extent.Feed(data.data(), data.size());
  extent.Restart(0);
  const Bytes zeros(3000, 0);
  extent.Feed(zeros.data(), zeros.size());
  EXPECT_EQ(extent.After(1024), DataAfter{});
}

}  // namespace
}  // namespace kzel
