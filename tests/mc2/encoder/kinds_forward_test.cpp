// The writing halves of the raw, record, image and image2 kinds: their
// bodies, the streams of their forwards, and round trips of every variant
// through the packer and the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "encoder_test_util.hpp"
#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/encoder/mc2_image_predict.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "support/mc2_block_fixtures.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;
using Bytes = CheckedVector<uint8_t>;
using Streams = CheckedVector<CheckedVector<long>>;
using mc2test::ErrorOf;

// Checks the region kinds in two ways: against hand-worked streams and bodies, and by packing
// random regions and decoding them again. Small helpers build a program, then fetch the writer for
// a kind id to run its forward or write its body, while the decoder's table for the same id parses
// bodies back. The kind id travels beside the program and not inside the body, so both sides must
// be given the same one. The round trips pass a region list to the packer, and an empty string
// from the decode helper means the bytes matched.
std::shared_ptr<mc2::FrameProgram> frame(uint32_t kind, int64_t width = 0) {
  auto p = std::make_shared<mc2::FrameProgram>();
  p->kind = kind;
  p->width = width;
  return p;
}

// The writer is chosen by `kind` alone, so the program's type must fit it: FrameProgram for kinds
// 0 to 2, Image2Program for kind 3.
Streams forward(const mc2::RegionProgram& program, uint32_t kind, const Bytes& bytes) {
  Streams out;
  mc2::KindWriterById(kind).Forward(mc2test::TestEncoder(), program, bytes.data(), bytes.size(), out);
  return out;
}

Bytes body_of(const mc2::RegionProgram& program, uint32_t kind) {
  Bytes out;
  mc2::KindWriterById(kind).Write(program, out);
  return out;
}

// The cast is unchecked, so P has to be the program type of `kind`. Bytes left over after the
// parse fail the calling test, which catches a writer that emits more than the reader takes.
template <typename P>
std::shared_ptr<P> parsed(const Bytes& body, uint32_t kind) {
  mc2::ProgReader r(body.data(), body.data() + body.size());
  auto p = std::static_pointer_cast<P>(mc2::KindById(kind).Parse(r, 0));
  EXPECT_EQ(r.Left(), 0u);
  return p;
}

mc2::FrameSlot slot(int64_t offset, int32_t width, int32_t type, int32_t big_endian,
                    CheckedVector<mc2::SlotStage> stages = {}) {
  mc2::FrameSlot s;
  s.offset = offset, s.width = width, s.type = type, s.big_endian = big_endian;
  s.stages = std::move(stages);
  return s;
}

// Width stays 0 for the delta, pool and intgrid stages; grid and bits stages pass the 4 or 8 bytes
// of their float.
mc2::SlotStage stage(int32_t kind, int32_t width = 0) {
  mc2::SlotStage s;
  s.kind = kind;
  s.width = width;
  return s;
}

TEST(Mc2Kind0Forward, StreamsOfEachFrame) {
  EXPECT_EQ(forward(*frame(0), 0, {}), Streams({{}}));
  EXPECT_EQ(body_of(*frame(0), 0), Bytes({0}));

  // With no slots, each byte position of the record becomes a stream. Ten bytes at width 3 make
  // three whole records, so position 0 yields 10, 13, 16, and the odd byte 19 lands in the tail
  // stream, which comes last.
  const Bytes ten = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  EXPECT_EQ(forward(*frame(1, 3), 1, ten), Streams({{10, 13, 16}, {11, 14, 17}, {12, 15, 18}, {19}}));

  // The slot covers the whole record, leaving one value stream and an empty tail that is still
  // emitted.
  auto be = frame(1, 2);
  be->slots = {slot(0, 2, 0, 1)};
  EXPECT_EQ(forward(*be, 1, {0x12, 0x34}), Streams({{0x1234}, {}}));
  // Type 1 reads the field as signed: big-endian 0xFFFE in 16 bits is -2.
  auto sig = frame(1, 2);
  sig->slots = {slot(0, 2, 1, 1)};
  EXPECT_EQ(forward(*sig, 1, {0xFF, 0xFE}), Streams({{-2}, {}}));

  auto bits_delta = frame(1, 4);
  bits_delta->slots = {slot(0, 4, 2, 0, {stage(mc2::kSlotBits, 4), stage(mc2::kSlotDelta)})};
  EXPECT_EQ(forward(*bits_delta, 1, Bytes(16, 0x40)).size(), 2u);  // the values and the tail
  // Two 8-byte records. Grid and intgrid put two extra streams ahead of the values, where bits and
  // delta above added none.
  auto grid = frame(1, 8);
  mc2::SlotStage g = stage(mc2::kSlotGrid, 8);
  g.step = 0.01, g.divisor = 100;
  mc2::SlotStage ig = stage(mc2::kSlotIntgrid);
  ig.istep = 10, ig.ioffset = 3;
  grid->slots = {slot(0, 8, 2, 0, {g, ig})};
  EXPECT_EQ(forward(*grid, 1, Bytes(16, 0x3F)).size(), 4u);  // ulp, rem, values, tail

  // Seven bytes hold three 2-byte samples, so the last byte, 9, goes to the tail.
  auto image = frame(2, 3);
  image->sample_bytes = 2;
  const Streams seven = forward(*image, 2, {1, 0, 2, 0, 3, 0, 9});
  ASSERT_EQ(seven.size(), 2u);
  EXPECT_EQ(seven[0].size(), 3u);
  EXPECT_EQ(seven[1], CheckedVector<long>({9}));

  // Three bytes do not fill one 4-byte record, so the pool stage gets no values and the forward
  // throws. A region shorter than its record therefore needs a program without a pool slot.
  auto pool = frame(1, 4);
  pool->slots = {slot(0, 4, 0, 0, {stage(mc2::kSlotPool)})};
  EXPECT_EQ(ErrorOf([&] { forward(*pool, 1, {1, 2, 3}); }), "index out of range");
}

