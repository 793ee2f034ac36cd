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
mc2::TableProgram table_of(uint64_t rows, std::vector<mc2::TokenClass> columns) {
  mc2::TableProgram t;
  t.version = 0;
  t.rows = rows;
  t.columns = columns.size();
  std::vector<mc2::TokenClass> classes = {Structured({SlotItem(NumberSlot()), SlotItem(NumberSlot())})};
  std::vector<mc2::Segment> states;
  for (size_t m = 0; m < columns.size(); ++m) states.push_back(SlotItem(NumberSlot()));
  classes.push_back(Structured(states));
  classes.push_back(Structured({SlotItem(TokenSlot())}));
  classes.insert(classes.end(), columns.begin(), columns.end());
  t.program = ProgramOf(classes);
  return t;
}

Bytes table_body(const mc2::TableProgram& t) {
  ProgWriter w;
  w.Byte(t.version);
  if (t.version == 0) w.TableBody(t);
  return w.Written();
}

// The example table: four columns, a raw row, raw cells, quoting.
struct Example {
  mc2::TableProgram table;
  std::string text;
  Values raw_flags = {0, 0, 1, 0, 0};
  Values state_flags = {1, 0, 0, 1, 0};
  std::string long_exception;

  Example(uint32_t flags, bool exception = false) {
    mc2::Slot number = NumberSlot();
    number.exceptions = exception;
    table = table_of(5, {Structured({SlotItem(TokenSlot())}), Structured({SlotItem(TokenSlot())}),
                         Structured({SlotItem(number)}), Structured({Lit("$"), SlotItem(NumberSlot())})});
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
      body.TableBody(table);
      w.Stream(Values(body.Written().begin(), body.Written().end()));
    }
    w.Stream(raw_flags);
    w.Stream(state_flags);
    w.Stream({1, 3});  // column 0's states in the two state rows
    w.Stream({2, 1});
    w.Stream({0, 1});
    w.Stream({0, 1});
    TokenStreams(w, {"# raw line", "r", "s"});
    TokenStreams(w, {"a", "bb"});
    TokenStreams(w, {"x\"y", "", "42", "7"});
    w.Stream({9, 10});
    if (table.program.classes[5].items[0].slot.exceptions) {
      w.Stream({1});
      w.Stream({static_cast<int64_t>(long_exception.size())});
      w.Stream(BytesOf(long_exception));
    }
    w.Stream(last_column);
  }
};

