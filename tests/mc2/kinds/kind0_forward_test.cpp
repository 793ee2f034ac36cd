// Raw, record and image regions: the forward's streams in the worked
// examples, the frame stages' and predictors' vectors, the body writer
// against the reader, and round trips of binary records and images through
// the inverse and through whole blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "kind_round_trip.hpp"
#include "mc2/encoder/mc2_image_predict.hpp"
#include "mc2/mc2_stages.hpp"

namespace {

using namespace mc2test;
using mc2::CheckedVector;

// Covers raw, record and image regions, which share one `FrameProgram` type and are told apart by
// its `kind`: the default for raw, 1 for records, 2 for images. Small builders make the programs,
// and the tests send bytes through the forward of that kind, compare the streams or hand them to
// the inverse in the same order. A record slot reads a column of values and passes it through its
// stages in turn, each of which may add side streams; bytes outside the slots travel as columns of
// their own. Stages and predictors are also called directly, without a region around them.
mc2::FrameSlot slot(int64_t offset, int32_t width, int32_t type = 0, int32_t big_endian = 0,
                    std::initializer_list<mc2::SlotStage> stages = {}) {
  mc2::FrameSlot s;
  s.offset = offset;
  s.width = width;
  s.type = type;
  s.big_endian = big_endian;
  s.stages = CheckedVector<mc2::SlotStage>(stages);
  return s;
}

std::shared_ptr<mc2::FrameProgram> record(int64_t width, std::initializer_list<mc2::FrameSlot> slots) {
  auto p = std::make_shared<mc2::FrameProgram>();
  p->kind = 1;
  p->width = width;
  p->slots = CheckedVector<mc2::FrameSlot>(slots);
  return p;
}

std::shared_ptr<mc2::FrameProgram> image(int64_t width, uint32_t sample_bytes, uint32_t type, uint32_t order,
                                         uint32_t predictor) {
  auto p = std::make_shared<mc2::FrameProgram>();
  p->kind = 2;
  p->width = width;
  p->sample_bytes = sample_bytes;
  p->sample_type = type;
  p->byte_order = order;
  p->predictor = predictor;
  return p;
}

// Stage values are integers, so expected floats are given by their bit pattern: 1.0f is
// 0x3F800000. Going through `uint32_t` keeps a float with its sign bit set positive in a 64-bit
// `long`, whereas `f64` turns a double's sign bit into a negative number.
long f32(float f) { return std::bit_cast<uint32_t>(f); }
long f64(double d) { return std::bit_cast<int64_t>(d); }

// Values wrap after 255, so byte 256 is 0 again.
Bytes iota_bytes(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(Mc2Kind0Forward, WorkedExamples) {
  const mc2::SlotStage bits4{.kind = mc2::kSlotBits, .width = 4};
  const mc2::SlotStage delta{.kind = mc2::kSlotDelta};
  const mc2::SlotStage grid4{.kind = mc2::kSlotGrid, .width = 4, .step = 0.5};
  const mc2::SlotStage intgrid{.kind = mc2::kSlotIntgrid, .istep = 2, .ioffset = 1};
  auto raw = std::make_shared<mc2::FrameProgram>();
  struct Case {
    const char* what;
    std::shared_ptr<mc2::FrameProgram> program;
    Bytes data;
    Streams streams;
  };
  const float one = 1.0f;
  Bytes one_le(4);
  std::memcpy(one_le.data(), &one, 4);
  // For records the expected order is slot streams, then one stream per byte column outside the
  // slots, then the bytes after the last whole record. With a slot at bytes 1 and 2 of a 4-byte
  // record, columns 0 and 3 follow the slot and byte 8 comes last. A slot's main values precede
  // its side streams, and the side stream of the last stage comes first: in the grid then intgrid
  // case the remainder 1 stands before the grid's 0.
  const Case cases[] = {
      {"empty raw", raw, {}, StreamsOf({{}})},
      {"raw", raw, {7, 255}, StreamsOf({{7, 255}})},
      {"no slots, width 3, 10 bytes", record(3, {}), iota_bytes(10), StreamsOf({{0, 3, 6}, {1, 4, 7}, {2, 5, 8}, {9}})},
      {"big-endian", record(2, {slot(0, 2, 0, 1)}), {0x12, 0x34}, StreamsOf({{0x1234}, {}})},
      {"signed", record(2, {slot(0, 2, 1)}), {0xFE, 0xFF}, StreamsOf({{-2}, {}})},
      {"signed big-endian", record(2, {slot(0, 2, 1, 1)}), {0xFF, 0xFE}, StreamsOf({{-2}, {}})},
      {"unsigned 8 bytes", record(8, {slot(0, 8)}), {0, 0, 0, 0, 0, 0, 0, 0x80}, StreamsOf({{INT64_MIN}, {}})},
      {"shorter than a record", record(4, {slot(0, 2)}), {1, 2, 3}, StreamsOf({{}, {}, {}, {1, 2, 3}})},
      {"gap bytes around a slot", record(4, {slot(1, 2)}), iota_bytes(9), StreamsOf({{0x0201, 0x0605}, {0, 4}, {3, 7}, {8}})},
      {"float, bits then delta", record(4, {slot(0, 4, 2, 0, {bits4, delta})}), one_le, StreamsOf({{f32(1.0f)}, {}})},
      {"float, grid then intgrid", record(4, {slot(0, 4, 2, 0, {grid4, intgrid})}), one_le,
       StreamsOf({{0}, {1}, {0}, {}})},  // q 2 (ulp 0), then (2 - 1) / 2 = 0 rem 1
      {"image, 7 bytes of 2-byte samples", image(3, 2, 0, 0, 0), {1, 0, 3, 0, 2, 0, 9}, StreamsOf({{1, 2, -1}, {9}})},
      {"image, big-endian signed", image(2, 2, 1, 1, 0), {0xFF, 0xFF, 0, 1}, StreamsOf({{-1, 2}, {}})},
      {"image, 4-byte samples up", image(1, 4, 0, 0, 1), {5, 0, 0, 0, 7, 0, 0, 0, 1}, StreamsOf({{5, 2}, {1}})},
  };
  for (const Case& c : cases) {
    // Raw programs leave `kind` unset, so its default value picks their writer here.
    EXPECT_EQ(forward_streams(c.program->kind, *c.program, c.data), c.streams) << c.what;
    EXPECT_EQ(stream_round_trip(c.program->kind, *c.program, c.data), "") << c.what;
  }
  // A pool needs a value to pool: a region shorter than one record fails.
  const auto pooled = record(4, {slot(0, 4, 0, 0, {{.kind = mc2::kSlotPool}})});
  EXPECT_EQ(ErrorOf([&] { forward_streams(1, *pooled, {1, 2}); }), "index out of range");
}

TEST(Mc2Kind0Forward, FrameStageVectors) {
  struct Case {
    mc2::SlotStage stage;
    CheckedVector<long> in, out, side;
  };
  // The pool's side stream holds the distinct values in ascending order, the first as it is and
  // the rest as differences: -3, 5, 7 become -3, 8, 2, and the column turns into indexes. Intgrid
  // rounds down, not toward zero: (-8 - 3) / 10 gives -2 with remainder 9, since -2 * 10 + 3 + 9 =
  // -8. Grid turns 1.23 into 123 with a correction of 0, and delta leaves a first value alone.
  const Case cases[] = {
      {{.kind = mc2::kSlotPool}, {5, -3, 5, 7}, {1, 0, 1, 2}, {-3, 8, 2}},
      {{.kind = mc2::kSlotIntgrid, .istep = 10, .ioffset = 3}, {-8}, {-2}, {9}},
      {{.kind = mc2::kSlotIntgrid, .istep = -1, .ioffset = 0}, {-8, 5}, {8, -5}, {0, 0}},
      {{.kind = mc2::kSlotGrid, .width = 8, .step = 0.01, .divisor = 100}, {f64(1.23)}, {123}, {0}},
      {{.kind = mc2::kSlotDelta}, {9}, {9}, {}},
  };
  for (const Case& c : cases) {
    CheckedVector<long> v = c.in;
    Streams side;
    // Works in place: `v` becomes the stage's output and the side stream, if the stage has one, is
    // added to `side`.
    mc2::ApplyStages(c.stage, v, side);
    EXPECT_EQ(v, c.out) << c.stage.kind;
    EXPECT_EQ(side.empty() ? CheckedVector<long>{} : side[0], c.side) << c.stage.kind;
    // Undoes the stage in place from `v` and its side stream. Delta has none, so a null pointer is
    // passed for it.
    mc2::ReconstructFloats(c.stage, v, side.empty() ? nullptr : &side[0]);
    EXPECT_EQ(v, c.in) << c.stage.kind;
  }
  // A binary32 NaN with any payload survives a grid bit for bit.
  const auto nan_slot = record(4, {slot(0, 4, 2, 0, {{.kind = mc2::kSlotGrid, .width = 4, .step = 0.1}})});
  // The two little-endian records are 0xFFC52301 and 0x7FC00000, both NaNs. The check compares
  // bytes because a NaN never equals itself as a float.
  EXPECT_EQ(stream_round_trip(1, *nan_slot, {0x01, 0x23, 0xC5, 0xFF, 0x00, 0x00, 0xC0, 0x7F}), "");
}

TEST(Mc2Kind0Forward, PredictorVectors) {
  struct Case {
    uint32_t predictor;
    size_t width;
    CheckedVector<long> samples, residuals;
  };
  // Neighbours before sample 0 count as 0, and the left neighbour of a row's first sample is the
  // last one of the row above. For the 13 in the second row, left is 11, above 10 and above-left
  // 0: predictor 3 expects 11 + 10 - 0 = 21 and leaves -8, predictor 4 picks 11 and leaves 2,
  // predictor 2 takes the average 10 and leaves 3. Differences wrap in 64 bits, so INT64_MAX -
  // INT64_MIN is -1.
  const Case cases[] = {
      {3, 3, {10, 12, 11, 13, 15, 14}, {10, 2, -1, -8, 0, 0}},
      {4, 3, {10, 12, 11, 13, 15, 14}, {10, 2, -1, 2, 2, 0}},
      {2, 3, {10, 12, 11, 13, 15, 14}, {10, 7, 5, 3, 3, 1}},
      {2, 2, {7, 9}, {7, 6}},
      {1, 2, {7, 9, 4}, {7, 9, -3}},
      {0, 5, {INT64_MIN, INT64_MAX}, {INT64_MIN, -1}},
      {9, 3, {10, 12, 11, 13, 15, 14}, {10, 2, -1, 2, 2, 0}},  // above 4: median edge
  };
  for (const Case& c : cases) {
    CheckedVector<long> r(c.samples.size());
    mc2::PredictImageRows(c.predictor, c.samples.data(), r.data(), r.size(), c.width);
    EXPECT_EQ(r, c.residuals) << c.predictor;
  }
}

// A fixed-width binary record file: a big-endian id, a little-endian signed
// short, a float, a double, a flag byte and padding; the slots cover
// them with the stages a planner would choose.
Bytes binary_records(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  for (size_t i = 0; i < n; ++i) {
    uint8_t rec[24] = {};
    // Ids climb by 3 from 1000, so the delta stage of their slot sees a constant step after the
    // first record.
    const uint32_t id = 1000 + static_cast<uint32_t>(i) * 3;
    for (int b = 0; b < 4; ++b) rec[b] = static_cast<uint8_t>(id >> (24 - 8 * b));
    const int16_t t = static_cast<int16_t>(static_cast<int>(rng() % 2000) - 1000);
    // `memcpy` is needed because the fields lie at offsets such as 6 and 10 that do not suit their
    // types' alignment.
    std::memcpy(rec + 4, &t, 2);
    const float price = static_cast<float>(rng() % 100000) / 100.0f;
    std::memcpy(rec + 6, &price, 4);
    // Records 0, 17, 34 and so on hold a NaN, so even a file of one record tests it.
    const double load = i % 17 == 0 ? std::nan("") : std::sin(static_cast<double>(i)) * 1e3;
    std::memcpy(rec + 10, &load, 8);
    rec[18] = static_cast<uint8_t>(rng() % 3);
    rec[19] = 0xAA;
    out.insert(out.end(), rec, rec + 24);
  }
  return out;
}

std::shared_ptr<mc2::FrameProgram> binary_record_program() {
  // Slots may overlap: the last one rereads bytes 16 to 19, which include the top two bytes of the
  // double, the flag and the 0xAA byte. Bytes 20 to 23 belong to no slot and travel as byte
  // columns.
  return record(
      24, {
              slot(0, 4, 0, 1, {{.kind = mc2::kSlotDelta}}),
              slot(4, 2, 1, 0, {{.kind = mc2::kSlotIntgrid, .istep = 10, .ioffset = 0}}),
              slot(6, 4, 2, 0, {{.kind = mc2::kSlotGrid, .width = 4, .step = 0.01}, {.kind = mc2::kSlotDelta}}),
              slot(10, 8, 2, 0, {{.kind = mc2::kSlotBits, .width = 8}}), slot(18, 1, 0, 0, {{.kind = mc2::kSlotPool}}),
              slot(16, 4, 0, 1),  // overlaps the double's top and the flag
          });
}

TEST(Mc2Kind0Forward, BinaryRecordsRoundTrip) {
  const auto p = binary_record_program();
  for (size_t n : {1, 2, 7, 500}) {
    Bytes data = binary_records(n, static_cast<uint32_t>(n));
    for (size_t tail : {0, 5}) {
      // The first pass leaves the records as they are; the second adds five 0x3C bytes, too few
      // for another 24-byte record, so they go out as leftover.
      data.resize(n * 24 + tail, 0x3C);
      EXPECT_EQ(stream_round_trip(1, *p, data), "") << n << " " << tail;
    }
  }
  // The body written and read again is the same program, and the region
  // decodes from a whole block.
  const Bytes body = written_body(1, *p);
  const auto back = std::static_pointer_cast<mc2::FrameProgram>(parsed(1, body, 0));
  EXPECT_EQ(back->width, p->width);
  EXPECT_EQ(back->slots, p->slots);
  // Equal bytes on the second write also cover the fields not compared above.
  EXPECT_EQ(written_body(1, *back), body);
  const Bytes data = binary_records(300, 9);
  EXPECT_EQ(block_round_trip(1, body, *back, data), "");
}

TEST(Mc2Kind0Forward, ImagesRoundTrip) {
  std::mt19937 rng(5);
  for (uint32_t sample_bytes : {1u, 2u, 4u}) {
    for (uint32_t predictor = 0; predictor <= 4; ++predictor) {
      for (uint32_t type : {0u, 1u}) {
        const size_t w = 37;
        Bytes data;
        // The three extra bytes mean something else for each sample size: three more samples at 1
        // byte, one sample and an odd byte at 2, and three odd bytes at 4.
        for (size_t i = 0; i < w * 20 * sample_bytes + 3; ++i) {
          // A smooth ramp with noise, so residuals are small but not zero.
          data.push_back(static_cast<uint8_t>((i / sample_bytes) * 3 + rng() % 5));
        }
        // The byte order alternates with the predictor, so both orders are met without another
        // loop.
        const auto p = image(w, sample_bytes, type, predictor % 2, predictor);
        EXPECT_EQ(stream_round_trip(2, *p, data), "") << sample_bytes << " " << predictor << " " << type;
        const Bytes body = written_body(2, *p);
        EXPECT_EQ(block_round_trip(2, body, *parsed(2, body, data.size()), data), "") << sample_bytes << predictor;
      }
    }
  }
}

// Random bytes under every frame: the forward never refuses these programs,
// so the inverse must give the bytes back.
TEST(Mc2Kind0Forward, RandomBytesRoundTrip) {
  std::mt19937 rng(77);
  // The shapes are chosen for their edges: a record far wider than its slot, a negative `istep`
  // after a delta, an image row longer than the largest input, and a one-sample row where the
  // sample above is also the one to the left.
  const std::shared_ptr<mc2::FrameProgram> programs[] = {
      std::make_shared<mc2::FrameProgram>(),
      binary_record_program(),
      record(1000, {slot(3, 8, 2, 1, {{.kind = mc2::kSlotGrid, .width = 8, .step = 1e-3, .centre = 5}})}),
      record(5,
             {slot(0, 1, 1, 0, {{.kind = mc2::kSlotDelta}, {.kind = mc2::kSlotIntgrid, .istep = -7, .ioffset = 2}})}),
      image(100000, 2, 1, 1, 3),
      image(1, 1, 0, 0, 4),
  };
  // At 4099 bytes the 24-byte records give 170 records and 19 leftover bytes, and the 1000-byte
  // ones 4 records and 99 bytes.
  for (size_t n : {0, 1, 23, 4099}) {
    Bytes data(n);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    for (const auto& p : programs) {
      const std::string error = ErrorOf([&] { forward_streams(p->kind, *p, data); });
      // The pool slot of the 24-byte records needs at least one record, so inputs of 0, 1 and 23
      // bytes end here for that program.
      if (!error.empty()) continue;  // a refusal is fine; a wrong decode is not
      EXPECT_EQ(stream_round_trip(p->kind, *p, data), "") << n << " kind " << p->kind;
    }
  }
}

}  // namespace