TEST(Mc2Kind0Forward, BodiesReadBackAsWritten) {
  auto record = frame(1, 24);
  mc2::SlotStage g = stage(mc2::kSlotGrid, 4);
  g.step = 0.5, g.centre = -3, g.divisor = 0;
  mc2::SlotStage ig = stage(mc2::kSlotIntgrid);
  ig.istep = -7, ig.ioffset = 1LL << 40;
  // The slot at offset 2 overlaps the two before it, and the one at 23 ends exactly at the record
  // width of 24.
  record->slots = {slot(0, 4, 2, 1, {g, ig, stage(mc2::kSlotDelta)}), slot(4, 8, 1, 0, {stage(mc2::kSlotPool)}),
                   slot(2, 4, 2, 0, {stage(mc2::kSlotBits, 4), stage(mc2::kSlotDelta)}), slot(23, 1, 0, 0)};
  const Bytes body = body_of(*record, 1);
  const auto back = parsed<mc2::FrameProgram>(body, 1);
  EXPECT_EQ(back->width, 24);
  EXPECT_EQ(back->slots, record->slots);
  EXPECT_EQ(body_of(*back, 1), body);

  auto image = frame(2, 640);
  image->sample_bytes = 4, image->sample_type = 1, image->byte_order = 1, image->predictor = 4;
  const auto image_back = parsed<mc2::FrameProgram>(body_of(*image, 2), 2);
  EXPECT_EQ(image_back->width, 640);
  EXPECT_EQ(image_back->sample_bytes, 4u);
  EXPECT_EQ(image_back->predictor, 4u);

  mc2::Image2Program i2;
  i2.width = 3, i2.flags = 1, i2.edges = {0, 5, 9}, i2.biases = {-1, 0, 2, 100};
  const Bytes i2_body = body_of(i2, 3);
  // Width 3 and sample size 2 come first, and the flags value 1 follows three zero fields. The 4
  // is the bucket count, one more than the three edges, and it also covers the four biases. Biases
  // are zigzag varints: -1 becomes 1, 2 becomes 4, and 100 becomes 200, which takes the two bytes
  // 200, 1.
  EXPECT_EQ(i2_body, Bytes({3, 2, 0, 0, 0, 1, 4, 0, 5, 9, 1, 0, 4, 200, 1}));
  const auto i2_back = parsed<mc2::Image2Program>(i2_body, 3);
  EXPECT_EQ(i2_back->edges, i2.edges);
  EXPECT_EQ(i2_back->biases, i2.biases);
}

