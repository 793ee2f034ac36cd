// The pieces of table discovery between the dialect and the streams: the
// column layouts (integers, inferred numbers, shapes of text cells), the
// keyrank proposals and stage transplants, the effort levels, the planning
// settings, the escape byte of dictionary columns and the trial's rules.
#include <gtest/gtest.h>

#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mc2/discovery/mc2_table_assembly.hpp"
#include "mc2/discovery/mc2_table_column_format.hpp"
#include "mc2/discovery/mc2_table_column_support.hpp"
#include "mc2/discovery/mc2_table_plan_state.hpp"
#include "mc2/discovery/mc2_table_planning.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;
using mc2::SegmentList;

SegmentList format_of(const std::vector<std::string>& cells) {
  // The views borrow from cells, which therefore has to live until the format has been worked out.
  const CheckedVector<std::string_view> views(cells.begin(), cells.end());
  return mc2::TableColumnFormat(views);
}

// "L" literal, "0".."7" a slot of that format kind.
std::string describe(const SegmentList& list) {
  std::string d;
  for (const mc2::Segment& s : list) {
    // A literal is written as its text in single quotes and a slot as one digit, each followed by
    // a space, so a fixed word before a number reads 'item-' 0 with a trailing space. Kinds above
    // 9 would not come out as digits.
    d += s.is_literal ? "'" + s.literal + "'" : std::string(1, static_cast<char>('0' + s.slot.kind));
    d += " ";
  }
  return d;
}

TEST(TableColumnFormat, Layouts) {
  auto items = [](const char* word, int count) {
    std::vector<std::string> v;
    // 193 shares no factor with 1000, so the 300 numbers are all different, out of order and one
    // to three digits long, while the word and hyphen stay constant.
    for (int i = 0; i < count; ++i) v.push_back(std::string(word) + "-" + std::to_string((i * 193) % 1000));
    return v;
  };
  std::vector<std::string> letters_digits;
  // The letter changes from row to row and is repeated one to five times, so the cells share no
  // constant prefix to split off: row 0 is a0, row 1 is bb7.
  for (int i = 0; i < 200; ++i) letters_digits.push_back(std::string(1 + i % 5, 'a' + i % 26) + std::to_string(i * 7));
  struct Case {
    const char* name;
    std::vector<std::string> cells;
    std::string layout;
  };
  // Kind 2 is the expected answer both for an empty column and for text that has no common split.
  const std::vector<Case> cases = {
      {"plain integers", {"0", "-5", "1234"}, "0 "},
      {"no cells", {}, "2 "},
      {"a word, a hyphen and a number", items("item", 300), "'item-' 0 "},
      {"varying letters then digits stay whole", letters_digits, "2 "},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(format_of(c.cells)), c.layout) << c.name;
  const SegmentList whole = format_of({"0", "-5", "1234"});
  EXPECT_TRUE(whole[0].slot.lead_zero);
  // Cells of one, two and four characters share no fixed width, and the slot's width is 0.
  EXPECT_EQ(whole[0].slot.width, 0u);
}

// Binary32 values widened to binary64 and printed shortest, as programs
// that store floats and print doubles write them.
std::vector<std::string> widened_floats(size_t count) {
  std::vector<std::string> cells;
  for (size_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(i) * 0.37f + 1.0f;
    char text[40];
    // The shortest form of a double needs at most 24 characters, so the buffer of 40 cannot run
    // out. No terminating zero is written, which is why the cell is built from a pair of pointers.
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(f)).ptr;
    cells.emplace_back(text, end);
  }
  return cells;
}

TEST(TableColumnFormat, LongPrintedFloats) {
  // With 400 cells the whole column must become one slot of kind 5 marked as printed floats, with
  // no literal around it.
  const SegmentList list = format_of(widened_floats(400));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].slot.kind, 5u);
  EXPECT_EQ(list[0].slot.float_print, 1u);
  EXPECT_GE(list[0].slot.mode_count, 1u);
  // 31 sampled cells never take that path.
  EXPECT_EQ(format_of(widened_floats(31))[0].slot.float_print, 0u);
}

