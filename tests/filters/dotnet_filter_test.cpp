// The checked .NET filter: kept only when the inverse restores the file.
#include "filters/dotnet_filter.hpp"

#include <gtest/gtest.h>

#include "analysis/analysis_fixtures.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

void AddOne(uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(d[i] + 1);
}
void SubtractOne(uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(d[i] - 1);
}
// Loses information: the bytes 0xFE and 0xFF both become 0xFF.
void ClampHigh(uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) d[i] = d[i] >= 0xFE ? 0xFF : static_cast<uint8_t>(d[i] + 1);
}

TEST(DotNetFilter, KeptOnlyWhenTheInverseRestoresTheFile) {
  const std::vector<uint8_t> in = test::RandomBytes(4000, 1);
  std::vector<uint8_t> b = in;
  ASSERT_TRUE(RunCheckedTransform(AddOne, SubtractOne, b.data(), b.size()));
  EXPECT_EQ(b[0], static_cast<uint8_t>(in[0] + 1));
  SubtractOne(b.data(), b.size());
  EXPECT_TRUE(b == in);

  b = in;
  EXPECT_FALSE(RunCheckedTransform(ClampHigh, SubtractOne, b.data(), b.size()));
  EXPECT_TRUE(b == in);  // byte for byte the input again
}

TEST(DotNetFilter, EmptyAndPlainBuffers) {
  std::vector<uint8_t> empty;
  EXPECT_TRUE(FilterEmbeddedExecutablesChecked(empty.data(), 0));
  const std::vector<uint8_t> plain = test::TextBytes(3000, 4);  // no "MZ" image inside
  std::vector<uint8_t> b = plain;
  EXPECT_TRUE(FilterEmbeddedExecutablesChecked(b.data(), b.size()));
  EXPECT_TRUE(b == plain);
}

TEST(DotNetFilter, UnfilterUndoesACheckedImage) {
  test::PeLayout layout;
  layout.clr_rva = 0x2010;
  const std::vector<uint8_t> image = test::MakePe(layout);
  std::vector<uint8_t> b = image;
  if (FilterEmbeddedExecutablesChecked(b.data(), b.size())) UnfilterEmbeddedExecutables(b.data(), b.size());
  EXPECT_TRUE(b == image);
}

}  // namespace
}  // namespace kzel