TEST(Mc2ImagePredictors, ResidualVectors) {
  const int64_t x[] = {10, 12, 11, 13, 15, 14};
  struct Case {
    uint32_t predictor;
    CheckedVector<int64_t> residuals;
  };
  // Samples before the start count as 0, and "left" is simply the previous sample, even across a
  // row start. For 13, which opens row two, left is 11, up is 10 and up-left is 0. Predictor 3
  // takes left + up - up-left = 21, residual -8; predictor 4 takes the median of 11, 10 and 21,
  // residual 2; predictor 2 takes the halved sum 21 / 2 = 10, residual 3.
  const Case cases[] = {
      {3, {10, 2, -1, -8, 0, 0}},
      {4, {10, 2, -1, 2, 2, 0}},
      {2, {10, 7, 5, 3, 3, 1}},
  };
  for (const Case& c : cases) {
    CheckedVector<int64_t> r(6);
    mc2::PredictImageRows(c.predictor, x, r.data(), 6, 3);
    EXPECT_EQ(r, c.residuals) << "predictor " << c.predictor;
  }
  // The width exceeds the sample count, so nothing lies above: 9 - (7 + 0) / 2 = 6.
  const int64_t two[] = {7, 9};
  CheckedVector<int64_t> r(2);
  mc2::PredictImageRows(2, two, r.data(), 2, 5);
  EXPECT_EQ(r, CheckedVector<int64_t>({7, 6}));
}

std::shared_ptr<mc2::Image2Program> image2(uint64_t width, CheckedVector<unsigned long> edges, uint32_t flags = 0,
                                           uint32_t sample_bytes = 2) {
  auto p = std::make_shared<mc2::Image2Program>();
  p->width = width, p->edges = std::move(edges), p->flags = flags, p->sample_bytes = sample_bytes;
  return p;
}

TEST(Mc2Image2Forward, BucketsRunsAndTail) {
  // A constant image of 9s, width 5, 1-byte samples, one bucket per
  // activity: the first rows see the zeros above the image.
  CheckedVector<unsigned long> edges;
  // The 255 edges 0 to 254 make 256 buckets, and the tail stream brings the total to 257.
  for (unsigned long e = 0; e < 255; ++e) edges.push_back(e);
  auto p = image2(5, edges, 0, 1);
  const Streams s = forward(*p, 3, Bytes(20, 9));
  ASSERT_EQ(s.size(), 257u);
  // The bucket sizes must add up to the 20 samples: 12 + 2 + 2 + 3 + 1.
  EXPECT_EQ(s[0].size(), 12u);
  EXPECT_EQ(s[9].size(), 2u);
  EXPECT_EQ(s[18].size(), 2u);
  EXPECT_EQ(s[27].size(), 3u);
  EXPECT_EQ(s[36].size(), 1u);
  EXPECT_EQ(s[0][0], 9);  // the first sample is its own residual

  // Edges [0, 5]: activities above 5 clamp to 5, so bucket 2 stays empty.
  const Streams clamped = forward(*image2(5, {0, 5}, 0, 1), 3, Bytes(20, 9));
  EXPECT_EQ(clamped[0].size() + clamped[1].size(), 20u);
  EXPECT_TRUE(clamped[2].empty());

  // Run form of bucket 0: a left predictor over 0 0 5 5 12 12 12 gives
  // residuals 0 0 5 0 7 0 0.
  auto runs = image2(1000, {0}, 2, 1);
  // Run lengths of zeros alternate with the nonzero residuals: two zeros, 5, one zero, 7, two
  // zeros. A region of zeros only is a single run, and an empty region writes no run at all.
  EXPECT_EQ(forward(*runs, 3, {0, 0, 5, 5, 12, 12, 12})[0], CheckedVector<long>({2, 5, 1, 7, 2}));
  EXPECT_EQ(forward(*runs, 3, {0, 0, 0})[0], CheckedVector<long>({3}));
  EXPECT_EQ(forward(*runs, 3, {})[0], CheckedVector<long>());

  // Without edges there is one bucket, so the tail is stream 1.
  const Streams five = forward(*image2(3, {}), 3, {1, 0, 2, 0, 7});
  EXPECT_EQ(five[0].size(), 2u);
  EXPECT_EQ(five[1], CheckedVector<long>({7}));
}

// Each byte stays within 3 of the byte above it, modulo 256, and the first row stays near 128.
// `width` counts bytes, so callers multiply the samples per row by the sample size.
Bytes random_image(std::mt19937_64& rng, size_t n, size_t width) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t up = i >= width ? b[i - width] : 128;
    b[i] = static_cast<uint8_t>(up + rng() % 7 - 3);
  }
  return b;
}

