// The deflate kit's frozen data format: reference streams of several
// encoders and the reconstruction data made for them when the format was
// frozen (tests/rebuild/data/README.md) still rebuild byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"
#include "support/test_data.hpp"
#include "tests/rebuild/deflate_kit/deflate_kit_streams.hpp"

namespace kzel {
namespace {

// A file that cannot be opened records a non-fatal failure and yields an empty vector, since
// ASSERT_TRUE would need a void function. Binary mode keeps the bytes unchanged on platforms that
// translate line ends.
std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KZEL_TEST_DATA) + "/rebuild/data/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DeflateKitReference, FrozenDataRebuildsEveryStream) {
  const char* const kNames[] = {"zlib-6",       "zlib-9-filtered", "zlib-1-sync-flushed", "zlib-2-two-segments",
                                "libdeflate-1", "libdeflate-6",    "libdeflate-12",       "7zz-gzip-mx9",
                                "zopfli",       "advdef-z4",       "pigz-6-chunked",      "gzip-9"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> stream = ReadFixture(std::string(name) + ".deflate");
    const std::vector<uint8_t> recon = ReadFixture(std::string(name) + ".recon");
    const std::vector<uint8_t> decoded = test::ZlibRawInflate(stream);
    // A fatal failure here leaves the whole test, so the names after this one are not tried. An
    // empty stream also ends up here, because zlib decodes nothing from it.
    ASSERT_FALSE(decoded.empty());
    ASSERT_EQ(recon[0], 1) << "format version";

    std::vector<uint8_t> rebuilt;
    ASSERT_TRUE(DeflateKitRebuild(decoded, recon.data(), recon.size(), &rebuilt));
    EXPECT_EQ(rebuilt, stream);

    // The fresh split is not compared with the frozen data; it only has to rebuild the same
    // stream. The splitter may thus choose other data as long as the old data stays readable.
    std::vector<uint8_t> again;
    ASSERT_TRUE(DeflateKitSplit(stream.data(), stream.size(), decoded, &again));
    ASSERT_TRUE(DeflateKitRebuild(decoded, again.data(), again.size(), &rebuilt));
    EXPECT_EQ(rebuilt, stream);
  }
}

}  // namespace
}  // namespace kzel
