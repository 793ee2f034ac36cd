// Round trips of the six Drivers and the properties of their streams.
#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "zelcm_test_helpers.hpp"

namespace {

using zelcm_test::DecodeWords;
using zelcm_test::EncodeWords;

struct ShapeCase {
  uint8_t level, kind;
};

class DriverRoundTrip : public testing::TestWithParam<ShapeCase> {};

std::vector<std::vector<uint8_t>> Inputs() {
  std::vector<std::vector<uint8_t>> inputs;
  inputs.push_back({});
  inputs.push_back({0x41});
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  inputs.push_back(all);
  inputs.push_back(kzel::test::RandomBytes(20000, 3));
  inputs.push_back(std::vector<uint8_t>(30000, 'x'));
  inputs.push_back(kzel::test::TextBytes(60000, 5));
  inputs.push_back(zelcm_test::WrappedProse(40000, 72, false));
  return inputs;
}

TEST_P(DriverRoundTrip, GivesEveryInputBack) {
  const auto p = zeldrive::MakeProfile(GetParam().level, 0, GetParam().kind);
  for (const auto& data : Inputs()) {
    const auto words = EncodeWords(p, data);
    EXPECT_EQ(words.size() % 4, 0u);
    EXPECT_EQ(DecodeWords(p, words, data.size()), data) << "size " << data.size();
  }
}

INSTANTIATE_TEST_SUITE_P(AllShapes, DriverRoundTrip,
                         testing::Values(ShapeCase{14, 0}, ShapeCase{14, 1}, ShapeCase{15, 0},
                                         ShapeCase{15, 1}, ShapeCase{16, 0}, ShapeCase{16, 1}));

}  // namespace