TEST(Mc2KindRoundTrips, EveryImageVariantDecodes) {
  std::mt19937_64 rng(21);
  for (uint32_t predictor = 0; predictor <= 4; ++predictor) {
    for (uint32_t sample_bytes : {1u, 2u}) {
      for (uint32_t sample_type : {0u, 1u}) {
        for (uint32_t byte_order : {0u, 1u}) {
          for (uint32_t flags : {0u, 2u}) {
            const size_t width = 3 + rng() % 40;
            // Lengths are not rounded to whole samples or rows, so partial rows and tails occur.
            // This one is at least 1, while the image regions below may be empty.
            const Bytes bytes = random_image(rng, 1 + rng() % 3000, width * sample_bytes);
            auto p = image2(width, {0, 3, 9, 40}, flags, sample_bytes);
            p->predictor = predictor, p->sample_type = sample_type, p->byte_order = byte_order;
            EXPECT_EQ(mc2test::decodes_to(mc2test::plain_block(mc2test::one_region(3, p, bytes.size()), bytes), bytes), "")
                << "image2 predictor " << predictor << " bytes " << sample_bytes << " flags " << flags;
          }
          for (uint32_t image_bytes : {1u, 2u, 4u}) {
            const size_t width = 1 + rng() % 40;
            const Bytes bytes = random_image(rng, rng() % 3000, width * image_bytes);
            auto p = frame(2, static_cast<int64_t>(width));
            p->sample_bytes = image_bytes, p->predictor = predictor, p->sample_type = sample_type;
            p->byte_order = byte_order;
            EXPECT_EQ(mc2test::decodes_to(mc2test::plain_block(mc2test::one_region(2, p, bytes.size()), bytes), bytes), "")
                << "image predictor " << predictor << " bytes " << image_bytes;
          }
        }
      }
    }
  }
}

TEST(Mc2KindRoundTrips, RecordsWithEveryStageDecode) {
  // 24-byte records: a float with grid and intgrid, a big-endian float with
  // bits and delta, a pooled counter, an overlapping signed field, a
  // binary64 grid and bytes no slot covers.
  std::mt19937_64 rng(8);
  Bytes bytes;
  for (int r = 0; r < 700; ++r) {
    const float f = 20.0f + static_cast<float>(rng() % 1000) / 100.0f;
    const double d = 1000.0 + static_cast<double>(r) * 0.25;
    uint8_t rec[24] = {};
    std::memcpy(rec, &f, 4);
    const float g = f * 3;
    uint32_t gb;
    std::memcpy(&gb, &g, 4);
    // Stores the float's bits most significant byte first, matching the big-endian slot at offset
    // 4.
    for (int k = 0; k < 4; ++k) rec[4 + k] = static_cast<uint8_t>(gb >> (24 - 8 * k));
    rec[8] = static_cast<uint8_t>(rng() % 3);
    std::memcpy(rec + 12, &d, 8);
    rec[20] = static_cast<uint8_t>(r);
    bytes.insert(bytes.end(), rec, rec + 24);
  }
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});  // a tail
  auto p = frame(1, 24);
  mc2::SlotStage g = stage(mc2::kSlotGrid, 4);
  g.step = 0.01;
  mc2::SlotStage ig = stage(mc2::kSlotIntgrid);
  ig.istep = 3, ig.ioffset = 1;
  mc2::SlotStage g8 = stage(mc2::kSlotGrid, 8);
  g8.step = 0.25, g8.divisor = 4;
  // The pooled byte at 8 is also the high byte of the signed slot at 8. Bytes 10, 11 and 20 to 23
  // belong to no slot and must still survive.
  p->slots = {slot(0, 4, 2, 0, {g, ig}), slot(4, 4, 2, 1, {stage(mc2::kSlotBits, 4), stage(mc2::kSlotDelta)}),
              slot(8, 1, 0, 0, {stage(mc2::kSlotPool)}), slot(8, 2, 1, 1, {stage(mc2::kSlotDelta)}),
              slot(12, 8, 2, 0, {g8, stage(mc2::kSlotDelta)})};
  EXPECT_EQ(mc2test::decodes_to(mc2test::plain_block(mc2test::one_region(1, p, bytes.size()), bytes), bytes), "");
  const Bytes short_region(10, 7);  // shorter than one record
  // Ten bytes hold no whole record, so all of them travel as the tail. The pool slot is dropped
  // because its forward throws when there are no records.
  auto no_pool = frame(1, 24);
  no_pool->slots = {slot(0, 4, 2, 0, {g, ig})};
  EXPECT_EQ(mc2test::decodes_to(mc2test::plain_block(mc2test::one_region(1, no_pool, 10), short_region), short_region),
            "");
}

}  // namespace
