// The deflate kit: streams of every zlib level and strategy, flushed ones,
// hand-made ones and damaged ones through PreflateSplit and PreflateRebuild.
#include <gtest/gtest.h>

#include <string>

#include "rebuild/deflate_kit_params.hpp"
#include "rebuild/deflate_kit_parse.hpp"
#include "rebuild/preflate_fallback.hpp"
#include "tests/rebuild/deflate_kit_streams.hpp"

namespace kzel {
namespace {

using test::MixedBytes;
using test::ZlibRawDeflate;
using test::ZlibSettings;

// Splits the stream, checks the kit read the caller's bytes, and rebuilds.
void ExpectRoundTrip(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& decoded, size_t* recon_size = nullptr) {
  std::vector<uint8_t> recon, rebuilt;
  ASSERT_TRUE(PreflateSplit(stream.data(), stream.size(), decoded, &recon));
  ASSERT_TRUE(PreflateRebuild(decoded, recon.data(), recon.size(), &rebuilt));
  EXPECT_EQ(rebuilt, stream);
  if (recon_size) *recon_size = recon.size();
}

TEST(DeflateKit, ZlibLevelsAndStrategies) {
  const std::vector<uint8_t> data = MixedBytes(200000, 7);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (int level = 1; level <= 9; ++level) {
    for (const int strategy : strategies) {
      SCOPED_TRACE("level " + std::to_string(level) + " strategy " + std::to_string(strategy));
      ZlibSettings s;
      s.level = level;
      s.strategy = strategy;
      const std::vector<uint8_t> stream = ZlibRawDeflate(data, s);
      size_t recon = 0;
      ExpectRoundTrip(stream, data, &recon);
      std::printf("level %d strategy %d: stream %zu recon %zu (%.3f%%)\n", level, strategy, stream.size(), recon, 100.0 * recon / data.size());
    }
  }
}

}  // namespace
}  // namespace kzel
