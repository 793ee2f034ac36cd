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

namespace {

using zelcm_test::TrickleInput;

TEST(ZelcmDriver, OneByteReadsCodeTheSameWords) {
  const auto data = kzel::test::TextBytes(20000, 17);
  for (uint8_t kind : {0, 1}) {
    const auto p = zeldrive::MakeProfile(15, 0, kind);
    TrickleInput in(data);
    std::vector<uint8_t> words;
    zelflow::VectorOutput out(&words);
    zeldrive::MakeCoder(p)->Encode(in, out);
    EXPECT_EQ(words, EncodeWords(p, data));
    // The words read one byte at a time decode the same way.
    TrickleInput coded(words);
    std::vector<uint8_t> back;
    zelflow::VectorOutput back_out(&back);
    zeldrive::MakeCoder(p)->Decode(coded, back_out, data.size());
    EXPECT_EQ(back, data);
  }
}

TEST(ZelcmDriver, DecodingNothingWritesNothing) {
  const auto p = zeldrive::MakeProfile(14, 0, 0);
  const std::vector<uint8_t> words = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  zelflow::MemoryInput in(words.data(), words.size());
  std::vector<uint8_t> out;
  zelflow::VectorOutput vo(&out);
  zeldrive::MakeCoder(p)->Decode(in, vo, 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(in.BytesRead(), words.size());  // the first two words are read anyway
}

TEST(ZelcmDriver, OtherShapeOrMemoryGivesOtherBytes) {
  const auto data = kzel::test::TextBytes(5000, 2);
  const auto words = EncodeWords(zeldrive::MakeProfile(14, 0, 0), data);
  EXPECT_NE(DecodeWords(zeldrive::MakeProfile(14, 1, 0), words, data.size()), data);
  EXPECT_NE(DecodeWords(zeldrive::MakeProfile(15, 0, 0), words, data.size()), data);
}

TEST(ZelcmDriver, FactoryMakesNothingFromInvalidProfiles) {
  zeldrive::Profile p = zeldrive::MakeProfile(14, 0, 0);
  p.valid = 0;
  EXPECT_EQ(zeldrive::MakeCoder(p), nullptr);
  EXPECT_EQ(zeldrive::MakeCoder(zeldrive::MakeProfile(13, 0, 0)), nullptr);
  std::vector<uint8_t> v;
  zelflow::VectorOutput out(&v);
  zelflow::MemoryInput in(nullptr, 0);
  EXPECT_EQ(zeldrive::MakeWrapReader(zeldrive::MakeProfile(14, 0, 1), in), nullptr);
  EXPECT_NE(zeldrive::MakeWrapReader(zeldrive::MakeProfile(14, 0, 0), in), nullptr);
  EXPECT_EQ(zeldrive::MakeWrapWriter(zeldrive::MakeProfile(14, 0, 1), out), nullptr);
  EXPECT_NE(zeldrive::MakeWrapWriter(zeldrive::MakeProfile(14, 0, 0), out), nullptr);
}

}  // namespace
