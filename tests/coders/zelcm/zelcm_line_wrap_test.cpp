// The line-wrap transform, both sides.
#include <gtest/gtest.h>

#include <string>

#include "coders/zelcm/zelcm_line_wrap.hpp"
#include "support/test_support.hpp"
#include "zelcm_test_helpers.hpp"

namespace {

using zelcm::LineWrapFilter;

// Everything the encode side hands out, read in 64-byte pieces up to the
// first short one.
std::vector<uint8_t> ForwardFrom(kzel::ByteSource& in, uint64_t* bytes_read = nullptr) {
  LineWrapFilter filter(&in);
  std::vector<uint8_t> out(64);
  std::vector<uint8_t> all;
  size_t got = 0;
  do {
    got = filter.Read(out.data(), out.size());
    all.insert(all.end(), out.begin(), out.begin() + static_cast<long>(got));
  } while (got == out.size());
  if (bytes_read) *bytes_read = filter.BytesRead();
  return all;
}

std::vector<uint8_t> Forward(const std::vector<uint8_t>& text, uint64_t* bytes_read = nullptr) {
  kzel::MemorySource in(text.data(), text.size());
  return ForwardFrom(in, bytes_read);
}

std::vector<uint8_t> Backward(const std::vector<uint8_t>& stream, size_t piece = 1000) {
  std::vector<uint8_t> text;
  kzel::VectorSink out(&text);
  LineWrapFilter filter(&out);
  for (size_t at = 0; at < stream.size(); at += piece)
    EXPECT_TRUE(filter.Write(stream.data() + at, std::min(piece, stream.size() - at)));
  EXPECT_TRUE(filter.Finish());
  EXPECT_TRUE(filter.Finish());  // a second Finish does nothing
  return text;
}

// The text's first short read is its end, also where the encode side has
// read past its 1 MiB probe and passes the rest through (random bytes) or
// reads on to the whole text (wrapped prose): the stream is the one of the
// bytes before the cut, and the text is not read again.
TEST(ZelcmLineWrap, AShortReadEndsTheText) {
  const std::vector<uint8_t> texts[] = {kzel::test::RandomBytes(1300000, 3),
                                        zelcm_test::WrappedProse(1300000, 72, false)};
  for (const auto& text : texts) {
    for (size_t cut : {size_t{1000}, size_t{1048576}, size_t{1048676}, size_t{1200000}}) {
      const std::vector<uint8_t> head(text.begin(), text.begin() + static_cast<long>(cut));
      zelcm_test::ShortReadSource in(text, cut);
      uint64_t read = 0;
      EXPECT_EQ(ForwardFrom(in, &read), Forward(head)) << "cut " << cut;
      EXPECT_EQ(in.reads_after_end, 0) << "cut " << cut;
      EXPECT_EQ(Backward(Forward(head)), head) << "cut " << cut;
    }
  }
}

TEST(ZelcmLineWrap, Log2q) {
  EXPECT_EQ(zelcm::Log2q(1), 0u);
  EXPECT_EQ(zelcm::Log2q(2), 1073741824u);
  EXPECT_EQ(zelcm::Log2q(1024), 10ull << 30);
  EXPECT_EQ(zelcm::Log2q(3), 1701840526u);
  EXPECT_EQ(zelcm::Log2q(10), 3566893131u);
}

TEST(ZelcmLineWrap, EmptyInputIsOneZeroByte) {
  uint64_t read = 0;
  EXPECT_EQ(Forward({}, &read), std::vector<uint8_t>{0});
  EXPECT_EQ(read, 1u);
}

// Wrapped prose cut right after its given number of line breaks, plus a word.
std::vector<uint8_t> Lines(int breaks) {
  auto text = zelcm_test::WrappedProse(100000, 60, false, 3);
  size_t at = 0;
  for (int seen = 0; seen < breaks; ++at) seen += text[at] == '\n';
  text.resize(at);
  for (char c : std::string("end")) text.push_back(static_cast<uint8_t>(c));
  return text;
}

TEST(ZelcmLineWrap, Needs64BreaksBetweenWords) {
  EXPECT_EQ(Forward(Lines(63))[0], 0);
  const auto stream = Forward(Lines(200));
  ASSERT_EQ(stream[0], 1);
  EXPECT_GE(stream[1], 16);
  EXPECT_EQ(stream[2], 0);  // LF mode
  EXPECT_EQ(Backward(stream), Lines(200));
}

TEST(ZelcmLineWrap, RoundTripsInBothModes) {
  for (bool crlf : {false, true}) {
    for (int width : {40, 72, 80}) {
      const auto text = zelcm_test::WrappedProse(50000, width, crlf, width);
      uint64_t read = 0;
      const auto stream = Forward(text, &read);
      ASSERT_EQ(stream[0], 1) << width;
      EXPECT_EQ(stream[2], crlf ? 1 : 0);
      EXPECT_EQ(read, stream.size());
      EXPECT_EQ(Backward(stream, 777), text) << crlf << " " << width;
      EXPECT_EQ(Backward(stream, 1 << 20), text);
    }
  }
}

TEST(ZelcmLineWrap, BreaksNextToWhitespaceStay) {
  // Trailing spaces, indented and empty lines are not boundaries.
  std::string s;
  for (int i = 0; i < 100; ++i) s += "alpha beta gamma \n  delta epsilon\n\nzeta eta theta\n";
  const auto text = kzel::test::Bytes(s);
  EXPECT_EQ(Backward(Forward(text)), text);
}

TEST(ZelcmLineWrap, NonTextPassesThrough) {
  const auto data = kzel::test::RandomBytes(5000, 3);
  const auto stream = Forward(data);
  ASSERT_EQ(stream.size(), data.size() + 1);
  EXPECT_EQ(stream[0], 0);
  EXPECT_EQ(Backward(stream, 1), data);  // split into one-byte writes
}

TEST(ZelcmLineWrap, MalformedTransformedStreamsGiveNothing) {
  const std::vector<std::vector<uint8_t>> streams = {
      {1, 72, 0},                                  // three bytes
      {1, 72, 0, 0},                               // empty text part
      {1, 72, 0, 8, 0, 0, 0},                      // side information cut short
      {1, 72, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 'a'},  // overlong
      {1, 72, 0, 0x80},                            // LEB128 runs off the end
  };
  for (const auto& s : streams) EXPECT_TRUE(Backward(s).empty()) << testing::PrintToString(s);
  EXPECT_TRUE(Backward({0}).empty());  // pass-through of nothing
}

TEST(ZelcmLineWrap, RefusesStreamsNoEncoderMakes) {
  std::vector<uint8_t> text;
  kzel::VectorSink out(&text);
  LineWrapFilter filter(&out);
  const std::vector<uint8_t> piece(1 << 20, 'a');
  std::vector<uint8_t> head = {1, 72, 0, 0};
  EXPECT_TRUE(filter.Write(head.data(), head.size()));
  uint64_t taken = 0;
  while (taken <= LineWrapFilter::kMaxPending && filter.Write(piece.data(), piece.size()))
    taken += piece.size();
  EXPECT_LE(taken + head.size(), LineWrapFilter::kMaxPending);
  EXPECT_GT(taken + head.size() + piece.size(), LineWrapFilter::kMaxPending);
  EXPECT_FALSE(filter.Write(piece.data(), 1));  // refused for good
  filter.Finish();
  EXPECT_TRUE(text.empty());
}

}  // namespace