TEST(TableColumnFormat, PlainIntegersAndRuns) {
  struct Case {
    const char* cell;
    bool integer;
  };
  // 007 and -0 are refused because their values would print back as 7 and 0. The length limit
  // counts digits: 18 pass, while the 19-digit case is refused even though its value fits in 64
  // signed bits.
  for (const Case& c : {Case{"0", true}, Case{"-5", true}, Case{"1234", true}, Case{"007", false},
                        Case{"-0", false}, Case{"", false}, Case{"-", false}, Case{"1234567890123456789", false},
                        Case{"123456789012345678", true}, Case{"1.5", false}}) {
    EXPECT_EQ(mc2::IsPlainInteger(c.cell), c.integer) << c.cell;
  }
  CheckedVector<mc2::CellRun> runs;
  mc2::CellRuns("ab-12.5 x+3", runs);
  std::string kinds;
  // The digits stand for the runs in order: 2 for letters, 4 for a sign or punctuation mark, 1 for
  // a number and 3 for a space. The point stays inside the number, so 12.5 is one run.
  for (const auto& r : runs) kinds += static_cast<char>('0' + r.kind);
  // "ab" "-" "12.5" " " "x" "+" "3": a sign after a letter is no sign.
  EXPECT_EQ(kinds, "2413241");
  // The shape hash's constants, pinned by one value.
  uint64_t h = mc2::kShapeHashSeed;
  // Each run is folded into the hash of the runs before it, so both the order of the runs and the
  // mixing step affect the pinned value.
  for (const auto& r : runs) h = mc2::ExtendShapeHash(h, r, "ab-12.5 x+3");
  EXPECT_EQ(h, 0x8929a67fe04ccd4full);
}

// Builds classes that all have the same slots and no literals, so item s is simply slot s in
// column_items. The class count is set to match the list.
mc2::TokenProgram program_with(int classes, int slots, uint32_t kind, uint32_t token_mode) {
  mc2::TokenProgram p;
  for (int c = 0; c < classes; ++c) {
    mc2::TokenClass cls;
    for (int s = 0; s < slots; ++s) {
      mc2::Segment seg;
      seg.slot.kind = kind;
      seg.slot.token_mode = token_mode;
      cls.items.push_back(seg);
      cls.column_items.push_back(s);
    }
    cls.slot_count = slots;
    p.classes.push_back(cls);
  }
  p.class_count = classes;
  return p;
}

TEST(TableColumnSupport, KeyrankCandidates) {
  mc2::ColumnRefs refs;
  // The first two fields are class and slot. Classes alternate between 4 and 5 and slots cycle
  // through 0, 1 and 2, so record 2 is class 4 slot 2, record 3 is class 5 slot 0 and record 5 is
  // class 5 slot 2.
  for (int i = 0; i < 8; ++i) refs.records.push_back({4 + i % 2, i % 3, false, 0, {}, {}, 0, 0.0});
  refs.planned.assign(6, CheckedVector<uint8_t>(3, 1));
  refs.refs.assign(6, CheckedVector<CheckedVector<int32_t>>(3));
  // These are record indexes, with -1 for no reference. The first proposal comes from record 5,
  // the second from records 2 and 3.
  refs.refs[4][0] = {5, -1, 2, 3, -1, 7};
  CheckedVector<mc2::TStage> out;
  mc2::KeyrankCandidates(out, refs, program_with(6, 3, 0, 0), 4, 0, 1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, 28u);
  EXPECT_EQ(out[0].mode, 1);
  EXPECT_EQ(out[0].count, 16u);
  ASSERT_EQ(out[0].keys.size(), 1u);  // record 5: class 5, slot 2, another class
  EXPECT_EQ(out[0].keys[0].type, 8u);
  EXPECT_EQ(out[0].keys[0].i0, 5);
  EXPECT_EQ(out[0].keys[0].i1, 2);
  EXPECT_EQ(out[0].keys[0].i2, 4);
  ASSERT_EQ(out[1].keys.size(), 2u);  // records 2 and 3: classes 4 and 5
  // Record 2 lies in the column's own class and becomes a key of type 0; record 3 lies in class 5
  // and becomes one of type 8.
  EXPECT_EQ(out[1].keys[0].type, 0u);
  EXPECT_EQ(out[1].keys[1].type, 8u);

  // A token column not coded as a dictionary is no key.
  mc2::KeyrankCandidates(out, refs, program_with(6, 3, 2, 1), 4, 0, 1);
  // The list still held two stages from the call before, so an empty result also shows that the
  // function clears its output.
  EXPECT_TRUE(out.empty());
  // Nor is an unplanned column.
  refs.planned.assign(6, CheckedVector<uint8_t>(3, 0));
  mc2::KeyrankCandidates(out, refs, program_with(6, 3, 0, 0), 4, 0, 1);
  EXPECT_TRUE(out.empty());
}

