// The payload packer: its exact layout, streams of every kind read back by
// the decoder's stream reader (shared plans included), routed streams in
// every layout, the cost vector and the value limit.
#include <gtest/gtest.h>

#include <random>

#include "mc2/encoder/mc2_external_layouts.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"
#include "payload_read_back.hpp"
#include "support/mc2_block_fixtures.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;
using Bytes = CheckedVector<uint8_t>;
using Streams = CheckedVector<CheckedVector<long>>;
using mc2test::ErrorOf;

// Packs lists of integer streams around a short program and reads them back through the decoder's
// stream reader, in the order they were packed. The program bytes pass through unchanged, so these
// five serve every test that packs. Two tests also pin exact bytes, for an empty payload and for
// the external layouts, and others compare section sizes, costs and the limit on values.
const Bytes kProgram = {'M', 'C', 'P', '2', 0};

TEST(Mc2PayloadWriter, PayloadWithoutStreams) {
  const Bytes payload = mc2::PackVec(mc2test::TestEncoder(), kProgram, {}, 0);
  // Magic, raw length 0, program length 5 and the program, then 0 bit bytes and 0x20 = 32 rANS
  // bytes. Those 32 are the eight states, each 0x00800000 = 2^23, present even when nothing was
  // coded.
  Bytes expected = {'M', 'C', '2', 0, 0, 5, 'M', 'C', 'P', '2', 0, 0x00, 0x20};
  for (int k = 0; k < 8; ++k) expected.insert(expected.end(), {0x00, 0x80, 0x00, 0x00});
  EXPECT_EQ(payload, expected);
}

// Streams of every shape the packer meets.
Streams mixed_streams(uint64_t seed) {
  std::mt19937_64 rng(seed);
  Streams s;
  s.push_back({});
  s.push_back({5});
  s.push_back({INT64_MIN});
  s.push_back({INT64_MIN, INT64_MAX, 0, -1});
  s.push_back(CheckedVector<long>(300, -7));
  for (int k = 0; k < 30; ++k) {
    // About a third of the streams stay under 20 values and may be empty; the others run up to
    // 19999.
    const size_t n = rng() % 3 == 0 ? rng() % 20 : rng() % 20000;
    CheckedVector<long> v(n);
    const int shape = static_cast<int>(rng() % 6);
    for (long& x : v) {
      switch (shape) {
        case 0: x = static_cast<long>(rng() % 256); break;
        case 1: x = static_cast<long>(rng() % 5) * 1000003; break;
        // The random shift spreads the magnitudes over all bit lengths.
        case 2: x = static_cast<long>(rng() >> (rng() % 64)) * (rng() % 2 ? 1 : -1); break;
        case 3: x = static_cast<long>(rng() % 100000); break;
        case 4: x = static_cast<long>(rng() % 3) - 1; break;
        default: x = static_cast<long>(rng()); break;
      }
    }
    s.push_back(v);
    // Repeats and prefixes give the packer streams whose plans can be shared.
    if (rng() % 3 == 0) s.push_back(v);                                                         // the same again
    if (rng() % 4 == 0) s.push_back(CheckedVector<long>(v.begin(), v.begin() + v.size() / 2));  // a part of it
  }
  return s;
}

TEST(Mc2PayloadWriter, EveryStreamReadsBack) {
  for (uint64_t seed : {1u, 2u, 3u, 4u}) {
    const Streams streams = mixed_streams(seed);
    // The raw length also sets how many values the block may carry, so it must be large enough for
    // the streams built above.
    const uint64_t raw = 1 << 20;
    CheckedVector<uint64_t> costs;
    const Bytes payload = mc2::PackVec(mc2test::TestEncoder(), kProgram, streams, raw, nullptr, nullptr, &costs);
    mc2test::PayloadReadBack back(payload, raw);
    EXPECT_EQ(back.raw_length, raw);
    EXPECT_EQ(back.program, kProgram);
    for (size_t i = 0; i < streams.size(); ++i) ASSERT_EQ(back.values(), streams[i]) << "seed " << seed << " stream " << i;
    EXPECT_FALSE(back.reader->Damaged());
    // The costs estimate the coded size: within a few percent of the
    // payload's stream sections.
    uint64_t total = 0;
    for (uint64_t c : costs) total += c;
    // Costs count 2^16 units per bit, so 2^19 units make one byte. The 16 subtracted below is an
    // approximate header size, and the fixed slack of 64 bytes covers such small differences.
    const double estimate = static_cast<double>(total) / (1 << 19);
    const double actual = static_cast<double>(payload.size() - 16);
    EXPECT_NEAR(estimate, actual, actual * 0.03 + 64) << "seed " << seed;
  }
}