TEST(Mc2TableInverse, RowsCellsQuotingAndLineEnds) {
  for (uint32_t flags = 0; flags < 4; ++flags) {
    for (bool carried : {false, true}) {
      Example e(flags);
      StreamSetWriter w;
      e.streams(w, carried);
      mc2::TableProgram program = e.table;
      if (carried) program.version = 1;
      EXPECT_EQ(DecodeError(SingleRegionBlock(12, table_body(program), e.text.size(), w), TextBytes(e.text)), "")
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
    const Bytes block = SingleRegionBlock(12, table_body(e.table), e.text.size(), w);
    for (bool fast : {true, false}) {
      mc2::SetDecodeFastPaths(fast);
      EXPECT_EQ(DecodeError(block, TextBytes(e.text)), "") << exception << " " << fast;
    }
    mc2::SetDecodeFastPaths(true);
  }
}

TEST(Mc2TableInverse, KeysAcrossColumnClasses) {
  // Column 3 adds column 2's values through a type-8 key; both have rows in
  // the state rows only, so each gets its own row list.
  Example e(0);
  mc2::TStage add;
  add.type = 4;
  add.keys.push_back({8, 5, 0, 6, 0});
  e.table.program.classes[6].items[1].slot.main_stages = {add};
  StreamSetWriter w;
  e.streams(w, false, {1 - 9, 2 - 10});
  EXPECT_EQ(DecodeError(SingleRegionBlock(12, table_body(e.table), e.text.size(), w), TextBytes(e.text)), "");

  // Two columns with a cell in every non-raw row share the list of those
  // rows.
  mc2::TableProgram dense = table_of(3, {Structured({SlotItem(NumberSlot())}), Structured({SlotItem(NumberSlot())})});
  dense.program.classes[4].items[0].slot.main_stages = {add};
  dense.program.classes[4].items[0].slot.main_stages[0].keys[0] = {8, 3, 0, 4, 0};
  StreamSetWriter d;
  d.Stream({0, 1, 0});
  d.Stream({1, 0, 0});
  d.Stream({1});
  d.Stream({1});
  TokenStreams(d, {"raw"});
  d.Stream({1, 2});
  d.Stream({10, 10});
  const std::string text = "1,11\nraw\n2,12\n";
  EXPECT_EQ(DecodeError(SingleRegionBlock(12, table_body(dense), text.size(), d), TextBytes(text)), "");
}

TEST(Mc2TableInverse, EmptyAndSingleColumnTables) {
  mc2::TableProgram none = table_of(0, {Structured({SlotItem(NumberSlot())})});
  StreamSetWriter w;
  for (int i = 0; i < 6; ++i) w.empty();
  EXPECT_EQ(DecodeError(SingleRegionBlock(12, table_body(none), 0, w), {}), "");
  EXPECT_EQ(CheckDecode(SingleRegionBlock(12, table_body(none), 1, w), 1).message, "table: output length mismatch");
  // One column: no delimiters; plain rows before the first state row and
  // rows whose states are all 0 print nothing but the line end.
  mc2::TableProgram one = table_of(3, {Structured({SlotItem(NumberSlot())})});
  StreamSetWriter o;
  o.Stream({0, 0, 0});
  o.Stream({0, 1, 0});
  o.Stream({0});
  o.empty();
  o.empty();
  o.empty();
  EXPECT_EQ(DecodeError(SingleRegionBlock(12, table_body(one), 3, o), TextBytes("\n\n\n")), "");
  // Three columns, all empty: d - 1 delimiters.
  mc2::TableProgram three = table_of(1, {Structured({SlotItem(NumberSlot())}), Structured({SlotItem(NumberSlot())}),
                                         Structured({SlotItem(NumberSlot())})});
  StreamSetWriter t;
  t.Stream({0});
  t.Stream({0});
  for (int i = 0; i < 3 + 2 + 3; ++i) t.empty();
  EXPECT_EQ(DecodeError(SingleRegionBlock(12, table_body(three), 3, t), TextBytes(",,\n")), "");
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
    mc2::TableProgram t = table_of(2, {Structured({SlotItem(NumberSlot())})});
    StreamSetWriter w;
    w.Stream(c.raw_flags);
    w.Stream(c.state_flags);
    w.Stream(c.states0);
    TokenStreams(w, c.raw_tokens);
    w.Stream({1, 2});
    EXPECT_EQ(CheckDecode(SingleRegionBlock(12, table_body(t), c.length, w), c.length).message, c.error) << c.name;
  }
  // A number column shorter than its rows (a token column always has its
  // rows: its short "len" stream fails while decoding).
  for (bool token : {true, false}) {
    mc2::TableProgram t = table_of(2, {Structured({SlotItem(token ? TokenSlot() : NumberSlot())})});
    StreamSetWriter w;
    w.Stream({0, 0});
    w.Stream({1, 0});
    w.Stream({1});
    TokenStreams(w, {});
    if (token) {
      TokenStreams(w, {"a"});
    } else {
      w.Stream({1});
    }
    EXPECT_EQ(CheckDecode(SingleRegionBlock(12, table_body(t), 4, w), 4).message,
              token ? "index out of range" : "table: column row");
  }
  // Rows far beyond the region are refused before anything is sized.
  mc2::TableProgram huge = table_of(uint64_t{1} << 40, {Structured({SlotItem(NumberSlot())})});
  StreamSetWriter h;
  EXPECT_EQ(CheckDecode(SingleRegionBlock(12, table_body(huge), 10, h), 10).message, "table: output overrun");
  // Delimiters alone would need more than the region: refused before any
  // row list is sized.
  mc2::TableProgram wide = table_of(10, {Structured({SlotItem(NumberSlot())}), Structured({SlotItem(NumberSlot())}),
                                         Structured({SlotItem(NumberSlot())})});
  StreamSetWriter d;
  d.Stream(Values(10, 0));
  d.Stream(Values(10, 0));
  for (int i = 0; i < 3; ++i) d.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(12, table_body(wide), 5, d), 5).message, "table: output overrun");
  // Class 1 must come second.
  mc2::TableProgram order = table_of(0, {Structured({SlotItem(NumberSlot())})});
  order.program.class_order = {0, 2, 1, 3};
  StreamSetWriter o;
  o.empty();
  o.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(12, table_body(order), 0, o), 0).message,
            "table: class 1 must follow class 0");
}