TEST(TableColumnSupport, TransplantAndResidual) {
  mc2::Sand sand{mc2test::TestEncoder()};
  sand.program = program_with(12, 1, 0, 0);
  sand.keys.row_lines.assign(12, {0, 1, 2, 3, 4, 5});
  sand.keys.line_count = 6;
  // The values are stored below by class and slot without being sized in the test, so the tables
  // have to be sized first, after the program is in place.
  sand.SizeTables();
  sand.keys.line_rows.assign(12, {});
  const CheckedVector<CheckedVector<uint8_t>> planned(12, CheckedVector<uint8_t>(1, 1));
  const CheckedVector<long> values = {1, 2, 3, 4, 5, 6};
  for (int c = 0; c < 12; ++c) sand.keys.values[static_cast<size_t>(c)][0] = values;
  // The source is class 5 and the target class 9, out of 12. The input holds pointers, so values,
  // sand and planned must outlive it.
  mc2::TransplantInput in{&values, &sand, 5, 9, 12, &planned};
  CheckedVector<mc2::TStage> out;

  // A list that starts with a split carries nothing over.
  mc2::TStage split;
  split.type = 7;
  sand.ColumnAt(5, 0).main_stages = {split};
  EXPECT_FALSE(mc2::TransplantColumnStages(in, 1, out));
  EXPECT_TRUE(out.empty());

  // Offset 1 moves the first cross-class key (to class 6) to class 10; the
  // second (class 4) keeps its distance and goes to class 8.
  mc2::TStage first, second;
  first.type = second.type = 4;
  first.keys = {mc2::Key{8, 6, 0, 5, 0}};
  second.keys = {mc2::Key{8, 4, 0, 5, 0}};
  sand.ColumnAt(5, 0).main_stages = {first, second};
  ASSERT_TRUE(mc2::TransplantColumnStages(in, 1, out));
  ASSERT_EQ(out.size(), 2u);
  // The first key lands at the target plus the offset, 9 + 1 = 10. The second lay one class before
  // its source, 4 - 5 = -1, and so lands at 9 - 1 = 8. The key's own class, i2, changes from 5 to
  // 9.
  EXPECT_EQ(out[0].keys[0].i0, 10);
  EXPECT_EQ(out[0].keys[0].i2, 9);
  EXPECT_EQ(out[1].keys[0].i0, 8);

  // Recording a planned column drops the cached derived keys.
  CheckedVector<CheckedVector<uint8_t>> flags(12, CheckedVector<uint8_t>(1, 0));
  sand.keys.key_cache[mc2::Key{2, 3, 0, 0, 0}] = {1};
  mc2::TStage delta;
  mc2::TableColumnResidual(sand, flags, 3, 0, {delta});
  EXPECT_TRUE(sand.keys.key_cache.empty());
  EXPECT_EQ(flags[3][0], 1);
  // Recording also stores one entry for each of the six values and keeps the column's values as
  // the input of its stage.
  EXPECT_EQ(sand.keys.stored[3][0].size(), values.size());
  EXPECT_EQ(sand.keys.stage_latent[3][0], values);
}

TEST(TablePlanning, EffortLevels) {
  // The first weight is 96 of a total of 100 and gets the top level. The four equal weights get 1,
  // 1, 0, 0, so position decides between ties.
  EXPECT_EQ(mc2::EffortLevels({96, 1, 1, 1, 1}), CheckedVector<int>({2, 1, 1, 0, 0}));
  EXPECT_EQ(mc2::EffortLevels({5}), CheckedVector<int>({2}));
}

