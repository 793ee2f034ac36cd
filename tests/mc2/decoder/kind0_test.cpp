// Raw, record, image and image2 regions: their program bodies (every
// message) and complete blocks decoding to the expected bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/decoder/mc2_rans.hpp"
#include "mc2/mc2_objects.hpp"
#include "support/mc2_block_fixtures.hpp"
#include "support/mc2_image_forward.hpp"

namespace {

using namespace mc2test;

std::string parse_error(uint32_t kind, const Bytes& body, uint64_t length = 100) {
  mc2::ProgReader r(body.data(), body.data() + body.size());
  return ErrorOf([&] { mc2::KindById(kind).Parse(r, length); });
}

TEST(Mc2Kind0Program, Messages) {
  struct Case {
    uint32_t kind;
    Bytes body;
    const char* error;
  };
  const double step = 0.5;
  ProgWriter grid;
  grid.U64(std::bit_cast<uint64_t>(step)).U64(0).U64(0);
  auto rec = [](Bytes slots) {  // a record frame of width 16
    slots.insert(slots.begin(), {1, 16});
    return slots;
  };
  const Case cases[] = {
      {0, {0}, ""},
      {1, {0}, "frame tag mismatch"},
      {0, {3}, "unknown frame"},
      {0, {}, "truncated"},
      {1, {1, 0}, "zero record width"},
      {1, rec({1, 8, 8, 0, 0, 0}), ""},             // width 8 at 16 - 8
      {1, rec({1, 9, 8, 0, 0, 0}), "bad slot"},     // at 16 - 7
      {1, rec({1, 0, 3, 0, 0, 0}), "bad slot"},     // width 3
      {1, rec({1, 0, 4, 2, 0, 0}), "float slot without Bits/Grid"},
      {1, rec({1, 0, 4, 2, 0, 2, 1}), "delta on float"},
      {1, rec({1, 0, 4, 2, 0, 1, 2}), "pool on float"},
      {1, rec({1, 0, 4, 2, 0, 1, 4, 6, 14}), "bad intgrid"},
      {1, rec({1, 0, 4, 0, 0, 1, 4, 0, 14}), "bad intgrid"},   // step 0
      {1, rec({1, 0, 4, 0, 0, 1, 0, 4}), "bits stage on a non-float slot"},
      {1, rec({1, 0, 4, 2, 0, 1, 0, 8}), "bits stage on a non-float slot"},  // width differs
      {1, rec({1, 0, 4, 2, 0, 2, 0, 4, 0, 4}), "bits stage on a non-float slot"},  // not first
      {1, rec({1, 0, 8, 2, 0, 2, 3, 8, 0, 0, 0, 0, 0, 0, 0, 0}), "truncated"},
      {1, rec({1, 0, 4, 0, 0, 1, 5}), "unknown stage"},
      {2, {2, 0, 2, 0, 0, 0}, "bad image frame"},
      {2, {2, 4, 3, 0, 0, 0}, "bad image frame"},
      {2, {2, 4, 2, 0, 0, 5}, "bad image frame"},
      {2, {2, 4, 4, 0, 1, 4}, ""},
      {3, {3, 1, 0, 0, 0, 0, 1}, ""},
      {3, {2, 1, 0, 0, 0, 0, 1}, "bad image2 frame"},
      {3, {3, 4, 0, 0, 0, 0, 1}, "bad image2 frame"},
      {3, {3, 1, 0, 0, 5, 0, 1}, "bad image2 frame"},
      {3, {3, 1, 0, 0, 0, 4, 1}, "bad image2 frame"},
      {3, {3, 1, 0, 0, 0, 0, 0}, "bad image2 bucket count"},
      {3, {3, 1, 0, 0, 0, 0, 0x81, 0x02}, "bad image2 bucket count"},
      {3, {3, 1, 0, 0, 0, 0, 4, 0, 5, 5}, "bad image2 edge"},
      {3, {3, 1, 0, 0, 0, 0, 2, 0x80, 0x80, 0x40}, ""},            // 2^20
      {3, {3, 1, 0, 0, 0, 0, 2, 0x81, 0x80, 0x40}, "bad image2 edge"},
      {3, {3, 1, 0, 0, 0, 2, 1}, "image2 run mode needs a zero-activity bucket"},
      {3, {3, 1, 0, 0, 0, 2, 2, 1}, "image2 run mode needs a zero-activity bucket"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.kind, c.body), c.error) << int(c.kind);
  // A grid then a delta on a float slot; intgrid -3, 7; four biases.
  Bytes ok = rec({1, 0, 4, 2, 0, 2, 3, 4});
  ok.insert(ok.end(), grid.Written().begin(), grid.Written().end());
  ok.push_back(1);
  EXPECT_EQ(parse_error(1, ok), "");
  const Bytes ig = rec({1, 0, 4, 0, 0, 1, 4, 5, 14});
  mc2::ProgReader r(ig.data(), ig.data() + ig.size());
  const auto p = std::static_pointer_cast<mc2::FrameProgram>(mc2::KindById(1).Parse(r, 100));
  EXPECT_EQ(p->slots[0].stages[0].istep, -3);
  EXPECT_EQ(p->slots[0].stages[0].ioffset, 7);
  const Bytes biased = {3, 1, 0, 0, 0, 1, 4, 1, 2, 3, 1, 2, 3, 4};
  mc2::ProgReader b(biased.data(), biased.data() + biased.size());
  const auto i2 = std::static_pointer_cast<mc2::Image2Program>(mc2::KindById(3).Parse(b, 100));
  EXPECT_EQ(i2->biases, (mc2::CheckedVector<long>{-1, 1, -2, 2}));
  EXPECT_EQ(b.Left(), 0u);
}

Bytes f0_body(const mc2::FrameProgram& p) { return ProgWriter().Kind0(p).Written(); }

TEST(Mc2Kind0Inverse, RawRegions) {
  StreamSetWriter w;
  w.empty();
  EXPECT_EQ(DecodeError(SingleRegionBlock(0, {0}, 0, w), {}), "");
  StreamSetWriter one;
  one.Stream({1, 2});
  EXPECT_EQ(CheckDecode(SingleRegionBlock(0, {0}, 3, one), 3).message, "raw length");
}

TEST(Mc2Kind0Inverse, RecordFrames) {
  mc2::FrameProgram p;
  p.kind = 1;
  p.width = 10;
  mc2::FrameSlot a;  // bytes 0-1, big-endian
  a.offset = 0;
  a.width = 2;
  a.big_endian = 1;
  mc2::FrameSlot f;  // bytes 2-5, a binary32 rebuilt from its bits
  f.offset = 2;
  f.width = 4;
  f.type = 2;
  mc2::SlotStage bits;
  bits.kind = mc2::kSlotBits;
  bits.width = 4;
  f.stages = {bits};
  mc2::FrameSlot g;  // byte 6: delta over intgrid 3, 10
  g.offset = 6;
  g.width = 1;
  mc2::SlotStage delta;
  delta.kind = mc2::kSlotDelta;
  mc2::SlotStage intgrid;
  intgrid.kind = mc2::kSlotIntgrid;
  intgrid.istep = 3;
  intgrid.ioffset = 10;
  g.stages = {delta, intgrid};
  p.slots = {a, f, g};
  StreamSetWriter w;
  w.Stream({0x1234, 0x1FF34, -1});                    // a (0x1FF34 cut to FF 34)
  w.Stream({0x3F800000, -0x80000000LL, 0x40490FDB});  // f: the low 32 bits
  w.Stream({0, 1, 2});                                // g's intgrid remainders
  w.Stream({1, 0, -1});                               // g's values
  w.Stream({7, 8, 9});                                // gap byte 7
  w.Stream({0xA, 0xB, 0xC});                          // gap byte 8
  w.Stream({0xD, 0xE, 0xF});                          // gap byte 9
  w.Stream({0x55});                                   // tail
  // g: intgrid gives 13, 11, 9; the running sum 13, 24, 33.
  const Bytes expected = {0x12, 0x34, 0x00, 0x00, 0x80, 0x3F, 13, 7, 0xA, 0xD,
                          0xFF, 0x34, 0x00, 0x00, 0x00, 0x80, 24, 8, 0xB, 0xE,
                          0xFF, 0xFF, 0xDB, 0x0F, 0x49, 0x40, 33, 9, 0xC, 0xF, 0x55};
  EXPECT_EQ(DecodeError(SingleRegionBlock(1, f0_body(p), expected.size(), w), expected), "");

  // Shorter than one record: empty slot and gap streams, the tail holds all.
  StreamSetWriter s;
  for (int i = 0; i < 3 + 1 + 3; ++i) s.empty();
  s.Stream({1, 2, 3});
  EXPECT_EQ(DecodeError(SingleRegionBlock(1, f0_body(p), 3, s), {1, 2, 3}), "");

  // No slots: one stream per byte of the record.  Overlapping slots: the
  // later one's bytes stand.
  mc2::FrameProgram bare;
  bare.kind = 1;
  bare.width = 2;
  StreamSetWriter b;
  b.Stream({1, 3});
  b.Stream({2, 4});
  b.empty();
  EXPECT_EQ(DecodeError(SingleRegionBlock(1, f0_body(bare), 4, b), {1, 2, 3, 4}), "");
  mc2::FrameProgram overlap;
  overlap.kind = 1;
  overlap.width = 2;
  mc2::FrameSlot wide;
  wide.offset = 0;
  wide.width = 2;
  mc2::FrameSlot narrow;
  narrow.offset = 1;
  narrow.width = 1;
  overlap.slots = {wide, narrow};
  StreamSetWriter o;
  o.Stream({0x1111});
  o.Stream({0x22});
  o.empty();
  EXPECT_EQ(DecodeError(SingleRegionBlock(1, f0_body(overlap), 2, o), {0x11, 0x22}), "");

  // Length messages.
  StreamSetWriter short_slot;
  short_slot.Stream({1});
  EXPECT_EQ(CheckDecode(SingleRegionBlock(1, f0_body(bare), 4, short_slot), 4).message, "column length");
  StreamSetWriter bad_tail;
  bad_tail.Stream({1, 3});
  bad_tail.Stream({2, 4});
  bad_tail.Stream({9});
  EXPECT_EQ(CheckDecode(SingleRegionBlock(1, f0_body(bare), 4, bad_tail), 4).message, "tail length");
  StreamSetWriter bad_slot;
  bad_slot.Stream({1});
  EXPECT_EQ(CheckDecode(SingleRegionBlock(1, f0_body(overlap), 4, bad_slot), 4).message, "slot length");
}

TEST(Mc2Kind0Inverse, RecordWidthFarBeyondTheRegionCostsStreamsNotMemory) {
  // One gap stream per record byte: a width of 2^60 ends with damaged
  // streams once the bit section runs out, without sizing anything by it.
  mc2::FrameProgram p;
  p.kind = 1;
  p.width = int64_t{1} << 60;
  StreamSetWriter w;
  for (int i = 0; i < 10; ++i) w.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(1, f0_body(p), 0, w), 0).message, "damaged streams");
}

