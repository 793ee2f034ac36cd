// Word writer, word reader and the order-1 coder built on them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "coders/zelbin/zelbin_inner_codecs.hpp"
#include "coders/zelbin/zelbin_word_buffers.hpp"
#include "support/test_support.hpp"

namespace zelbin {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes O1Encode(const Bytes& in) {
  Bytes out;
  o1_encode(in.data(), in.size(), nullptr, &out);
  return out;
}

// Output comes in whole four-byte words: the empty input still takes one, and so do one byte and
// three.
TEST(ZelbinO1, KnownVectors) {
  struct Case {
    Bytes in, coded;
  } cases[] = {
      {{}, {0x00, 0x00, 0x00, 0x00}},
      {{'a'}, {0x00, 0x00, 0x00, 0x9E}},
      {{'a', 'b', 'c'}, {0x00, 0x9C, 0x9D, 0x9E}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(O1Encode(c.in), c.coded);
    // The filler 0xAA is no expected value, so a byte the decoder left unwritten would show.
    Bytes back(c.in.size(), 0xAA);
    o1_decode(c.coded.data(), c.coded.size(), back.data(), back.size(), nullptr);
    EXPECT_EQ(back, c.in);
  }
}

TEST(ZelbinO1, RoundTripsAndAppends) {
  for (size_t n : {1u, 2u, 7u, 100u, 4099u, 70000u, 300000u}) {
    for (int kind = 0; kind < 3; ++kind) {
      Bytes in = kind == 0 ? kzel::test::RandomBytes(n, n) : kzel::test::TextBytes(n, n);
      if (kind == 2) {
        for (auto& b : in) b = b < 40 ? 0xFF : 0;  // long runs: many carries and tiny ranges
      }
      // The three bytes already there must survive, and the coded words go after them; that is why
      // the size leaves a remainder of 3 and decoding starts at offset 3.
      Bytes out = {1, 2, 3};
      o1_encode(in.data(), in.size(), nullptr, &out);
      ASSERT_EQ(out.size() % 4, 3u);
      EXPECT_EQ(out[0], 1);
      Bytes back(n);
      o1_decode(out.data() + 3, out.size() - 3, back.data(), n, nullptr);  // unaligned input
      ASSERT_EQ(back, in) << "n=" << n << " kind=" << kind;
    }
  }
}

TEST(ZelbinO1, LongerRawSizeDecodesWithoutError) {
  const Bytes coded = O1Encode({'a', 'b', 'c'});
  Bytes back(1000);
  // The word reader hands out zeros after the coded data, so the decoder can go on past the three
  // real bytes. What follows them is not defined, hence only the real ones are checked.
  o1_decode(coded.data(), coded.size(), back.data(), back.size(), nullptr);
  EXPECT_EQ(back[0], 'a');
  EXPECT_EQ(back[2], 'c');
}

TEST(ZelbinWordBuffers, CarryStopsAtBeginAndWraps) {
  CoderBuffer buffer;
  // The memory comes from malloc because the buffer code may resize it, and free releases it at
  // the end: a writer opened with false leaves the data to the caller.
  buffer.data = static_cast<uint8_t*>(std::malloc(4));
  buffer.data[0] = buffer.data[1] = buffer.data[2] = buffer.data[3] = 0xFF;
  buffer.capacity = 4;
  buffer.length = 4;  // one word before the writer: carries must not reach it
  CoderBufferWriter* w = coder_buffer_open(&buffer, 12, false);
  uint8_t* pos = w->begin;
  uint8_t* limit = w->end;
  for (uint32_t word : {0x00000001u, 0xFFFFFFFFu, 0xFFFFFFFFu}) {
    // Filling the room can make the buffer grow, so the position is taken from each call's result
    // and w->begin is read afresh below.
    pos = coder_buffer_emit(w, pos, limit, word, false);
  }
  // The carry adds one to the newest word and moves back while a word wraps: both 0xFFFFFFFF words
  // become 0 and the first goes from 1 to 2.
  coder_buffer_carry(w->begin, pos);
  EXPECT_EQ(kzel::LoadLe32(w->begin), 2u);
  EXPECT_EQ(kzel::LoadLe32(w->begin + 4), 0u);
  EXPECT_EQ(kzel::LoadLe32(w->begin + 8), 0u);
  // An all-ones region carries out of its first word and stops there.
  for (uint8_t* p = w->begin; p < pos; p += 4) kzel::StoreLe32(p, 0xFFFFFFFFu);
  coder_buffer_carry(w->begin, pos);
  // Had the carry run past begin, this earlier word would have wrapped to 0.
  EXPECT_EQ(kzel::LoadLe32(buffer.data), 0xFFFFFFFFu);
  coder_buffer_close(w);
  std::free(buffer.data);
}

TEST(ZelbinWordBuffers, DefaultReserveGrowsAtTheLastWord) {
  auto* buffer = new CoderBuffer;
  CoderBufferWriter* w = coder_buffer_open(buffer, 0, true);
  EXPECT_EQ(buffer->capacity, 65536u);
  uint8_t* pos = w->begin;
  uint8_t* limit = w->end;
  // 65,536 bytes hold 16,384 words. After 16,383 one word is still free and nothing grows; the
  // next fills the buffer, and the capacity doubles at once, not on the following word.
  for (int i = 0; i < 16383; ++i) pos = coder_buffer_emit(w, pos, limit, uint32_t(i), false);
  EXPECT_EQ(buffer->capacity, 65536u);
  pos = coder_buffer_emit(w, pos, limit, 16383, false);
  EXPECT_EQ(buffer->capacity, 131072u);
  // Turns the write position back into a byte count: 16,384 * 4 = 65,536.
  coder_buffer_set_length(buffer, pos);
  EXPECT_EQ(buffer->length, 65536u);
  EXPECT_EQ(kzel::LoadLe32(buffer->data + 4 * 16383), 16383u);
  coder_buffer_close(w);  // frees the data and the record
}

TEST(ZelbinWordBuffers, SmallReserveGivesOneWordAndReusesRoom) {
  CoderBuffer buffer;
  CoderBufferWriter* w = coder_buffer_open(&buffer, 2, false);
  // A reserve of 2 bytes is rounded up to a whole word.
  EXPECT_EQ(buffer.capacity, 4u);
  EXPECT_EQ(w->end - w->begin, 4);
  coder_buffer_close(w);
  uint8_t* before = buffer.data;
  // No length was set after the first writer, so its 4 bytes are still free and are enough for 3:
  // the same memory must be used again.
  w = coder_buffer_open(&buffer, 3, false);
  EXPECT_EQ(buffer.data, before);
  EXPECT_EQ(buffer.capacity, 4u);
  coder_buffer_close(w);
  std::free(buffer.data);
}

TEST(ZelbinWordReader, CodeAndTailRules) {
  const Bytes five = {0x01, 0x02, 0x03, 0x04, 0x05};
  struct Case {
    size_t n;
    uint64_t code;
  } cases[] = {
      {0, 0},
      {3, uint64_t(0x030201) << 32},
      {5, (uint64_t(0x04030201) << 32) + 5},
  };
  for (const Case& c : cases) {
    // Create loads two little-endian words, the first into the upper half of code, and fills a
    // short one with zeros. With 5 bytes the first is 0x04030201 and the tail 05 becomes the
    // second, 0x00000005.
    WordReader* r = WordReader::Create(five.data(), c.n);
    EXPECT_EQ(r->code, c.code) << c.n;
    // Both words are already used up by Create, so each further read lies past the end and gives
    // 0.
    EXPECT_EQ(r->Next(), 0u);
    EXPECT_EQ(r->Next(), 0u);
    WordReader::Free(r);
  }
  WordReader::Free(nullptr);
}

}  // namespace
}  // namespace zelbin