TEST(TablePlanning, SettingsAreRestoredOnEveryWayOut) {
  // Checks the shared encoder's settings against their usual values, so they must hold those
  // values when the test begins.
  auto restored = [] {
    return mc2test::TestEncoder().settings.plan_cost_scale == 0.0 &&
           mc2test::TestEncoder().settings.token_sample_cap == 0 &&
           mc2test::TestEncoder().settings.grid_sample_cap == 200000 &&
           !mc2test::TestEncoder().settings.quick_stage_search;
  };
  try {
    // The changed settings last as long as this object. The expected cost scale of 10 equals 40000
    // / 4000.
    const mc2::TablePlanningSettings settings(mc2test::TestEncoder().settings, 40000, 4000);
    EXPECT_EQ(mc2test::TestEncoder().settings.plan_cost_scale, 10.0);
    EXPECT_EQ(mc2test::TestEncoder().settings.token_sample_cap, 1024);
    EXPECT_EQ(mc2test::TestEncoder().settings.grid_sample_cap, 4096);
    EXPECT_TRUE(mc2test::TestEncoder().settings.quick_stage_search);
    // Leaving the block by an exception destroys the settings object before the handler runs, so
    // the check after it sees the restored values.
    throw std::runtime_error("index out of range");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(restored());
}

TEST(TablePlanning, KeyedBuilderOffersKeysTwice) {
  int further_calls = 0;
  const CheckedVector<mc2::Key> keys = {mc2::Key{8, 4, 0, 5, 0}};
  const mc2::StageBuilder builder = mc2::KeyedBitlenBuilder(
      3, keys, [&](const CheckedVector<long>&, CheckedVector<mc2::TStage>&) { ++further_calls; });
  const CheckedVector<long> values = {1, 2, 3};
  CheckedVector<size_t> sizes;
  for (int call = 0; call < 3; ++call) {
    // A fresh list for each call makes the sizes count that call's stages alone. The builder
    // itself remembers earlier calls: the third gives one stage instead of two, and the further
    // builder runs in only two of the three.
    CheckedVector<mc2::TStage> stages;
    builder(values, stages);
    sizes.push_back(stages.size());
  }
  EXPECT_EQ(sizes, CheckedVector<size_t>({2, 2, 1}));
  EXPECT_EQ(further_calls, 2);
}

TEST(TableAssembly, EscapeByteAndTrialRules) {
  mc2::TokenProgram program = program_with(4, 1, 2, 3);
  mc2::TableParse parse;
  parse.class_columns.resize(4);
  parse.class_columns[3].SizeFor(1);
  // The explicit length keeps the zero byte inside the token. The two tokens use 0x00 and 0x01, so
  // the lowest free byte is 2.
  parse.class_columns[3].tokens[0] = {std::string("a\0b", 3), std::string(1, '\x01')};
  parse.raw_texts = {"x"};
  mc2::PickEscapeByte(program, parse);
  EXPECT_EQ(program.classes[3].items[0].slot.context_byte, 2u);
  EXPECT_EQ(program.classes[2].items[0].slot.context_byte, 0u);  // 0x00 is not in the raw texts
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  parse.class_columns[3].tokens[0] = {every};
  // Clears the 2 left by the first pick. With all 256 byte values in the token, no escape byte is
  // free and the function must throw.
  program.classes[3].items[0].slot.context_byte = 0;
  EXPECT_THROW(mc2::PickEscapeByte(program, parse), std::runtime_error);

  // A 100-byte first line and a text payload of 1000 bytes: 950 compared,
  // 940.5 after the margin.
  EXPECT_TRUE(mc2::TableBeatsText(940, 1000, 100));
  // Half the first line comes off the text size, 1000 - 50 = 950, and a margin of 1 % leaves
  // 940.5, so 941 loses.
  EXPECT_FALSE(mc2::TableBeatsText(941, 1000, 100));
  // A text size of 0 lets the table win whatever its own size.
  EXPECT_TRUE(mc2::TableBeatsText(5000, 0, 100));
  // Here the deduction of 50 is larger than the text size of 10, and a table of 0 bytes must still
  // win.
  EXPECT_TRUE(mc2::TableBeatsText(0, 10, 100));

  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "1,2\n";
  const CheckedVector<uint8_t> sample(lines.begin(), lines.end());
  // Of the 2000 lines, 8000 bytes in all, the trial takes the first 1536 whole lines, or 6144
  // bytes.
  EXPECT_EQ(mc2::TrialPrefixLength(sample, {',', '"', false}), 1536u * 4);
}

}  // namespace