TEST(Mc2Kind0Inverse, ImagesUnderEveryPredictor) {
  std::mt19937_64 rng(5);
  for (uint32_t predictor = 0; predictor <= 4; ++predictor) {
    for (uint32_t sample_bytes : {1u, 2u, 4u}) {
      for (uint32_t order : {0u, 1u}) {
        for (size_t width : {1u, 3u, 7u, 1000u}) {
          const size_t samples = 40, tail = sample_bytes - 1;
          const uint64_t mask = sample_bytes == 4 ? 0xFFFFFFFFull : (uint64_t{1} << (8 * sample_bytes)) - 1;
          std::vector<int64_t> s(samples);
          for (int64_t& v : s) v = static_cast<int64_t>(rng() & mask & 0x3FFF);
          const Values residuals = ImageResiduals(predictor, s, width);
          Bytes expected;
          for (int64_t v : s) {
            for (uint32_t b = 0; b < sample_bytes; ++b) {
              const uint32_t k = order ? sample_bytes - 1 - b : b;
              expected.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * k)));
            }
          }
          Values tail_bytes;
          for (size_t k = 0; k < tail; ++k) {
            tail_bytes.push_back(static_cast<int64_t>(k + 1));
            expected.push_back(static_cast<uint8_t>(k + 1));
          }
          mc2::FrameProgram p;
          p.kind = 2;
          p.width = static_cast<int64_t>(width);
          p.sample_bytes = sample_bytes;
          p.byte_order = order;
          p.predictor = predictor;
          StreamSetWriter w;
          w.Stream(residuals);
          w.Stream(tail_bytes);
          ASSERT_EQ(DecodeError(SingleRegionBlock(2, f0_body(p), expected.size(), w), expected), "")
              << predictor << " " << sample_bytes << " " << order << " " << width;
        }
      }
    }
  }
  // Predictor 2's first row: r0, r1 give r0 and r1 + (r0 >> 1).
  mc2::FrameProgram p;
  p.kind = 2;
  p.width = 4;
  p.sample_bytes = 1;
  p.predictor = 2;
  StreamSetWriter w;
  w.Stream({10, 3});
  w.empty();
  EXPECT_EQ(DecodeError(SingleRegionBlock(2, f0_body(p), 2, w), {10, 8}), "");
  StreamSetWriter lengths;
  lengths.Stream({1});
  EXPECT_EQ(CheckDecode(SingleRegionBlock(2, f0_body(p), 2, lengths), 2).message, "image length");
}