TEST(Mc2TableProgram, BodyChecks) {
  auto error = [](const mc2::TableProgram& t) {
    const Bytes b = table_body(t);
    mc2::ProgReader r(b.data(), b.data() + b.size());
    return ErrorOf([&] { mc2::KindById(12).Parse(r, 0); });
  };
  auto base = [] { return table_of(1, {Structured({SlotItem(NumberSlot())})}); };
  EXPECT_EQ(error(base()), "");
  struct Case {
    const char* error;
    void (*mutate)(mc2::TableProgram&);
  };
  const Case cases[] = {
      {"table: bad flags", [](mc2::TableProgram& t) { t.flags = 4; }},
      {"table: bad layout", [](mc2::TableProgram& t) { t.quote = ','; }},
      {"table: bad layout", [](mc2::TableProgram& t) { t.delim = '\n'; }},
      {"table: bad layout", [](mc2::TableProgram& t) { t.quote = '\r'; }},
      {"table: bad layout", [](mc2::TableProgram& t) { t.columns = 0; }},
      {"table: bad layout", [](mc2::TableProgram& t) { t.columns = 100001; }},
      {"table: class count", [](mc2::TableProgram& t) { t.columns = 2; }},
      {"table: class shapes",
       [](mc2::TableProgram& t) {
         t.program.classes[0].items.pop_back(), t.program.classes[0].column_items.pop_back(),
             t.program.classes[0].slot_count = 1, t.program.classes[0].ops.pop_back();
       }},
      {"table: row classes hold numbers only",
       [](mc2::TableProgram& t) { t.program.classes[0].items[0].slot = TokenSlot(); }},
      {"table: row classes hold numbers only",
       [](mc2::TableProgram& t) {
         t.program.classes[1].items.insert(t.program.classes[1].items.begin(), Lit("x")),
             t.program.classes[1].column_items[0] = 1;
       }},
      {"table: the raw class is one token",
       [](mc2::TableProgram& t) { t.program.classes[2].items[0].slot = NumberSlot(); }},
      {"table: the raw class is one token",
       [](mc2::TableProgram& t) {
         t.program.classes[2].items.insert(t.program.classes[2].items.begin(), Lit("x")),
             t.program.classes[2].column_items[0] = 1;
       }},
      {"table: class order",
       [](mc2::TableProgram& t) {
         t.program.class_order = {1, 0, 2, 3};
       }},
      {"table: class order",
       [](mc2::TableProgram& t) {
         t.program.class_order = {0, 1, 2};
       }},
      {"table: class order",
       [](mc2::TableProgram& t) {
         t.program.class_order = {0, 1, 1, 3};
       }},
      {"table: a class without slots", [](mc2::TableProgram& t) { t.program.classes[3].has_runs = true; }},
      {"table: a class without slots", [](mc2::TableProgram& t) { t.program.classes[3].ref = 0; }},
      {"table: op out of range", [](mc2::TableProgram& t) { t.program.classes[3].ops[0].index = 1; }},
      {"table: op out of range",
       [](mc2::TableProgram& t) {
         t.program.classes[3].ops[0] = {0, 0};
       }},
      {"table: format out of range",
       [](mc2::TableProgram& t) { t.program.classes[3].items[0].slot.min_decimals = 19; }},
  };
  for (const Case& c : cases) {
    mc2::TableProgram t = base();
    c.mutate(t);
    EXPECT_EQ(error(t), c.error);
  }
  mc2::TableProgram ok = base();
  ok.delim = '\t';
  ok.program.class_order = {0, 1, 3, 2};
  EXPECT_EQ(error(ok), "");
  mc2::TableProgram big = table_of(1, std::vector<mc2::TokenClass>(100000, Structured({SlotItem(NumberSlot())})));
  EXPECT_EQ(error(big), "");
  // Version 1 reads nothing more; other versions are refused.
  const Bytes v1 = {1};
  mc2::ProgReader r(v1.data(), v1.data() + 1);
  const auto p = std::static_pointer_cast<mc2::TableProgram>(mc2::KindById(12).Parse(r, 0));
  EXPECT_EQ(p->parsed, 0);
  EXPECT_EQ(p->delim, uint32_t{','});
  const Bytes v2 = {2};
  mc2::ProgReader r2(v2.data(), v2.data() + 1);
  EXPECT_EQ(ErrorOf([&] { mc2::KindById(12).Parse(r2, 0); }), "table: unknown version");
}

}  // namespace
