// Where a zstd stream's frames end, found from their headers alone: the
// zeros after the last frame are found at their first byte however the
// stream is fed, and bytes that are no frame stop the walk without a word.
#include "io/streams/zstd_frame_ends.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "io/foreign_fixtures.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Joined;

// Where the zeros begin in bytes fed in pieces of `piece`; none when
// none are found (every byte is handed on then).
std::optional<size_t> ZerosAt(const Bytes& bytes, size_t piece) {
  ZstdFrameEnds ends;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    const size_t handed = ends.Take(bytes.data() + at, n);
    if (ends.AtZeros()) return at + handed;
    EXPECT_EQ(handed, n);
  }
  return std::nullopt;
}

TEST(ZstdFrameEnds, ZerosAfterTheLastFrameAreFoundAtTheirFirstByteHoweverTheStreamIsFed) {
  const Bytes noise = test::RandomBytes(300000, 3);
  const Bytes text(200000, 'a');  // RLE and compressed blocks
  const Bytes frames = Joined({test::ZstdSkippable(0x184D2A51, 5), test::ZstdFrame(noise),
                               test::ZstdSkippable(0x184D2A5F, 0), test::ZstdFrame(text, false),
                               test::ZstdFrame(Bytes())});
  const struct {
    const char* what;
    Bytes bytes;
    std::optional<size_t> zeros_at;
  } cases[] = {
      {"frames and skippable ones, then zeros", Joined({frames, Bytes(4096, 0)}), frames.size()},
      {"frames, then zeros and text", Joined({frames, Bytes(7, 0), {'x'}}), frames.size()},
      {"frames alone", frames, std::nullopt},
      {"frames, then text", Joined({frames, {'x', 0, 0, 0}}), std::nullopt},
      {"zeros where the first frame should be", Bytes(512, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{4096}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.what) + ", fed in pieces of " + std::to_string(piece));
      EXPECT_EQ(ZerosAt(c.bytes, piece), c.zeros_at);
    }
  }
}

}  // namespace
}  // namespace kzel