// An image2 region: its program, samples and bytes.
struct Image2 {
  mc2::Image2Program program;
  std::vector<int32_t> samples;

  Bytes bytes() const {
    Bytes out;
    for (int32_t v : samples) {
      const uint8_t lo = static_cast<uint8_t>(v), hi = static_cast<uint8_t>(v >> 8);
      if (program.sample_bytes == 1) {
        out.push_back(lo);
      } else if (program.byte_order) {
        out.insert(out.end(), {hi, lo});
      } else {
        out.insert(out.end(), {lo, hi});
      }
    }
    return out;
  }
};

TEST(Mc2Image2Inverse, EveryPredictorBucketsRunModeAndBiases) {
  std::mt19937_64 rng(9);
  for (uint32_t predictor = 0; predictor <= 4; ++predictor) {
    for (uint32_t flags : {0u, 1u, 2u}) {
      for (size_t width : {3u, 5u, 64u, 5000u}) {
        Image2 img;
        img.program.width = width;
        img.program.sample_bytes = 1 + (predictor & 1);
        img.program.byte_order = predictor >= 2;
        img.program.predictor = predictor;
        img.program.flags = flags;
        img.program.edges = {0, 3, 20, 200};
        if (flags & 1) img.program.biases = {1, -2, 3, 0, 7};
        for (size_t i = 0; i < 700; ++i) {
          const bool flat = (i / 50) % 2 == 0;
          img.samples.push_back(flat ? 40 : static_cast<int32_t>(rng() % 200));
        }
        StreamSetWriter w;
        for (const Values& s : Image2Streams(img.program, img.samples)) w.Stream(s);
        const Bytes expected = img.bytes();
        w.Stream({});
        ASSERT_EQ(
            DecodeError(SingleRegionBlock(3, ProgWriter().Image2(img.program).Written(), expected.size(), w), expected),
            "")
            << predictor << " " << flags << " " << width;
      }
    }
  }
}

