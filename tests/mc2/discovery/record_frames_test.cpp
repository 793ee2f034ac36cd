// Record frames: the stage lists offered for one slot (floats, grids,
// pools, intgrids) as a table, the refusal of too few records, the layout
// found in arrays of structs made here, and such arrays through the MC2
// block encoder and back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <random>
#include <vector>

#include "block_round_trip.hpp"
#include "mc2/discovery/mc2_record_slot_stages.hpp"
#include "mc2/mc2_discovery.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;
using Bytes = std::vector<uint8_t>;

// Writes the low `width` bytes of v over bytes that must already exist, as the buffer is never
// grown. Low byte first unless big_endian: 0x0102 at width 2 gives 02 01, or 01 02 when
// big-endian. Width may be at most 8, or the shift would exceed the 64 bits of v.
void put(Bytes& b, size_t at, uint64_t v, int width, bool big_endian = false) {
  for (int k = 0; k < width; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * (big_endian ? width - 1 - k : k)));
}

// Copies the bit pattern instead of converting the value, so 1.0f gives 0x3F800000 and not 1.
uint32_t f32_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Records of 12 bytes: a 32-bit counter, a price on a 0.01 grid as a
// binary32, a 16-bit code of few values and two bytes of padding.
Bytes price_records(size_t count, size_t prefix = 0) {
  // The fixed seed gives the same records on every call, whatever the count or prefix, so a
  // shorter array holds the leading records of a longer one.
  std::mt19937 rng(7);
  // The zero fill also supplies the two padding bytes of each record, which the loop below never
  // writes.
  Bytes b(prefix + count * 12, 0);
  for (size_t i = 0; i < prefix; ++i) b[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t r = 0; r < count; ++r) {
    const size_t at = prefix + r * 12;
    put(b, at, 100000 + 3 * r, 4);
    // Draws 1000 to 90999 hundredths, that is prices from 10.00 to 909.99, each rounded to the
    // nearest binary32.
    put(b, at + 4, f32_bits(static_cast<float>(static_cast<int>(rng() % 90000 + 1000)) / 100.0f), 4);
    put(b, at + 8, 200 + rng() % 5, 2);
  }
  return b;
}

// Joins the stage kinds in order, one digit each for the kinds expected here, so the first
// character is the kind of the first stage.
std::string kinds(const CheckedVector<mc2::SlotStage>& stages) {
  std::string s;
  for (const mc2::SlotStage& st : stages) s += std::to_string(st.kind);
  return s;
}

