// Table regions: the table body and its checks, the row-state machine,
// cells of every state and shape with quoting, raw rows and raw cells, line
// ends, bodies carried in the region, keys across column classes, the
// direct number path against the buffered one, and the messages.
#include <gtest/gtest.h>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/decoder/mc2_rans.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_table_program.hpp"
#include "support/mc2_class_builders.hpp"
#include "support/mc2_block_fixtures.hpp"

namespace {

using namespace mc2test;

// Classes 0 (row kinds), 1 (states, one per column), 2 (raw tokens), then
// the given column classes.
m2::TableProgram table_of(uint64_t rows, std::vector<m2::TokenClass> columns) {
  m2::TableProgram t;
  t.version = 0;
  t.rows = rows;
  t.columns = columns.size();
  std::vector<m2::TokenClass> classes = {structured({slot_item(number_slot()), slot_item(number_slot())})};
  std::vector<m2::Segment> states;
  for (size_t m = 0; m < columns.size(); ++m) states.push_back(slot_item(number_slot()));
  classes.push_back(structured(states));
  classes.push_back(structured({slot_item(token_slot())}));
  classes.insert(classes.end(), columns.begin(), columns.end());
  t.program = program_of(classes);
  return t;
}

Bytes table_body(const m2::TableProgram& t) {
  ProgWriter w;
  w.byte(t.version);
  if (t.version == 0) w.table_body(t);
  return w.bytes();
}

// The example table: four columns, a raw row, raw cells, quoting.
struct Example {
  m2::TableProgram table;
  std::string text;
  Values raw_flags = {0, 0, 1, 0, 0};
  Values state_flags = {1, 0, 0, 1, 0};
  std::string long_exception;

  Example(uint32_t flags, bool exception = false) {
    tv::Slot number = number_slot();
    number.exceptions = exception;
    table = table_of(5, {structured({slot_item(token_slot())}), structured({slot_item(token_slot())}),
                         structured({slot_item(number)}), structured({lit("$"), slot_item(number_slot())})});
    table.flags = flags;
    long_exception = std::string(100, 'e');
    const std::string end = flags & 1 ? "\r\n" : "\n";
    const std::string third = exception ? long_exception : "10";
    text = "a,\"x\"\"y\",," + end + "bb,\"\",," + end + "# raw line\n" + "r,42,9,$1" + end + "s,7," + third + ",$2";
    if (!(flags & 2)) text += end;
  }

