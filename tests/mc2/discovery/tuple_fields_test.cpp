// The planning of tuple record fields: the numeric stage search, the
// search for a common string offset, the layouts of length-prefixed
// strings, the split of fixed-width text, the cover of binary fields by
// numbers, and a binary number that repeats a string's value.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mc2/discovery/mc2_record_field_stages.hpp"
#include "mc2/discovery/mc2_tuple_discovery.hpp"
#include "mc2/discovery/mc2_tuple_fields.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CellViews;
using mc2::CheckedVector;

TEST(RecordFieldStages, SearchCases) {
  std::mt19937 rng(5);
  // Draws 300 multiples of step above base, so all values share one residue. That residue, brought
  // into the range from 0 to step - 1, is the offset the cases expect.
  auto lattice = [&](long base, long step) {
    CheckedVector<long> v(300);
    for (long& x : v) x = base + step * static_cast<long>(rng() % 100000);
    return v;
  };
  struct Case {
    const char* name;
    CheckedVector<long> values;
    uint32_t first_type;  ///< 99: no stage at all
    int64_t a, b;
  };
  // The offsets follow from the bases: 10 = 1 * 6 + 4 gives 4, and -7 = -2 * 5 + 3 gives 3, so a
  // negative base still yields an offset that is not negative.
  const std::vector<Case> cases = {
      {"one value: the start list", CheckedVector<long>(50, 42), 99, 0, 0},
      {"step 6 from 10: intgrid 6, offset 4", lattice(10, 6), 2, 6, 4},
      {"step 5 from -7: intgrid 5, offset 3", lattice(-7, 5), 2, 5, 3},
      {"a counter: delta",
       [] {
         // The parity term makes the steps alternate, 1000, 1004, 1006, 1010, so the differences
         // are small but not constant.
         CheckedVector<long> v(300);
         for (size_t i = 0; i < v.size(); ++i) v[i] = 1000 + 3 * static_cast<long>(i) + (i % 2);
         return v;
       }(),
       0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedVector<long> values = c.values;
    const mc2::StageSearchResult r = mc2::RecordFieldStageSearch(mc2test::TestEncoder(), values, {});
    if (c.first_type == 99) {
      EXPECT_TRUE(r.stages.empty());
      continue;
    }
    ASSERT_FALSE(r.stages.empty());
    EXPECT_EQ(r.stages[0].type, c.first_type);
    // Only type 2 has its step and offset compared; the zeros in the counter's case are fillers.
    if (c.first_type == 2) {
      EXPECT_EQ(r.stages[0].a, c.a);
      EXPECT_EQ(r.stages[0].b, c.b);
    }
    EXPECT_LE(r.stages.size(), 7u);
  }
}

TEST(TupleFields, TextFieldOffset) {
  // The literal is split because a, b and c are hex digits and would otherwise be read as part of
  // the escape.
  const std::string s = "\x03" "abc";
  // Smaller offsets also hold lengths that fit: at 2 the length 3 would cover "\x03ab". That text
  // contains a control byte, and the expected answer is 3, where "abc" begins.
  const std::string at3 = std::string("\x01\x02\x03", 3) + s;
  // The explicit size keeps the leading zero byte, at which a plain C string would end. At offset
  // 1 the length 5 runs past the two bytes that are left.
  const std::string none = std::string("\x00\x05xy", 4);
  struct Case {
    const char* name;
    std::vector<std::string> views;
    int expected;
  };
  // One miss in 20 leaves 95 % and the offset is accepted; two misses leave 90 % and it is
  // refused.
  std::vector<std::string> nineteen(19, s), eighteen(18, s);
  nineteen.push_back(none);
  eighteen.push_back(none);
  eighteen.push_back(none);
  const std::vector<Case> cases = {
      {"no views", {}, 0},
      {"strings at 0", {s, s, s}, 0},
      {"strings at 3", {at3, at3}, 3},
      {"no string", {none, none}, -1},
      {"19 of 20 hold it", nineteen, 0},
      {"18 of 20 do not", eighteen, -1},
      {"a string must lie inside its view", {std::string("\x09" "abc")}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The views point into the strings of c.views, which live through the whole loop. The call
    // below also gets one zero for each view, so both lists have the same length.
    CheckedVector<std::string_view> views(c.views.begin(), c.views.end());
    EXPECT_EQ(mc2::FindTextFieldOffset(views, CheckedVector<uint64_t>(views.size(), 0)), c.expected);
  }
}

// Literals appear in quotes and slots as # with their kind, so "id=12" and its like give 'id='#0.
std::string describe(const mc2::SegmentList& list) {
  std::string d;
  for (const mc2::Segment& s : list) d += s.is_literal ? "'" + s.literal + "'" : "#" + std::to_string(s.slot.kind);
  return d;
}

TEST(TupleFields, StringLayouts) {
  // 94 cells of the form "id=N" and 6 of the form "nameN x". The 94 % that agree are not enough to
  // split the cells into a literal and a number.
  std::vector<std::string> ninety_four;
  for (int i = 0; i < 94; ++i) ninety_four.push_back("id=" + std::to_string(i));
  for (int i = 0; i < 6; ++i) ninety_four.push_back("name" + std::to_string(i) + " x");
  struct Case {
    const char* name;
    std::vector<std::string> cells;
    const char* layout;
  };
  const std::vector<Case> cases = {
      {"a word, a byte, a number", {"id=12", "id=7", "id=300"}, "'id='#0"},
      {"a date after a word", {"at 2024-01-31", "at 2023-12-30", "at 2022-02-01"}, "'at '#6"},
      {"all equal: one literal", {"same", "same"}, "'same'"},
      {"94 of 100 share a shape: one slot", ninety_four, "#2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CellViews cells(c.cells.begin(), c.cells.end());
    EXPECT_EQ(describe(mc2::TextFieldLayout(cells)), c.layout);
  }
}

TEST(TupleFields, NumericStringsBecomeReferableColumns) {
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) texts.push_back("v=" + std::to_string(10 * i));
  const CellViews cells(texts.begin(), texts.end());
  mc2::TupleSegmentPlan plan;
  mc2::ReferableColumns refs;
  mc2::PlanCountedTextField(mc2test::TestEncoder(), 2, cells, plan, refs);
  EXPECT_EQ(plan.kind, 2u);
  ASSERT_EQ(refs.values.size(), 1u);
  // The size check above must come first, since dereferencing begin() of an empty container is
  // undefined.
  const auto& [key, values] = *refs.values.begin();
  // The 2 is the number handed to PlanCountedTextField, so a later field can name the column by
  // where it was planned. The literal "v=" adds no column of its own.
  EXPECT_EQ(key, std::make_pair(2, 0));
  ASSERT_EQ(values.size(), 200u);
  // The column holds parsed numbers, not text: the last cell "v=1990" becomes 1990.
  EXPECT_EQ(values[199], 1990);
}

TEST(TupleFields, FixedWidthTextSplit) {
  std::mt19937 rng(9);
  struct Case {
    const char* name;
    size_t rows;
    int tails;  ///< distinct 3-byte tails
    bool vary_head;
    std::vector<std::pair<uint64_t, uint64_t>> parts;
  };
  // The expected limits fit one distinct tail for each 20 rows: 59 / 20 = 2, 60 / 20 = 3, and 1000
  // / 20 = 50, which leaves room for 40.
  const std::vector<Case> cases = {
      {"a varying head and a tail of 40 values", 1000, 40, true, {{0, 5}, {5, 3}}},
      {"every row the same", 500, 1, false, {{0, 8}}},
      {"59 rows allow 2 tails: cut where the third appears", 59, 3, false, {{0, 6}, {6, 2}}},
      {"60 rows allow 3 tails: one part", 60, 3, false, {{0, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> rows;
    for (size_t r = 0; r < c.rows; ++r) {
      // Both heads are five bytes long, so the three-byte tail starts at offset 5 in every case.
      std::string row = c.vary_head ? std::string(1, static_cast<char>('A' + rng() % 26)) + "bcd" +
                                          std::string(1, static_cast<char>('a' + rng() % 26))
                                    : "abcde";
      const int t = static_cast<int>(r % static_cast<size_t>(c.tails));
      // The units digit comes first, so t = 37 gives "73 ". With three tails only byte 5 varies
      // and bytes 6 and 7 are always "0 ", which is why the 59-row case is cut at 6 and not at 5.
      row += std::string(1, static_cast<char>('0' + t % 10)) + static_cast<char>('0' + t / 10) + ' ';
      rows.push_back(row);
    }
    const CellViews cells(rows.begin(), rows.end());
    mc2::TupleSegmentPlan plan;
    mc2::PlanFixedTextField(mc2test::TestEncoder(), cells, 8, plan);
    EXPECT_EQ(plan.kind, 1u);
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    for (const mc2::CharField& f : plan.chars) parts.emplace_back(f.offset, f.width);
    EXPECT_EQ(parts, c.parts);
    ASSERT_EQ(plan.char_slots.size(), plan.chars.size());
    for (const mc2::Slot& s : plan.char_slots) {
      EXPECT_EQ(s.kind, 2u);
      EXPECT_EQ(s.align, 2u);
    }
  }
}

// Each row starts out zeroed and fill writes into it in place, so it must stay within width bytes.
std::vector<std::string> binary_rows(size_t n, size_t width, const std::function<void(size_t, uint8_t*)>& fill) {
  std::vector<std::string> rows(n, std::string(width, '\0'));
  for (size_t r = 0; r < n; ++r) fill(r, reinterpret_cast<uint8_t*>(rows[r].data()));
  return rows;
}

// Prints each field as (offset,flag,size), with the size last.
std::string cover_of(const std::vector<std::string>& rows, uint64_t width) {
  const CellViews cells(rows.begin(), rows.end());
  std::string d;
  for (const mc2::BinField& f : mc2::FindBinarySubfields(mc2test::TestEncoder(), cells, width)) {
    d += "(" + std::to_string(f.offset) + "," + std::to_string(f.flag) + "," + std::to_string(f.size) + ")";
  }
  return d;
}

TEST(TupleFields, BinaryCover) {
  std::mt19937 rng(2);
  const auto counter_and_code = binary_rows(2000, 6, [&](size_t r, uint8_t* p) {
    // The largest value, 70000 + 1000003 * 1999 = 1999075997, is below 2^31, so the counter never
    // wraps and is the same number read signed or unsigned.
    const uint32_t c = static_cast<uint32_t>(70000 + 1000003 * r);
    std::memcpy(p, &c, 4);
    const uint16_t code = static_cast<uint16_t>(0x1234 + rng() % 4);
    std::memcpy(p + 4, &code, 2);
  });
  EXPECT_EQ(cover_of(counter_and_code, 6), "(0,0,4)(4,0,2)");
  const auto three = binary_rows(2000, 3, [&](size_t r, uint8_t* p) {
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(rng());
  });
  // The size is printed just before the closing bracket, so these pieces match only a field of 4
  // or 8 bytes, which cannot fit into a 3-byte row.
  for (const char* piece : {",4)", ",8)"}) EXPECT_EQ(cover_of(three, 3).find(piece), std::string::npos);
  EXPECT_EQ(cover_of({}, 0), "");
}

TEST(TupleFields, BinaryFloatThatRepeatsAStringsValue) {
  std::mt19937 rng(8);
  std::vector<std::string> texts;
  std::vector<std::string> binary;
  for (int i = 0; i < 400; ++i) {
    const int cents = static_cast<int>(rng() % 100000);
    // Cents below 10 need the extra zero: 1205 must become "12.05", not "12.5".
    const std::string price = std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
                              std::to_string(cents % 100);
    texts.push_back("p=" + price);
    // The binary side holds the float nearest to the decimal text, so the two agree only after the
    // text's value is converted to 32 bits.
    const float f = std::stof(price);
    std::string b(4, '\0');
    std::memcpy(b.data(), &f, 4);
    binary.push_back(b);
  }
  mc2::ReferableColumns refs;
  mc2::TupleSegmentPlan text;
  // The text has to be planned first, because this call fills refs, and the binary field can only
  // refer to columns already there.
  mc2::PlanCountedTextField(mc2test::TestEncoder(), 0, CellViews(texts.begin(), texts.end()), text, refs);
  ASSERT_EQ(refs.values.size(), 1u);
  mc2::TupleSegmentPlan field;
  field.kind = 0;
  field.record_length = 4;
  // The field is set up by hand, so the test does not depend on what FindBinarySubfields would
  // choose.
  field.fields.push_back(mc2::BinField{0, 4, 0});
  mc2::PlanBinarySubfields(mc2test::TestEncoder(), CellViews(binary.begin(), binary.end()), field, refs);
  ASSERT_EQ(field.field_stages.size(), 1u);
  EXPECT_EQ(field.fields[0].flag, 2);
  ASSERT_FALSE(field.field_stages[0].empty());
  EXPECT_EQ(field.field_stages[0][0].type, static_cast<uint32_t>(mc2::StageType::conveq));
  // The reference leads back to the text planned above under number 0, and the width below is that
  // of the four-byte float.
  EXPECT_EQ(field.field_stages[0][0].keys[0].i0, 0);
  EXPECT_EQ(field.field_stages[0][0].width_bits, 32);
}

}  // namespace