TEST(RecordSlotStages, CandidateLists) {
  // The lambdas share this generator by reference, so the values of a case depend on the draws of
  // the cases before it; a new case that draws from it changes those after it.
  std::mt19937 rng(3);
  struct Case {
    const char* name;
    int width;
    bool is_float;
    std::function<long(size_t)> value;
    const char* expected;  ///< the kind of the chosen list's first stage, "" for none
  };
  // The float cases return the bits of the float as an integer, not its value. The constant needs
  // no stage at all, which shows as an empty list.
  const std::vector<Case> cases = {
      {"constant integer: no stage", 2, false, [](size_t) { return 9L; }, ""},
      {"counter: delta", 4, false, [](size_t i) { return static_cast<long>(5000 + 7 * i); }, "1"},
      {"200 values far apart: pool", 8, false,
       [&](size_t) { return 1000000000000L + 1000003L * static_cast<long>(rng() % 200); }, "2"},
      {"multiples of 1000 plus 7: intgrid", 4, false,
       [&](size_t) { return static_cast<long>(1000 * (rng() % 1000000) + 7); }, "4"},
      {"smooth floats: bits", 4, true,
       [](size_t i) { return static_cast<long>(f32_bits(1000.0f + static_cast<float>(i))); }, "0"},
      {"prices on a 0.01 grid: grid", 4, true,
       [&](size_t) { return static_cast<long>(f32_bits(static_cast<float>(rng() % 90000 + 1000) / 100.0f)); }, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedVector<long> values(512);
    CheckedVector<double> doubles(512);
    for (size_t i = 0; i < values.size(); ++i) {
      values[i] = c.value(i);
      float f;
      const uint32_t u = static_cast<uint32_t>(values[i]);
      std::memcpy(&f, &u, 4);
      // The evaluator takes each column twice, as raw integers and as numbers. For a float column
      // the number is the low 32 bits read as a binary32; for an integer column it is the integer
      // itself.
      doubles[i] = c.is_float ? static_cast<double>(f) : static_cast<double>(values[i]);
    }
    mc2::RecordSlotChoice choice;
    ASSERT_TRUE(mc2::EvaluateRecordSlot(mc2test::TestEncoder(), values, c.width, c.is_float, doubles, choice));
    // Only the first stage is pinned; the message shows the whole list when it differs. An empty
    // list stays "" through substr.
    EXPECT_EQ(kinds(choice.stages).substr(0, 1), c.expected) << kinds(choice.stages);
    EXPECT_LT(choice.cost, 1e299);
  }
}

TEST(RecordSlotStages, DecimalGridOfAFloatColumn) {
  std::mt19937 rng(4);
  CheckedVector<long> values(512);
  CheckedVector<double> doubles(512);
  for (size_t i = 0; i < values.size(); ++i) {
    const float f = static_cast<float>(rng() % 90000 + 1000) / 100.0f;
    values[i] = f32_bits(f);
    doubles[i] = f;
  }
  mc2::RecordSlotChoice choice;
  ASSERT_TRUE(mc2::EvaluateRecordSlot(mc2test::TestEncoder(), values, 4, true, doubles, choice));
  ASSERT_FALSE(choice.stages.empty());
  const mc2::SlotStage& grid = choice.stages[0];
  ASSERT_EQ(grid.kind, mc2::kSlotGrid);
  EXPECT_EQ(grid.width, 4);
  // The prices are binary32 roundings of hundredths, so the step is compared with a tolerance and
  // not for equality.
  EXPECT_NEAR(grid.step, 0.01, 1e-6);
}

TEST(RecordFrames, NeedsSixtyFourRecordsBeyondTheFirst) {
  const Bytes data = price_records(100);
  // Only the sample length changes, 768 bytes against 780; the full data is the same 100 records
  // both times.
  for (const auto& [records, found] : std::vector<std::pair<size_t, bool>>{{64, false}, {65, true}}) {
    mc2::RecordLayout layout;
    // A marker value that shows whether a refused search wrote to the caller's layout.
    layout.width = 99;
    EXPECT_EQ(mc2::DiscoverRecordFrames(mc2test::TestEncoder(), data.data(), data.size(), data.data(), records * 12, 12,
                                        layout),
              found);
    if (!found) {
      EXPECT_EQ(layout.width, 99);  // untouched
    }
  }
}

struct SlotShape {
  int64_t offset;
  int32_t width, type;
  bool operator==(const SlotShape&) const = default;
};

TEST(RecordFrames, FindsTheStructOfAnArray) {
  // The code and its padding make one 4-byte slot.  After a 5-byte header
  // the record [code and pad, counter, price] from byte 1 tiles as cheaply
  // as the struct from byte 5: the smaller phase wins the tie.
  struct Case {
    size_t prefix;
    int64_t phase;
    std::vector<SlotShape> slots;  ///< the wide slots
  };
  // With the 5-byte header the structs start at 5, 17, 29. A record from byte 1 spans 1 to 12, the
  // next 13 to 24: bytes 13 to 16 are the code and padding of the first struct, 17 to 20 the
  // counter of the second and 21 to 24 its price. That is why the slots come out in rotated order.
  for (const Case& c : {Case{0, 0, {{0, 4, 0}, {4, 4, 2}, {8, 4, 0}}}, Case{5, 1, {{0, 4, 0}, {4, 4, 0}, {8, 4, 2}}}}) {
    const size_t prefix = c.prefix;
    SCOPED_TRACE(prefix);
    const Bytes data = price_records(4000, prefix);
    // 513 records' worth of bytes leaves 512 whole records even when the phase skips the first few
    // bytes.
    const Bytes sample(data.begin(), data.begin() + 513 * 12);
    mc2::RecordLayout layout;
    ASSERT_TRUE(mc2::DiscoverRecordFrames(mc2test::TestEncoder(), data.data(), data.size(), sample.data(),
                                          sample.size(), 12, layout));
    EXPECT_EQ(layout.width, 12);
    EXPECT_EQ(layout.prefix, c.phase);
    EXPECT_LT(layout.cost, 1e299);
    std::vector<SlotShape> wide;
    for (const mc2::FrameSlot& s : layout.slots) {
      // Slots of one byte are left out of this comparison, but the order and bounds checks below
      // still cover them.
      if (s.width > 1) wide.push_back({s.offset, s.width, s.type});
    }
    EXPECT_EQ(wide, c.slots);
    // Slots must be sorted and must not overlap; gaps are allowed. Together with the check on the
    // last slot's end, this keeps every slot inside the 12-byte record.
    for (size_t i = 1; i < layout.slots.size(); ++i) {
      EXPECT_GE(layout.slots[i].offset, layout.slots[i - 1].offset + layout.slots[i - 1].width);
    }
    EXPECT_LE(layout.slots.back().offset + layout.slots.back().width, 12);
  }
}

TEST(RecordFrames, ArraysRoundTripThroughTheBlockEncoder) {
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes big_endian(3000 * 16, 0);
  std::mt19937 rng(11);
  for (size_t r = 0; r < 3000; ++r) {
    // The counter is stored high byte first and the double below low byte first, so one record
    // mixes both byte orders.
    put(big_endian, r * 16, 7 * r, 8, true);
    // A slow sine of amplitude 20 that repeats about every 314 records, so neighbouring doubles
    // lie close together.
    double d = std::sin(static_cast<double>(r) / 50.0) * 20.0;
    uint64_t u;
    std::memcpy(&u, &d, 8);
    put(big_endian, r * 16 + 8, u, 8);
  }
  const std::vector<Case> cases = {{"prices", price_records(5000)},
                                   {"prices after a header", price_records(5000, 5)},
                                   {"big-endian counters and doubles", big_endian}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mc2::MathcodecReport report;
    EXPECT_EQ(mc2test::block_round_trip(c.data, report), "");
    // Matching bytes alone would not show which coding was used, so the report must also name a
    // record region.
    EXPECT_NE(report.regions.find("record"), std::string::npos) << report.regions;
  }
}

}  // namespace