// Regions long enough for the sample window to slide many times (rows far
// narrower than its span, and rows whose two-row history is longer than a
// span), with few edges (buckets by comparison) and many (by table), each
// decoded with the fast paths on and off.
TEST(Mc2Image2Inverse, LongRegionsOnBothPaths) {
  std::mt19937_64 rng(12);
  std::vector<unsigned long> many;
  for (unsigned long e = 0; e < 40; ++e) many.push_back(e * e);
  for (size_t width : {3u, 300u, 10000u, 40000u}) {
    for (const auto& edges : {std::vector<unsigned long>{0, 5, 30, 90, 400}, many}) {
      for (uint32_t flags : {0u, 2u}) {
        Image2 img;
        img.program.width = width;
        img.program.sample_bytes = 2;
        img.program.predictor = 4;
        img.program.flags = flags;
        img.program.edges.assign(edges.begin(), edges.end());
        for (size_t i = 0; i < 40000; ++i) {
          const bool flat = (i / 3000) % 2 == 0;
          img.samples.push_back(flat ? 900 : static_cast<int32_t>(rng() % 60000));
        }
        StreamSetWriter w;
        for (const Values& s : Image2Streams(img.program, img.samples)) w.Stream(s);
        w.Stream({});
        const Bytes expected = img.bytes();
        const Bytes block = SingleRegionBlock(3, ProgWriter().Image2(img.program).Written(), expected.size(), w);
        for (bool fast : {true, false}) {
          mc2::SetDecodeFastPaths(fast);
          EXPECT_EQ(DecodeError(block, expected), "") << width << " " << edges.size() << " " << flags << " " << fast;
        }
        mc2::SetDecodeFastPaths(true);
      }
    }
  }
}

