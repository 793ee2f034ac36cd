// Token and numeric column decoding of class-program regions, the token
// streams of every token mode, latent columns, and the padding split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_streams.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/mc2_token_column.hpp"

namespace {

using mc2::CheckedVector;
using mc2::StageType;

mc2::TStage stage_of(StageType type, bool latent = false) {
  mc2::TStage s;
  s.type = static_cast<uint32_t>(type);
  s.latent = latent ? 1 : 0;
  return s;
}

// A program with one class ("L0") whose items are the given slots, each
// preceded by a literal.
struct Region {
  mc2::TokenProgram program;
  mc2::TokenContext ctx;
  mc2test::FakeStreams reader;

  explicit Region(std::vector<mc2::Slot> slots, std::vector<int32_t> latent_kinds = {},
                  std::vector<mc2::LatentParam> latent_params = {}) {
    program.classes.resize(1);
    mc2::TokenClass& cls = program.classes[0];
    cls.structured = true;
    cls.name = "L0";
    for (const mc2::Slot& slot : slots) {
      mc2::Segment lit;
      lit.is_literal = 1;
      lit.literal = ",";
      cls.items.push_back(lit);
      mc2::Segment item;
      item.slot = slot;
      // Taken before the slot is pushed, so it is the slot's own position. Literals and slots
      // alternate, which puts column k at item 2k + 1: the second slot is item 3.
      cls.column_items.push_back(static_cast<int32_t>(cls.items.size()));
      cls.items.push_back(item);
    }
    cls.slot_count = static_cast<int32_t>(slots.size());
    cls.latent_kinds = latent_kinds;
    cls.latent_params = latent_params;
    program.class_count = 1;
    // Has to follow the filling of the class, since the context is sized from the program as it
    // stands at this point.
    ctx.SizeForProgram(program);
    // The context points at a member of this same object, so a Region must not be copied or moved:
    // the copy's context would still read from the old one.
    ctx.reader = &reader;
    // The open scope gives each label its "L3." prefix. It is also the state that the error tests
    // expect to find again after a throw.
    reader.OpenScope("L3");
  }
  void column(size_t k, uint64_t rows) { mc2::DecodeTokenColumn(ctx, 0, k, rows); }
  // Returns the message instead of letting the exception out, so a column that decodes when it
  // should fail appears as "(decoded)" in an ordinary string mismatch.
  std::string error_of_column(size_t k, uint64_t rows) {
    try {
      column(k, rows);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(decoded)";
  }
};

std::vector<std::string> labels(std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* n : names) out.push_back(std::string("L3.") + n);
  return out;
}

// Switches on the optional parts of a numeric column together: two stages, negative zeros,
// exceptions and float print with two modes. Decoding it takes ten streams. Mode 1 has one fine
// digit and mode 0 has none, so fine parts are stored for rows of mode 1 alone.
mc2::Slot numeric_with_everything() {
  mc2::Slot s;
  s.kind = 5;
  s.decimals = 2;
  s.negative_zeros = true;
  s.exceptions = true;
  s.float_print = 1;
  s.mode_count = 2;
  s.mode_fine_digits[1] = 1;
  s.main_stages = {stage_of(StageType::intgrid), stage_of(StageType::pool)};
  s.main_stages[0].a = 1;
  s.second_stages = {stage_of(StageType::pool)};
  return s;
}

TEST(TokenColumn, NumericStreamOrderAndExtras) {
  // Two plain slots come first so that the column under test has index 2, which shows in the "s2"
  // labels.
  Region r({mc2::Slot{}, mc2::Slot{}, numeric_with_everything()});
  // main (pool indexes), s1.dict, s0.rem, nz, exc.rows/len/bytes, fp.fpm,
  // fp.dict, fp.fpf.
  for (const CheckedVector<long>& s : std::initializer_list<CheckedVector<long>>{
           {0, 1, 0}, {10, 5}, {0, 0, 1}, {2}, {1, 0}, {2, 1}, {'a', 'b', 'c'}, {0, 1, 0}, {0, 1}, {4}}) {
    r.reader.push(s);
  }
  r.column(2, 3);
  // Stages are undone from the last to the first, which is why the pool's dictionary s1.dict is
  // read before the remainders s0.rem. The streams carry no marks of their own, so a change in
  // this order breaks decoding.
  EXPECT_EQ(r.reader.labels, labels({"s2.main", "s2.s1.dict", "s2.s0.rem", "s2.nz", "s2.exc.rows", "s2.exc.len",
                                      "s2.exc.bytes", "s2.fp.fpm", "s2.fp.dict", "s2.fp.fpf"}));
  // The dictionary 10, 5 stands for 10 and 15, the indexes 0 1 0 pick 10, 15, 10, and the
  // remainders 0 0 1 make that 10, 15, 11.
  EXPECT_EQ(r.ctx.values[0][2], (CheckedVector<long>{10, 15, 11}));
  const mc2::ColumnPrint& p = r.ctx.prints[0][2];
  // The negative-zero stream lists row 2, so that row is flagged. The exception rows 1, 0 mean row
  // 1 and then a gap of 0, so both texts belong to row 1, and the lengths 2 and 1 cut "abc" into
  // "ab" and "c".
  EXPECT_EQ(p.row_flags, (CheckedVector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(p.exc_rows, (CheckedVector<int32_t>{1, 1}));
  EXPECT_EQ(p.exc_texts, (CheckedVector<std::string>{"ab", "c"}));
  EXPECT_EQ(p.modes, (CheckedVector<long>{0, 1, 0}));
  // Row 1 is the one row with mode 1, so the fine stream holds a single value.
  EXPECT_EQ(p.fine, (CheckedVector<long>{4}));
  EXPECT_TRUE(p.has_exc && p.has_row_flags && p.float_print);
  EXPECT_EQ(r.reader.Scopes(), std::vector<std::string>{"L3"});
  EXPECT_EQ(r.reader.left(), 0u);
}

TEST(TokenColumn, ExceptionRowsAreAFirstRowThenGaps) {
  mc2::Slot s;
  s.exceptions = true;
  Region r({s});
  for (const CheckedVector<long>& x : std::initializer_list<CheckedVector<long>>{
           {0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 0, 3}, {0, 1, 2}, {'x', 'y', 'y', 'z'}}) {
    r.reader.push(x);
  }
  r.column(0, 9);
  // 5, then 5 + 0, then 5 + 3: a gap of 0 puts a second exception on the same row. The lengths 0,
  // 1, 2 use three of the four text bytes, and the byte left over is accepted.
  EXPECT_EQ(r.ctx.prints[0][0].exc_rows, (CheckedVector<int32_t>{5, 5, 8}));
  EXPECT_EQ(r.ctx.prints[0][0].exc_texts, (CheckedVector<std::string>{"", "x", "yy"}));
}

TEST(TokenColumn, EmptyColumnsReadEveryStream) {
  Region r({numeric_with_everything()});
  // One empty stream for each label listed in NumericStreamOrderAndExtras. A column without rows
  // must still read them all, or the next column would start at the wrong stream.
  for (int i = 0; i < 10; ++i) r.reader.push({});
  r.column(0, 0);
  EXPECT_EQ(r.reader.left(), 0u);
  EXPECT_TRUE(r.ctx.prints[0][0].row_flags.empty());
  EXPECT_TRUE(r.ctx.values[0][0].empty());
}

TEST(TokenColumn, Messages) {
  mc2::Slot modes;
  modes.kind = 5;
  modes.float_print = 1;
  modes.mode_count = 2;
  modes.mode_fine_digits[1] = 2;
  mc2::Slot exceptions;
  exceptions.exceptions = true;
  mc2::Slot nz;
  nz.negative_zeros = true;
  mc2::Slot pad;
  pad.kind = 2;
  pad.token_mode = 3;
  pad.token_flags = 1;
  // Each case lists its streams in the order the decoder reads them, with one of them wrong.
  // Lengths 2 and 2 ask for four bytes where three exist; two rows of mode 1 need two fine parts
  // but get one; two rows need two pad indexes but get one. A negative number must fail just like
  // one that is too large.
  const struct {
    const char* name;
    mc2::Slot slot;
    std::vector<CheckedVector<long>> streams;
    uint64_t rows;
    const char* message;
  } cases[] = {
      {"float print modes", modes, {{1, 2}, {0}}, 2, "float print modes"},
      {"bad float print mode", modes, {{1, 2}, {0, 2}}, 2, "bad float print mode"},
      {"negative float print mode", modes, {{1, 2}, {0, -1}}, 2, "bad float print mode"},
      {"float print fine parts", modes, {{1, 2}, {1, 1}, {7}}, 2, "float print fine parts"},
      {"bad exception length", exceptions, {{1, 2}, {0, 1}, {2, 2}, {'a', 'b', 'c'}}, 2,
       "text: bad exception length"},
      {"negative exception length", exceptions, {{1, 2}, {0}, {-1}, {'a'}}, 2, "text: bad exception length"},
      {"missing exception length", exceptions, {{1, 2}, {0, 1}, {1}, {'a', 'b'}}, 2, "index out of range"},
      {"exception row outside", exceptions, {{1, 2}, {2}, {0}, {}}, 2, "index out of range"},
      {"negative-zero row outside", nz, {{1, 2}, {2}}, 2, "index out of range"},
      {"token pad count", pad, {{0, 0}, {1}}, 2, "token pad count"},
  };
  for (const auto& c : cases) {
    Region r({c.slot});
    for (const auto& s : c.streams) r.reader.push(s);
    EXPECT_EQ(r.error_of_column(0, c.rows), c.message) << c.name;
    // A throw in the middle of a column must still close the scopes the decoder opened, leaving
    // the one from the constructor.
    EXPECT_EQ(r.reader.Scopes(), std::vector<std::string>{"L3"}) << c.name;
  }
  Region r({mc2::Slot{}});
  // The class has one column and the program one class, so column 1 and, below, class 1 lie just
  // past the end.
  EXPECT_EQ(r.error_of_column(1, 1), "index out of range");
  EXPECT_THROW(mc2::DecodeTokenColumn(r.ctx, 1, 0, 1), std::runtime_error);
}

TEST(TokenColumn, StoredAndStageLatentCopiesFollowTheFlags) {
  mc2::Slot s;
  s.main_stages = {stage_of(StageType::minus1, true), stage_of(StageType::minus1, true),
                   stage_of(StageType::minus1)};
  // The keys of this second slot are part of the program when the context is sized. The slot's own
  // column is not decoded here, so its stored copy has to stay empty.
  mc2::Slot reader_of_keys;
  reader_of_keys.main_stages = {stage_of(StageType::keysub)};
  reader_of_keys.main_stages[0].keys = {mc2::Key{1, 0, 0, 0, 0}, mc2::Key{6, 0, 0, 0, 0}};
  Region r({s, reader_of_keys});
  r.reader.push({10, 20});
  r.column(0, 2);
  // The stored copy is the stream as read, before a stage is undone. The values have been through
  // all three minus1 stages, each adding 1, which takes 10 to 13.
  EXPECT_EQ(r.ctx.stored[0][0], (CheckedVector<long>{10, 20}));
  // Undone from the last stage: 10 -> 11 -> (copy) 12 -> (copy) 13.  The
  // copy taken before the lowest-numbered flagged stage is kept.
  EXPECT_EQ(r.ctx.stage_latent[0][0], (CheckedVector<long>{12, 22}));
  EXPECT_EQ(r.ctx.values[0][0], (CheckedVector<long>{13, 23}));
  EXPECT_TRUE(r.ctx.stored[0][1].empty());
  // Token modes 0 to 2 never copy, whatever the flags say.
  mc2::Slot token;
  token.kind = 2;
  token.token_mode = 2;
  Region t({token, reader_of_keys});
  t.reader.push({'a', '\n', 'b'});
  t.column(0, 2);
  EXPECT_TRUE(t.ctx.stored[0][0].empty());
  EXPECT_TRUE(t.ctx.stage_latent[0][0].empty());
  EXPECT_TRUE(t.ctx.values[0][0].empty());
}

TEST(TokenColumn, DictionaryColumnWithPadsAndStages) {
  mc2::Slot s;
  s.kind = 2;
  s.token_mode = 3;
  s.token_flags = 1;
  // The zero byte ends each dictionary entry, so the byte stream below holds the entries "ab" and
  // "c".
  s.context_byte = 0;
  s.main_stages = {stage_of(StageType::delta)};
  s.second_stages = {stage_of(StageType::pool)};
  mc2::Slot keyed;
  keyed.main_stages = {stage_of(StageType::keysub)};
  keyed.main_stages[0].keys = {mc2::Key{1, 0, 0, 0, 0}, mc2::Key{6, 0, 0, 0, 0}};
  Region r({s, keyed});
  // Index 0 takes the next new entry from the dictionary and index i above 0 repeats entry i - 1.
  // The indexes 0 0 1 1 therefore give the entries 0, 1, 0, 0.
  r.reader.push({0, 0, 1, 0});    // idx, delta-coded: 0 0 1 1
  // The pad dictionary 9, -9 stands for 9 and 0, so the rows get pads 0, 9, 9, 0. Pad 9 is 1 * 8 +
  // 1, one space in front and one behind, which turns the second row into " c ".
  r.reader.push({1, 0, 0, 1});    // pad indexes
  r.reader.push({9, -9});         // pad dictionary: 9, 0
  r.reader.push_bytes({'a', 'b', 0, 'c', 0});
  r.column(0, 4);
  EXPECT_EQ(r.reader.labels, labels({"s0.idx", "s0.pad.pad", "s0.pad.dict", "s0.c0"}));
  // The stored copy keeps the delta-coded indexes, while the values and the stage-latent copy hold
  // entry numbers. Code that reads a dictionary column as a key has to know which of the two it
  // gets.
  EXPECT_EQ(r.ctx.stored[0][0], (CheckedVector<long>{0, 0, 1, 0}));
  EXPECT_EQ(r.ctx.values[0][0], (CheckedVector<long>{0, 1, 0, 0}));
  EXPECT_EQ(r.ctx.stage_latent[0][0], (CheckedVector<long>{0, 1, 0, 0}));
  const mc2::TokenColumn& tokens = r.ctx.tokens[0][0];
  std::vector<std::string> texts;
  for (size_t k = 0; k < 4; ++k) {
    texts.emplace_back(reinterpret_cast<const char*>(tokens.bytes.data()) + tokens.offsets[k], tokens.lengths[k]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"ab", " c ", " ab ", "ab"}));
}

std::vector<std::string> texts_of(const mc2::TokenColumn& column) {
  std::vector<std::string> texts;
  for (size_t k = 0; k < column.offsets.size(); ++k) {
    // The end is checked before a string is built, so a wrong offset or length gives an empty text
    // and a failed comparison instead of a read outside the buffer.
    const size_t end = column.offsets[k] + column.lengths[k];
    texts.emplace_back(end <= column.bytes.size() && column.lengths[k] > 0
                           ? std::string(reinterpret_cast<const char*>(column.bytes.data()) + column.offsets[k],
                                         column.lengths[k])
                           : std::string());
  }
  return texts;
}

TEST(TokenStreams, EveryMode) {
  // Mode 0 stores the text of each row, cut by a fixed width or by a length stream. Mode 1 stores
  // a pool and then a pool number per row: "a", "b" with 1 0 1 gives b, a, b. Mode 2 splits at
  // newlines, and rows past the end of the text are empty, like the fourth one here. Mode 3 builds
  // its dictionary as the indexes call for new entries.
  const struct {
    const char* name;
    uint32_t mode, width, align;
    std::vector<CheckedVector<long>> values;
    std::vector<CheckedVector<uint8_t>> bytes;
    CheckedVector<long> index;
    uint64_t rows;
    std::vector<std::string> rows_text;
    CheckedVector<long> entries;
  } cases[] = {
      {"mode 0 fixed width", 0, 2, 2, {{'a', 'b', 'c', 'd'}}, {}, {}, 2, {"ab", "cd"}, {}},
      {"mode 0 lengths", 0, 0, 0, {{'a', 'b', 'c'}, {1, 0, 2}}, {}, {}, 3, {"a", "", "bc"}, {}},
      {"mode 1 pool", 1, 0, 0, {{'a', 'b'}, {1, 1}, {1, 0, 1}}, {}, {}, 3, {"b", "a", "b"}, {}},
      {"mode 1 fixed pool", 1, 1, 2, {{'x', 'y', 'z'}, {2, 0}}, {}, {}, 2, {"z", "x"}, {}},
      {"mode 2 lines", 2, 0, 0, {{'x', '\n', '\n', 'y'}}, {}, {}, 4, {"x", "", "y", ""}, {}},
      {"mode 3 one context", 3, 0, 0, {}, {{'x', 0, 'y', 0}}, {0, 0, 1}, 3, {"x", "y", "x"}, {0, 1, 0}},
      {"mode 3 empty entry", 3, 0, 0, {}, {{'x', 0, 0}}, {0, 0}, 2, {"x", ""}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mc2::TokenContext ctx;
    mc2test::FakeStreams reader;
    for (const auto& v : c.values) reader.push(v);
    for (const auto& b : c.bytes) reader.push_bytes(b);
    ctx.reader = &reader;
    mc2::Slot slot;
    slot.kind = 2;
    slot.token_mode = c.mode;
    slot.width = c.width;
    slot.align = c.align;
    mc2::TokenColumn out;
    CheckedVector<long> entries;
    // Only mode 3 is given an index. The entry numbers are an output of that mode too, so the list
    // must stay empty for the others.
    mc2::DecodeTokenStreams(ctx, slot, c.rows, out, c.mode == 3 ? &c.index : nullptr, &entries, nullptr);
    EXPECT_EQ(texts_of(out), c.rows_text);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(reader.left(), 0u);
    // The text buffer has to keep at least 16 bytes of capacity beyond its size in each mode, so
    // trimming it to fit would fail here.
    EXPECT_GE(out.bytes.capacity(), out.bytes.size() + 16);
  }
}

TEST(TokenStreams, ContextsAndPads) {
  mc2::TokenContext ctx;
  mc2test::FakeStreams reader;
  ctx.reader = &reader;
  mc2::Slot slot;
  slot.kind = 2;
  slot.token_mode = 3;
  slot.context_count = 2;
  // This byte ends an entry in place of the zero byte used elsewhere, so the terminator is a
  // property of the slot.
  slot.context_byte = '.';
  slot.context_map[256] = 1;  // first bytes from context 1, every later byte from context 0
  // Context 0 supplies the later bytes and the terminators, context 1 the first bytes. Entry 0 is
  // 'a' from context 1, then 'b' and '.' from context 0; entry 1 is 'x', then 'y' and '.'.
  reader.push_bytes({'b', '.', 'y', '.'});
  reader.push_bytes({'a', 'x'});
  // The third row repeats entry 1, since index 2 means entry 2 - 1. Its pad 16 is 2 * 8 + 0, two
  // spaces in front and none behind, while the second row shows the same entry without padding.
  const CheckedVector<long> index{0, 0, 2};
  const CheckedVector<long> pads{9, 0, 16};
  mc2::TokenColumn out;
  mc2::DecodeTokenStreams(ctx, slot, 3, out, &index, nullptr, &pads);
  EXPECT_EQ(texts_of(out), (std::vector<std::string>{" ab ", "xy", "  xy"}));
  EXPECT_EQ(reader.labels, (std::vector<std::string>{"c0", "c1"}));
}

TEST(TokenStreams, Messages) {
  // with_index separates a missing index from one that is present. Index 1 fails on the first row
  // because there is no entry to repeat yet, and 0, 2 fails because one entry exists when entry 1
  // is asked for. Two zeros call for two entries where the stream holds one. Pads run from 0 to
  // 63.
  const struct {
    const char* name;
    uint32_t mode;
    std::vector<CheckedVector<long>> values;
    std::vector<CheckedVector<uint8_t>> bytes;
    bool with_index;
    CheckedVector<long> index;
    CheckedVector<long> pads;
    uint64_t rows;
    const char* message;
  } cases[] = {
      {"no index", 3, {}, {}, false, {}, {}, 1, "token mode 3 without its index"},
      {"index count", 3, {}, {}, true, {0}, {}, 2, "token index count"},
      {"first index 1", 3, {}, {{'a', 0}}, true, {1}, {}, 1, "bad token index"},
      {"index ahead", 3, {}, {{'a', 0}}, true, {0, 2}, {}, 2, "bad token index"},
      {"negative index", 3, {}, {{'a', 0}}, true, {0, -1}, {}, 2, "bad token index"},
      {"truncated", 3, {}, {{'a', 0}}, true, {0, 0}, {}, 2, "token dictionary truncated"},
      {"unterminated", 3, {}, {{'a'}}, true, {0}, {}, 1, "token dictionary truncated"},
      {"damaged context", 3, {}, {}, true, {0}, {}, 1, "damaged streams"},
      {"pad 64", 3, {}, {{'a', 0}}, true, {0}, {64}, 1, "bad token pad"},
      {"negative pad", 3, {}, {{'a', 0}}, true, {0}, {-1}, 1, "bad token pad"},
      {"length past the text", 0, {{'a'}, {2}}, {}, false, {}, {}, 1, "token past its dictionary"},
      {"negative length", 0, {{'a', 'b'}, {1, -1}}, {}, false, {}, {}, 2, "token past its dictionary"},
      {"length stream short", 0, {{'a'}, {1}}, {}, false, {}, {}, 2, "index out of range"},
      {"pool index past", 1, {{'a'}, {1}, {1}}, {}, false, {}, {}, 1, "index out of range"},
  };
  for (const auto& c : cases) {
    mc2::TokenContext ctx;
    mc2test::FakeStreams reader;
    for (const auto& v : c.values) reader.push(v);
    for (const auto& b : c.bytes) reader.push_bytes(b);
    ctx.reader = &reader;
    mc2::Slot slot;
    slot.kind = 2;
    slot.token_mode = c.mode;
    mc2::TokenColumn out;
    std::string got = "(decoded)";
    try {
      mc2::DecodeTokenStreams(ctx, slot, c.rows, out, c.with_index ? &c.index : nullptr, nullptr,
                              c.pads.empty() ? nullptr : &c.pads);
    } catch (const std::runtime_error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.message) << c.name;
  }
}

TEST(TokenStreams, PaddedTextStaysWithinTheBlock) {
  // A reader with a small text limit, so that the check can be reached with a short stream.
  struct Budgeted : mc2test::FakeStreams {
    uint64_t TextBudget() const override { return 100; }
  } reader;
  mc2::TokenContext ctx;
  ctx.reader = &reader;
  mc2::Slot slot;
  slot.kind = 2;
  slot.token_mode = 3;
  CheckedVector<uint8_t> entry(40, 'x');
  entry.push_back(0);
  reader.push_bytes(entry);
  // One new entry and two repeats. Each row is 40 bytes plus a space at both ends, so the three
  // come to 126 bytes against a limit of 100, although the dictionary stream has just 41. The
  // limit must therefore count the padded output and not the input.
  const CheckedVector<long> index{0, 1, 1};
  const CheckedVector<long> pads{1, 1, 1};
  mc2::TokenColumn out;
  try {
    mc2::DecodeTokenStreams(ctx, slot, 3, out, &index, nullptr, &pads);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "token text longer than the block allows");
  }
}

TEST(TokenPadding, Split) {
  // A pad is 8 times the leading spaces plus the trailing ones, each count capped at 7. Leading
  // spaces are taken first: ten spaces split into 7 and 3, giving 7 * 8 + 3 = 59. Of twenty, 14 go
  // into the pad as 63 and six stay in the bare text.
  const struct {
    std::string token, bare;
    long pad;
  } cases[] = {{"", "", 0},
               {"   ", "", 24},
               {std::string(10, ' '), "", 59},
               {std::string(20, ' '), std::string(6, ' '), 63},
               {" x ", "x", 9},
               {"ab" + std::string(10, ' '), "ab   ", 7},
               {"ab", "ab", 0}};
  CheckedVector<std::string> tokens, bare;
  for (const auto& c : cases) tokens.push_back(c.token);
  // The old entry checks that the split clears its output: if it appended, pads[0] would still be
  // 99.
  CheckedVector<long> pads{99};
  mc2::SplitTokenPadding(tokens, bare, pads);
  ASSERT_EQ(bare.size(), std::size(cases));
  for (size_t i = 0; i < bare.size(); ++i) {
    EXPECT_EQ(bare[i], cases[i].bare) << i;
    EXPECT_EQ(pads[i], cases[i].pad) << i;
  }
}

// Latent columns.

mc2::LatentParam binary32(int32_t source, int32_t decimals, int32_t half_up = 0) {
  return mc2::LatentParam{source, decimals, half_up};
}

TEST(LatentColumn, RunLengthKinds) {
  Region r({}, {0, 1, 5});
  // Run lengths, then one value for each run. The run of length 0 takes up its value 9 without
  // writing a row. The lengths add up to 5 of the 6 rows, and the last row stays 0.
  r.reader.push({2, 0, 3});
  r.reader.push({7, 9, 4});
  mc2::DecodeFloatColumn(r.ctx, 0, 0, 6);
  EXPECT_EQ(r.ctx.int_latents[0][0], (CheckedVector<long>{7, 7, 4, 4, 4, 0}));
  r.reader.push({3});
  // The value is the binary64 pattern without its low 20 bits: 0x3FF00000000 shifted left by 20 is
  // 0x3FF0000000000000, which is 1.0.
  r.reader.push({0x3FF00000000});
  mc2::DecodeFloatColumn(r.ctx, 0, 1, 3);
  const unsigned long one = mc2::F64Bits(1.0);
  EXPECT_EQ(r.ctx.real_latents[0][1], (CheckedVector<unsigned long>{one, one, one}));
  r.reader.push({0, 1});
  r.reader.push({5, 0x3FF00000000});
  mc2::DecodeFloatColumn(r.ctx, 0, 2, 1);
  EXPECT_EQ(r.ctx.real_latents[0][2], (CheckedVector<unsigned long>{one}));
  EXPECT_EQ(r.reader.labels, labels({"lat.0.len", "lat.0.val", "lat.1.len", "lat.1.q", "lat.2.len", "lat.2.q"}));
  // The lengths come from the stream, so their total has to be checked against the row count
  // before rows are written. The INT64_MAX case also catches a sum that could overflow.
  const struct {
    size_t latent;
    CheckedVector<long> len, values;
    uint64_t rows;
  } bad[] = {{0, {2, 3}, {1, 2}, 4},  // more rows than n
             {0, {2, 1}, {1}, 4},     // a run without its value
             {1, {0, 1}, {8}, 4},     // q needs a value for the empty run too
             {0, {INT64_MAX}, {1}, 4}};
  for (const auto& b : bad) {
    Region e({}, {0, 1});
    e.reader.push(b.len);
    e.reader.push(b.values);
    EXPECT_THROW(mc2::DecodeFloatColumn(e.ctx, 0, b.latent, b.rows), std::runtime_error);
    EXPECT_EQ(e.reader.Scopes(), std::vector<std::string>{"L3"});
  }
}

TEST(LatentColumn, Binary32CandidatesWorkedExample) {
  mc2::Slot decimal;
  decimal.kind = 5;
  decimal.decimals = 2;
  Region r({decimal}, {2}, {binary32(0, 2)});
  // Decimal values in hundredths, set directly in place of decoding column 0. Row 3 is negative
  // and has no candidates, so it takes nothing from the rank stream: five rows, four ranks.
  r.ctx.values[0][0] = {100000, 100000, 100000, -5, 100001};
  // Window 85 (from 1000.00: ulp 2^-14, half a cent 0.005), so a row of
  // 100000 has 163 candidates and 1000.0 is the 82nd: rank class 8.
  r.reader.push({81, 0, 500, 5});  // rank8: rows 0, 1, 2 and 4
  r.reader.push({});               // exc.rows
  r.reader.push({});               // exc.bits
  mc2::DecodeFloatColumn(r.ctx, 0, 0, 5);
  const CheckedVector<unsigned long>& out = r.ctx.real_latents[0][0];
  EXPECT_EQ(out[0], mc2::F64Bits(1000.0));
  // Candidates are in rising order, so rank 0 is the lowest one: 1000 - 81 * 2^-14, about
  // 999.99506. Rank 81 above is the middle of the 163.
  EXPECT_NEAR(mc2::F64Value(out[1]), 999.99506, 1e-5);
  EXPECT_EQ(out[2], mc2::kF64CanonicalNaN);  // rank 500 -> 170, past the 163 candidates
  EXPECT_EQ(out[3], mc2::kF64CanonicalNaN);  // negative: no candidate
  EXPECT_EQ(r.reader.labels, labels({"lat.0.rank8", "lat.0.exc.rows", "lat.0.exc.bits"}));
}

TEST(LatentColumn, Binary32ZerosExceptionsAndMessages) {
  mc2::Slot decimal;
  decimal.kind = 5;
  decimal.decimals = 2;
  {
    // Smallest positive 0.01: window 160; a zero row has +0.0 and the 160
    // smallest subnormals: 161 candidates.
    Region r({decimal}, {2}, {binary32(0, 2)});
    r.ctx.values[0][0] = {1, 0, 0};
    // Ranks count from 0, so 160 is the last of the 161 candidates of a zero row and 161 is one
    // too many.
    r.reader.push({0, 160, 161});
    r.reader.push({2});
    // The exception replaces what the rank gave row 2. Its bits are a signalling binary32 NaN, so
    // widening also sets the quiet bit.
    r.reader.push({static_cast<long>(0x7F800001)});
    mc2::DecodeFloatColumn(r.ctx, 0, 0, 3);
    EXPECT_EQ(r.ctx.real_latents[0][0][1], mc2::Sf32ToF64(160));    // the 161st candidate: 160 x 2^-149
    EXPECT_EQ(r.ctx.real_latents[0][0][2], 0x7FF8000020000000ull);  // the exception, widened
  }
  {
    // No row with more than one candidate: no rank stream at all.
    Region r({decimal}, {2}, {binary32(0, 0)});
    // The region above already holds its own copy of the slot, so this changes just the regions
    // built later in this test. The latent column takes its decimals from its own parameter.
    decimal.decimals = 0;
    r.ctx.values[0][0] = {-1, -2};
    r.reader.push({});
    r.reader.push({});
    mc2::DecodeFloatColumn(r.ctx, 0, 0, 2);
    EXPECT_EQ(r.reader.labels, labels({"lat.0.exc.rows", "lat.0.exc.bits"}));
  }
  // Decimals outside 0 to 18 are refused before a stream is read, so those cases supply none. In
  // the rank case two rows with candidates share one rank. In the exception cases the source is
  // negative, so the rank stream is absent and the first stream given is the exception rows.
  const struct {
    const char* name;
    mc2::LatentParam param;
    CheckedVector<long> source;
    std::vector<CheckedVector<long>> streams;
    uint64_t rows;
    const char* message;
  } cases[] = {
      {"decimals above 18", binary32(0, 19), {1}, {}, 1, "bad latent decimals"},
      {"negative decimals", binary32(0, -1), {1}, {}, 1, "bad latent decimals"},
      {"source column missing", binary32(4, 2), {1}, {}, 1, "index out of range"},
      {"source column short", binary32(0, 2), {1}, {}, 2, "index out of range"},
      {"rank stream short", binary32(0, 2), {100000, 100000}, {{1}}, 2, "index out of range"},
      {"exception row outside", binary32(0, 2), {-1}, {{1}, {0}}, 1, "index out of range"},
      {"exception bits missing", binary32(0, 2), {-1}, {{0}, {}}, 1, "index out of range"},
  };
  for (const auto& c : cases) {
    Region r({decimal}, {2}, {c.param});
    r.ctx.values[0][0] = c.source;
    for (const auto& s : c.streams) r.reader.push(s);
    std::string got = "(decoded)";
    try {
      mc2::DecodeFloatColumn(r.ctx, 0, 0, c.rows);
    } catch (const std::runtime_error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.message) << c.name;
  }
  Region r({decimal}, {0});
  // The class has a single latent column, so latent 1 and, below, class 1 are the first numbers
  // out of range.
  EXPECT_THROW(mc2::DecodeFloatColumn(r.ctx, 0, 1, 1), std::runtime_error);
  EXPECT_THROW(mc2::DecodeFloatColumn(r.ctx, 1, 0, 1), std::runtime_error);
}

}  // namespace