TEST(Mc2PayloadWriter, RepeatedStreamsShareOnePlan) {
  std::mt19937_64 rng(9);
  CheckedVector<long> v(3000);
  for (long& x : v) x = static_cast<long>(rng() % 300) - 150;
  const Streams once = {v};
  const Streams twenty(20, v);
  mc2test::PayloadReadBack one(mc2::PackVec(mc2test::TestEncoder(), kProgram, once, 1 << 20), 1 << 20);
  mc2test::PayloadReadBack many(mc2::PackVec(mc2test::TestEncoder(), kProgram, twenty, 1 << 20), 1 << 20);
  // Every later record is a plan reference of a few bits.
  EXPECT_LE(many.bit_bytes, one.bit_bytes + 20);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(many.values(), v);
}

TEST(Mc2PayloadWriter, RoutedStreamsTravelInTheirLayouts) {
  std::mt19937_64 rng(12);
  Streams streams;
  CheckedVector<mc2::ExtRoute> routes;
  for (int layout = 0; layout <= 4; ++layout) {
    for (int block = 0; block < 2; ++block) {
      CheckedVector<long> v(1 + rng() % 500);
      // Layout 0 keeps one byte per value, so its values must lie in 0 to 255. The others reach
      // -35000, which zigzags to 69999 and needs the 3-byte width chosen below for layouts 2 to 4.
      for (long& x : v) x = layout == 0 ? static_cast<long>(rng() % 256) : static_cast<long>(rng() % 70000) - 35000;
      streams.push_back(v);
      routes.push_back({block, layout, layout >= 2 ? 3 : 1});
      streams.push_back({1, 2, 3});  // one that stays
      // A default route has a negative block, which leaves the stream in the payload.
      routes.push_back({});
    }
  }
  Bytes external[2];
  CheckedVector<uint64_t> costs;
  const Bytes payload = mc2::PackVec(mc2test::TestEncoder(), kProgram, streams, 1 << 20, &routes, external, &costs);
  EXPECT_FALSE(external[0].empty());
  EXPECT_FALSE(external[1].empty());
  mc2test::PayloadReadBack back(payload, 1 << 20, external);
  for (size_t i = 0; i < streams.size(); ++i) {
    ASSERT_EQ(back.values(), streams[i]) << "stream " << i;
    // A routed stream costs the payload nothing.
    if (routes[i].block >= 0) EXPECT_EQ(costs[i], 0u);
    else EXPECT_GT(costs[i], 0u);
  }
  // Holds only once every routed stream has been read.
  EXPECT_TRUE(back.reader->ExternalBlocksConsumed());
}

TEST(Mc2PayloadWriter, SerialisedLayoutVectors) {
  const CheckedVector<long> v = {1, -1, 300};
  struct Case {
    int layout, width;
    Bytes expected;
  };
  // Zigzag turns 1, -1, 300 into 2, 1, 600, and 600 is 0x0258. Layout 2 writes each value
  // little-endian and layout 4 big-endian; layout 3 writes all low bytes and then all high bytes;
  // layout 1 writes varints, 600 becoming D8 04.
  const Case cases[] = {
      {2, 2, {0x02, 0x00, 0x01, 0x00, 0x58, 0x02}},
      {4, 2, {0x00, 0x02, 0x00, 0x01, 0x02, 0x58}},
      {3, 2, {0x02, 0x01, 0x58, 0x00, 0x00, 0x02}},
      {1, 1, {0x02, 0x01, 0xD8, 0x04}},
  };
  for (const Case& c : cases) {
    Bytes out;
    mc2::SerializeValues(v, c.layout, c.width, out);
    EXPECT_EQ(out, c.expected) << "layout " << c.layout;
    EXPECT_EQ(mc2::SerializedSize(v, c.layout, c.width), c.expected.size());
  }
  Bytes out;
  // Layout 0 skips the zigzag and keeps the low byte, so 300 = 0x12C is stored as 0x2C. Each call
  // appends to `out`.
  mc2::SerializeValues({200}, 0, 1, out);
  mc2::SerializeValues({300}, 0, 1, out);
  EXPECT_EQ(out, Bytes({0xC8, 0x2C}));
}

TEST(Mc2PayloadWriter, TheValueLimitOfTheBlockHolds) {
  // A block of 0 bytes may carry 2^20 values, one of 10 bytes 80 more.
  EXPECT_EQ(mc2::StreamValueLimit(10), 80u + (1u << 20));
  // The limit applies to the sum over the streams: two of 2^19 values reach 2^20 exactly, and one
  // value more is refused.
  const Streams at_limit = {CheckedVector<long>(1u << 19, 1), CheckedVector<long>(1u << 19, 2)};
  const Bytes payload = mc2::PackVec(mc2test::TestEncoder(), kProgram, at_limit, 0);
  mc2test::PayloadReadBack back(payload, 0);
  EXPECT_EQ(back.values().size(), 1u << 19);
  const Streams over = {CheckedVector<long>(1u << 19, 1), CheckedVector<long>((1u << 19) + 1, 2)};
  EXPECT_EQ(ErrorOf([&] { mc2::PackVec(mc2test::TestEncoder(), kProgram, over, 0); }),
            "stream longer than the block allows");
}

}  // namespace