  // `last_column`: the values of column 3's slot as its stages leave them.
  void streams(StreamSetWriter& w, bool carried = false, const Values& last_column = {1, 2}) const {
    if (carried) {
      ProgWriter body;
      body.table_body(table);
      w.stream(Values(body.bytes().begin(), body.bytes().end()));
    }
    w.stream(raw_flags);
    w.stream(state_flags);
    w.stream({1, 3});  // column 0's states in the two state rows
    w.stream({2, 1});
    w.stream({0, 1});
    w.stream({0, 1});
    token_streams(w, {"# raw line", "r", "s"});
    token_streams(w, {"a", "bb"});
    token_streams(w, {"x\"y", "", "42", "7"});
    w.stream({9, 10});
    if (table.program.classes[5].items[0].slot.exceptions) {
      w.stream({1});
      w.stream({static_cast<int64_t>(long_exception.size())});
      w.stream(bytes_of(long_exception));
    }
    w.stream(last_column);
  }
};

TEST(Mc2TableInverse, RowsCellsQuotingAndLineEnds) {
  for (uint32_t flags = 0; flags < 4; ++flags) {
    for (bool carried : {false, true}) {
      Example e(flags);
      StreamSetWriter w;
      e.streams(w, carried);
      m2::TableProgram program = e.table;
      if (carried) program.version = 1;
      EXPECT_EQ(decode_error(single_region_block(12, table_body(program), e.text.size(), w), text_bytes(e.text)), "")
          << flags << " " << carried;
    }
  }
}

// The direct number path (80 bytes of room) and the buffered one write the
// same bytes, exceptions of any length included.
TEST(Mc2TableInverse, DirectNumbersMatchTheBufferedPath) {
  for (bool exception : {false, true}) {
    Example e(0, exception);
    StreamSetWriter w;
    e.streams(w);
    const Bytes block = single_region_block(12, table_body(e.table), e.text.size(), w);
    for (bool fast : {true, false}) {
      m2::set_decode_fast_paths(fast);
      EXPECT_EQ(decode_error(block, text_bytes(e.text)), "") << exception << " " << fast;
    }
    m2::set_decode_fast_paths(true);
  }
}

TEST(Mc2TableInverse, KeysAcrossColumnClasses) {
  // Column 3 adds column 2's values through a type-8 key; both have rows in
  // the state rows only, so each gets its own row list.
  Example e(0);
  tv::TStage add;
  add.type = 4;
  add.keys.push_back({8, 5, 0, 6, 0});
  e.table.program.classes[6].items[1].slot.main_stages = {add};
  StreamSetWriter w;
  e.streams(w, false, {1 - 9, 2 - 10});
  EXPECT_EQ(decode_error(single_region_block(12, table_body(e.table), e.text.size(), w), text_bytes(e.text)), "");

  // Two columns with a cell in every non-raw row share the list of those
  // rows.
  m2::TableProgram dense = table_of(3, {structured({slot_item(number_slot())}), structured({slot_item(number_slot())})});
  dense.program.classes[4].items[0].slot.main_stages = {add};
  dense.program.classes[4].items[0].slot.main_stages[0].keys[0] = {8, 3, 0, 4, 0};
  StreamSetWriter d;
  d.stream({0, 1, 0});
  d.stream({1, 0, 0});
  d.stream({1});
  d.stream({1});
  token_streams(d, {"raw"});
  d.stream({1, 2});
  d.stream({10, 10});
  const std::string text = "1,11\nraw\n2,12\n";
  EXPECT_EQ(decode_error(single_region_block(12, table_body(dense), text.size(), d), text_bytes(text)), "");
}

TEST(Mc2TableInverse, EmptyAndSingleColumnTables) {
  m2::TableProgram none = table_of(0, {structured({slot_item(number_slot())})});
  StreamSetWriter w;
  for (int i = 0; i < 6; ++i) w.empty();
  EXPECT_EQ(decode_error(single_region_block(12, table_body(none), 0, w), {}), "");
  EXPECT_EQ(check_decode(single_region_block(12, table_body(none), 1, w), 1).message, "table: output length mismatch");
  // One column: no delimiters; plain rows before the first state row and
  // rows whose states are all 0 print nothing but the line end.
  m2::TableProgram one = table_of(3, {structured({slot_item(number_slot())})});
  StreamSetWriter o;
  o.stream({0, 0, 0});
  o.stream({0, 1, 0});
  o.stream({0});
  o.empty();
  o.empty();
  o.empty();
  EXPECT_EQ(decode_error(single_region_block(12, table_body(one), 3, o), text_bytes("\n\n\n")), "");
  // Three columns, all empty: d - 1 delimiters.
  m2::TableProgram three = table_of(1, {structured({slot_item(number_slot())}), structured({slot_item(number_slot())}),
                              structured({slot_item(number_slot())})});
  StreamSetWriter t;
  t.stream({0});
  t.stream({0});
  for (int i = 0; i < 3 + 2 + 3; ++i) t.empty();
  EXPECT_EQ(decode_error(single_region_block(12, table_body(three), 3, t), text_bytes(",,\n")), "");
}

TEST(Mc2TableInverse, Messages) {
  struct Case {
    const char* name;
    Values raw_flags;
    Values state_flags;
    Values states0;
    std::vector<std::string> raw_tokens;
    uint64_t length;
    const char* error;
  };
  const Case cases[] = {
      {"row kinds", {0}, {1, 0}, {1}, {}, 4, "table: row kinds"},
      {"bad row kind", {2, 0}, {1, 0}, {1}, {}, 4, "table: bad row kind"},
      {"negative row kind", {0, -1}, {1, 0}, {1}, {}, 4, "table: bad row kind"},
      {"raw line with states", {1, 0}, {1, 0}, {1}, {}, 4, "table: a raw line with states"},
      {"states", {0, 0}, {1, 1}, {1}, {}, 4, "table: states"},
      {"bad state", {0, 0}, {1, 0}, {4}, {}, 4, "table: bad state"},
      // A token column always holds its class's rows; a short "len" stream
      // fails while it is decoded.
      {"raw tokens", {1, 1}, {0, 0}, {}, {"x"}, 4, "index out of range"},
      {"overrun", {0, 0}, {1, 0}, {1}, {}, 3, "table: output overrun"},
      {"length mismatch", {0, 0}, {1, 0}, {1}, {}, 5, "table: output length mismatch"},
  };
  for (const Case& c : cases) {
    m2::TableProgram t = table_of(2, {structured({slot_item(number_slot())})});
    StreamSetWriter w;
    w.stream(c.raw_flags);
    w.stream(c.state_flags);
    w.stream(c.states0);
    token_streams(w, c.raw_tokens);
    w.stream({1, 2});
    EXPECT_EQ(check_decode(single_region_block(12, table_body(t), c.length, w), c.length).message, c.error) << c.name;
  }
  // A number column shorter than its rows (a token column always has its
  // rows: its short "len" stream fails while decoding).
  for (bool token : {true, false}) {
    m2::TableProgram t = table_of(2, {structured({slot_item(token ? token_slot() : number_slot())})});
    StreamSetWriter w;
    w.stream({0, 0});
    w.stream({1, 0});
    w.stream({1});
    token_streams(w, {});
    if (token) {
      token_streams(w, {"a"});
    } else {
      w.stream({1});
    }
    EXPECT_EQ(check_decode(single_region_block(12, table_body(t), 4, w), 4).message,
              token ? "index out of range" : "table: column row");
  }
  // Rows far beyond the region are refused before anything is sized.
  m2::TableProgram huge = table_of(uint64_t{1} << 40, {structured({slot_item(number_slot())})});
  StreamSetWriter h;
  EXPECT_EQ(check_decode(single_region_block(12, table_body(huge), 10, h), 10).message, "table: output overrun");
  // Delimiters alone would need more than the region: refused before any
  // row list is sized.
  m2::TableProgram wide = table_of(10, {structured({slot_item(number_slot())}), structured({slot_item(number_slot())}),
                              structured({slot_item(number_slot())})});
  StreamSetWriter d;
  d.stream(Values(10, 0));
  d.stream(Values(10, 0));
  for (int i = 0; i < 3; ++i) d.empty();
  EXPECT_EQ(check_decode(single_region_block(12, table_body(wide), 5, d), 5).message, "table: output overrun");
  // Class 1 must come second.
  m2::TableProgram order = table_of(0, {structured({slot_item(number_slot())})});
  order.program.class_order = {0, 2, 1, 3};
  StreamSetWriter o;
  o.empty();
  o.empty();
  EXPECT_EQ(check_decode(single_region_block(12, table_body(order), 0, o), 0).message,
            "table: class 1 must follow class 0");
}

TEST(Mc2TableProgram, BodyChecks) {
  auto error = [](const m2::TableProgram& t) {
    const Bytes b = table_body(t);
    m2::ProgReader r(b.data(), b.data() + b.size());
    return error_of([&] { m2::kind_by_id(12).parse(r, 0); });
  };
  auto base = [] { return table_of(1, {structured({slot_item(number_slot())})}); };
  EXPECT_EQ(error(base()), "");
  struct Case {
    const char* error;
    void (*mutate)(m2::TableProgram&);
  };
  const Case cases[] = {
      {"table: bad flags", [](m2::TableProgram& t) { t.flags = 4; }},
      {"table: bad layout", [](m2::TableProgram& t) { t.quote = ','; }},
      {"table: bad layout", [](m2::TableProgram& t) { t.delim = '\n'; }},
      {"table: bad layout", [](m2::TableProgram& t) { t.quote = '\r'; }},
      {"table: bad layout", [](m2::TableProgram& t) { t.columns = 0; }},
      {"table: bad layout", [](m2::TableProgram& t) { t.columns = 100001; }},
      {"table: class count", [](m2::TableProgram& t) { t.columns = 2; }},
      {"table: class shapes", [](m2::TableProgram& t) { t.program.classes[0].items.pop_back(), t.program.classes[0].column_items.pop_back(), t.program.classes[0].slot_count = 1, t.program.classes[0].ops.pop_back(); }},
      {"table: row classes hold numbers only", [](m2::TableProgram& t) { t.program.classes[0].items[0].slot = token_slot(); }},
      {"table: row classes hold numbers only", [](m2::TableProgram& t) { t.program.classes[1].items.insert(t.program.classes[1].items.begin(), lit("x")), t.program.classes[1].column_items[0] = 1; }},
      {"table: the raw class is one token", [](m2::TableProgram& t) { t.program.classes[2].items[0].slot = number_slot(); }},
      {"table: the raw class is one token", [](m2::TableProgram& t) { t.program.classes[2].items.insert(t.program.classes[2].items.begin(), lit("x")), t.program.classes[2].column_items[0] = 1; }},
      {"table: class order", [](m2::TableProgram& t) { t.program.class_order = {1, 0, 2, 3}; }},
      {"table: class order", [](m2::TableProgram& t) { t.program.class_order = {0, 1, 2}; }},
      {"table: class order", [](m2::TableProgram& t) { t.program.class_order = {0, 1, 1, 3}; }},
      {"table: a class without slots", [](m2::TableProgram& t) { t.program.classes[3].has_runs = true; }},
      {"table: a class without slots", [](m2::TableProgram& t) { t.program.classes[3].ref = 0; }},
      {"table: op out of range", [](m2::TableProgram& t) { t.program.classes[3].ops[0].index = 1; }},
      {"table: op out of range", [](m2::TableProgram& t) { t.program.classes[3].ops[0] = {0, 0}; }},
      {"table: format out of range", [](m2::TableProgram& t) { t.program.classes[3].items[0].slot.min_decimals = 19; }},
  };
  for (const Case& c : cases) {
    m2::TableProgram t = base();
    c.mutate(t);
    EXPECT_EQ(error(t), c.error);
  }
  m2::TableProgram ok = base();
  ok.delim = '\t';
  ok.program.class_order = {0, 1, 3, 2};
  EXPECT_EQ(error(ok), "");
  m2::TableProgram big = table_of(1, std::vector<m2::TokenClass>(100000, structured({slot_item(number_slot())})));
  EXPECT_EQ(error(big), "");
  // Version 1 reads nothing more; other versions are refused.
  const Bytes v1 = {1};
  m2::ProgReader r(v1.data(), v1.data() + 1);
  const auto p = std::static_pointer_cast<m2::TableProgram>(m2::kind_by_id(12).parse(r, 0));
  EXPECT_EQ(p->parsed, 0);
  EXPECT_EQ(p->delim, uint32_t{','});
  const Bytes v2 = {2};
  m2::ProgReader r2(v2.data(), v2.data() + 1);
  EXPECT_EQ(error_of([&] { m2::kind_by_id(12).parse(r2, 0); }), "table: unknown version");
}

}  // namespace
