// Round trips of the six Drivers and the properties of their streams.
#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "zelcm_test_helpers.hpp"

namespace {

using zelcm_test::DecodeWords;
using zelcm_test::EncodeWords;

// Runs the coders from zelcm::MakeCoder over in-memory sources and sinks, checking that decoding
// restores the input and how both directions behave at their edges. A Profile built from level,
// memory setting and kind selects the coder, and both directions must use the same one. The
// decoder is also told how many bytes to produce. The remaining tests cover sources that end
// early, sinks that refuse data, a zero-length decode and profiles for which the factories return
// null.
struct ShapeCase {
  uint8_t level, kind;
};

class DriverRoundTrip : public testing::TestWithParam<ShapeCase> {};

// The inputs go from nothing and a single byte through every byte value once to data that hardly
// compresses (random), data that compresses extremely well (one repeated byte) and two kinds of
// text.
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
  const auto p = zelcm::MakeProfile(GetParam().level, 0, GetParam().kind);
  for (const auto& data : Inputs()) {
    const auto words = EncodeWords(p, data);
    // Coded output is a whole number of four-byte words, even for the empty input.
    EXPECT_EQ(words.size() % 4, 0u);
    EXPECT_EQ(DecodeWords(p, words, data.size()), data) << "size " << data.size();
  }
}

INSTANTIATE_TEST_SUITE_P(AllShapes, DriverRoundTrip,
                         testing::Values(ShapeCase{14, 0}, ShapeCase{14, 1}, ShapeCase{15, 0},
                                         ShapeCase{15, 1}, ShapeCase{16, 0}, ShapeCase{16, 1}));

}  // namespace

namespace {

using zelcm_test::ShortReadSource;

// The first short read is the end of the source, on both sides: the bytes
// before it code (and the words before it decode) exactly as a source of
// only those bytes does, and the source is not read again.
TEST(ZelcmDriver, AShortReadEndsTheSource) {
  const auto data = kzel::test::TextBytes(20000, 17);
  for (uint8_t kind : {0, 1}) {
    const auto p = zelcm::MakeProfile(15, 0, kind);
    // 4095, 4096 and 4097 put the end just before, on and just after a 4 KiB boundary; 0 leaves no
    // data at all.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{12345}}) {
      const std::vector<uint8_t> head(data.begin(), data.begin() + static_cast<long>(cut));
      ShortReadSource in(data, cut);
      std::vector<uint8_t> words;
      kzel::VectorSink out(&words);
      EXPECT_TRUE(zelcm::MakeCoder(p)->Encode(in, out));
      EXPECT_EQ(words, EncodeWords(p, head)) << "cut " << cut;
      EXPECT_EQ(in.reads_after_end, 0) << "cut " << cut;
    }
    const auto words = EncodeWords(p, data);
    // 5 and 1001 cut inside a four-byte word (1001 is 250 words and one byte), while 8 ends
    // exactly after two.
    for (size_t cut : {size_t{0}, size_t{5}, size_t{8}, size_t{1001}, words.size() / 2, words.size()}) {
      const std::vector<uint8_t> head(words.begin(), words.begin() + static_cast<long>(cut));
      ShortReadSource coded(words, cut);
      std::vector<uint8_t> back;
      kzel::VectorSink back_out(&back);
      // Decode returns true even for truncated words, so its result does not tell a caller that
      // coded data is missing. Only the uncut stream is required to give the data back.
      EXPECT_TRUE(zelcm::MakeCoder(p)->Decode(coded, back_out, data.size()));
      EXPECT_EQ(back, DecodeWords(p, head, data.size())) << "cut " << cut;
      EXPECT_EQ(coded.reads_after_end, 0) << "cut " << cut;
      if (cut == words.size()) {
        EXPECT_EQ(back, data);
      }
    }
  }
}

// A sink that refuses its first write stops either side at once.
TEST(ZelcmDriver, ARefusedWriteStopsTheCoding) {
  struct Refusing : kzel::ByteSink {
    bool Write(const void*, size_t) override {
      ++writes;
      return false;
    }
    int writes = 0;
  };
  // Random bytes barely shrink, so the encoder has output to write long before the input is used
  // up; that is what lets the delivered() check below show that it stopped reading early.
  const auto data = kzel::test::RandomBytes(100000, 4);
  const auto p = zelcm::MakeProfile(14, 0, 1);
  kzel::MemorySource in(data.data(), data.size());
  Refusing sink;
  EXPECT_FALSE(zelcm::MakeCoder(p)->Encode(in, sink));
  // Exactly one write means that the refusal is neither retried nor followed by a final flush.
  EXPECT_EQ(sink.writes, 1);
  EXPECT_LT(in.delivered(), data.size());
  const auto words = EncodeWords(p, data);
  kzel::MemorySource coded(words.data(), words.size());
  Refusing back;
  EXPECT_FALSE(zelcm::MakeCoder(p)->Decode(coded, back, data.size()));
  EXPECT_EQ(back.writes, 1);
}

TEST(ZelcmDriver, DecodingNothingWritesNothing) {
  const auto p = zelcm::MakeProfile(14, 0, 0);
  // Nine bytes are two words and one byte over. They need not be a real stream, since no byte is
  // decoded from them.
  const std::vector<uint8_t> words = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  kzel::MemorySource in(words.data(), words.size());
  std::vector<uint8_t> out;
  kzel::VectorSink vo(&out);
  EXPECT_TRUE(zelcm::MakeCoder(p)->Decode(in, vo, 0));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(in.delivered(), words.size());  // the first two words are read anyway
}

// The decoder has to be given the encoder's level and memory setting. Changing just one of them,
// memory 0 to 1 or level 14 to 15, already yields different bytes.
TEST(ZelcmDriver, OtherShapeOrMemoryGivesOtherBytes) {
  const auto data = kzel::test::TextBytes(5000, 2);
  const auto words = EncodeWords(zelcm::MakeProfile(14, 0, 0), data);
  EXPECT_NE(DecodeWords(zelcm::MakeProfile(14, 1, 0), words, data.size()), data);
  EXPECT_NE(DecodeWords(zelcm::MakeProfile(15, 0, 0), words, data.size()), data);
}

TEST(ZelcmDriver, FactoryMakesNothingFromInvalidProfiles) {
  zelcm::Profile p = zelcm::MakeProfile(14, 0, 0);
  // The rest of the profile stays usable, so the cleared flag alone must cause the null.
  p.valid = 0;
  EXPECT_EQ(zelcm::MakeCoder(p), nullptr);
  // MakeProfile still returns a Profile for level 13; the refusal appears only as a null coder,
  // which callers have to check before use.
  EXPECT_EQ(zelcm::MakeCoder(zelcm::MakeProfile(13, 0, 0)), nullptr);
  std::vector<uint8_t> v;
  kzel::VectorSink out(&v);
  kzel::MemorySource in(nullptr, 0);
  // The wrap layer exists for kind 0 only, so reader and writer are both null for kind 1 even
  // though that profile has a coder.
  EXPECT_EQ(zelcm::MakeWrapReader(zelcm::MakeProfile(14, 0, 1), in), nullptr);
  EXPECT_NE(zelcm::MakeWrapReader(zelcm::MakeProfile(14, 0, 0), in), nullptr);
  EXPECT_EQ(zelcm::MakeWrapWriter(zelcm::MakeProfile(14, 0, 1), out), nullptr);
  EXPECT_NE(zelcm::MakeWrapWriter(zelcm::MakeProfile(14, 0, 0), out), nullptr);
}

}  // namespace