// A bucket stream one value short (its value moved to the last bucket's,
// which no sample reads) fails where its samples run out, on both paths:
// from the first stretches of the region to its very end.
TEST(Mc2Image2Inverse, AShortBucketStreamFailsOnBothPaths) {
  std::mt19937_64 rng(4);
  Image2 img;
  img.program.width = 300;
  img.program.sample_bytes = 1;
  img.program.predictor = 4;
  img.program.edges = {0, 5, 30, 90};
  for (size_t i = 0; i < 20000; ++i) img.samples.push_back((i / 2000) % 2 ? static_cast<int32_t>(rng() % 200) : 7);
  const std::vector<Values> streams = Image2Streams(img.program, img.samples);
  for (size_t bucket = 0; bucket + 1 < streams.size(); ++bucket) {
    for (size_t kept : {size_t{0}, streams[bucket].size() / 2, streams[bucket].size() - 1}) {
      if (kept >= streams[bucket].size()) continue;
      std::vector<Values> cut = streams;
      const size_t moved = cut[bucket].size() - kept;
      cut[bucket].resize(kept);
      cut.back().insert(cut.back().end(), moved, 0);
      StreamSetWriter w;
      for (const Values& v : cut) w.Stream(v);
      w.Stream({});
      const Bytes block = SingleRegionBlock(3, ProgWriter().Image2(img.program).Written(), img.samples.size(), w);
      for (bool fast : {true, false}) {
        mc2::SetDecodeFastPaths(fast);
        EXPECT_EQ(CheckDecode(block, img.samples.size()).message, "image2: bucket past its stream")
            << bucket << " " << kept << " " << fast;
      }
      mc2::SetDecodeFastPaths(true);
    }
  }
}

TEST(Mc2Image2Inverse, WorkedExamples) {
  mc2::Image2Program p;
  p.width = 3;
  p.sample_bytes = 1;
  p.flags = 2;
  p.edges = {0};
  // Run mode, bucket 0 = [3, 7, 0]: three zero residuals, then 7; a fifth
  // zero-activity sample finds no pair left.
  for (size_t samples : {4u, 5u}) {
    StreamSetWriter w;
    w.Stream({3, 7, 0});
    w.empty();
    w.empty();
    const Bytes block = SingleRegionBlock(3, ProgWriter().Image2(p).Written(), samples, w);
    if (samples == 4) {
      EXPECT_EQ(DecodeError(block, {0, 0, 0, 7}), "");
    } else {
      EXPECT_EQ(CheckDecode(block, samples).message, "image2: bucket past its stream");
    }
  }
  // A bias of -2 turns the stream value 5 into the residual 3; two buckets
  // with edge 0 never read the second.
  mc2::Image2Program b;
  b.width = 3;
  b.sample_bytes = 1;
  b.flags = 1;
  b.edges = {0};
  b.biases = {-2, 100};
  StreamSetWriter w;
  w.Stream({5});
  w.empty();
  w.empty();
  EXPECT_EQ(DecodeError(SingleRegionBlock(3, ProgWriter().Image2(b).Written(), 1, w), {3}), "");
  // Lengths that do not add up; a 16-bit image with a one-byte tail; a
  // region shorter than one sample.
  mc2::Image2Program two;
  two.width = 4;
  two.sample_bytes = 2;
  two.byte_order = 1;
  StreamSetWriter t;
  t.Stream({0x102, 0});
  t.Stream({9});
  EXPECT_EQ(DecodeError(SingleRegionBlock(3, ProgWriter().Image2(two).Written(), 5, t), {1, 2, 1, 2, 9}), "");
  StreamSetWriter s;
  s.empty();
  s.Stream({9});
  EXPECT_EQ(DecodeError(SingleRegionBlock(3, ProgWriter().Image2(two).Written(), 1, s), {9}), "");
  StreamSetWriter bad;
  bad.Stream({1, 2, 3});
  bad.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(3, ProgWriter().Image2(two).Written(), 4, bad), 4).message, "image2 length");
  // Rows far wider than the region read zeros above.
  mc2::Image2Program wide = two;
  wide.width = uint64_t{1} << 50;
  StreamSetWriter z;
  z.Stream({0x102, 0});
  z.empty();
  EXPECT_EQ(DecodeError(SingleRegionBlock(3, ProgWriter().Image2(wide).Written(), 4, z), {1, 2, 1, 2}), "");
}

}  // namespace
