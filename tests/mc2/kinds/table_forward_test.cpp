// Table regions: the parser's cells, states and raw lines in the worked
// layouts, the forward's messages and body writer, and round trips of CSV
// and TSV tables with quoting, ragged rows, CR LF lines, number, token and
// float-print columns, and random bytes.
#include <gtest/gtest.h>

#include <random>

#include "kind_round_trip.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/kinds/mc2_table_forward.hpp"
#include "mc2/kinds/mc2_table_parse.hpp"
#include "mc2/mc2_float_print.hpp"
#include "support/mc2_test_encoder.hpp"
#include "support/mc2_class_builders.hpp"

namespace {

using namespace mc2test;
using mc2::CheckedVector;

// A table program: its row, states and raw classes, then one class per
// column; version 0 (the body in the program).
std::shared_ptr<mc2::TableProgram> table(std::vector<mc2::TokenClass> columns, char delim = ',', char quote = '"',
                                         uint32_t flags = 0, uint64_t rows = 0) {
  std::vector<mc2::TokenClass> classes;
  classes.push_back(Structured({SlotItem(NumberSlot()), SlotItem(NumberSlot())}));
  std::vector<mc2::Segment> states;
  for (size_t j = 0; j < columns.size(); ++j) states.push_back(SlotItem(NumberSlot()));
  classes.push_back(Structured(states));
  classes.push_back(Structured({SlotItem(TokenSlot())}));
  for (mc2::TokenClass& c : columns) classes.push_back(std::move(c));
  auto t = std::make_shared<mc2::TableProgram>();
  t->version = 0;
  t->parsed = 1;
  t->delim = static_cast<uint8_t>(delim);
  t->quote = static_cast<uint8_t>(quote);
  t->flags = flags;
  t->rows = rows;
  t->columns = columns.size();
  t->program = ProgramOf(classes);
  return t;
}

mc2::TokenClass token_column() { return Structured({SlotItem(TokenSlot())}); }
mc2::TokenClass number_column(mc2::Slot s = NumberSlot()) { return Structured({SlotItem(s)}); }

struct Parsed {
  bool ok = false;
  mc2::TableParse parse;
};

Parsed parse(const mc2::TableProgram& t, const std::string& text, uint64_t expected = 0) {
  Parsed p;
  p.ok = mc2::ParseTableRegion(t, reinterpret_cast<const uint8_t*>(text.data()), text.size(), p.parse, expected);
  return p;
}

// The forward's round trip through the inverse and through a block, with
// the region's row count set as the forward needs it.
std::string table_round_trip(std::shared_ptr<mc2::TableProgram> t, const std::string& text) {
  Parsed p = parse(*t, text);
  if (!p.ok) return "does not parse";
  t->rows = p.parse.row_kinds.size();
  const Bytes data(text.begin(), text.end());
  std::string error = stream_round_trip(12, *t, data);
  if (!error.empty()) return "streams: " + error;
  error = block_round_trip(12, ProgWriter().Byte(0).TableBody(*t).Written(), *t, data);
  if (!error.empty()) return "block: " + error;
  // The same with the body in the region's first stream.
  auto carried = std::make_shared<mc2::TableProgram>(*t);
  carried->version = 1;
  const Bytes body = ProgWriter().TableBody(*t).Written();
  carried->prog_bytes.assign(body.begin(), body.end());
  error = block_round_trip(12, {1}, *carried, data);
  return error.empty() ? "" : "version 1: " + error;
}

TEST(Mc2TableParse, WorkedLayouts) {
  const auto three = table({token_column(), token_column(), token_column()}, ',', '\'');
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::vector<long> kinds;
    std::vector<std::string> raw;
  };
  const Case cases[] = {
      {"a quoted cell with a delimiter", "a,'b,c',d\n", true, {0}, {}},
      {"too few cells", "a,b\n", true, {1}, {"a,b"}},
      {"too many cells", "a,b,c,d\n", true, {1}, {"a,b,c,d"}},
      {"a doubled quote", "a,'x''y',d\n", true, {0}, {}},
      {"text after a closing quote", "a,'x'y,d\n", true, {1}, {"a,'x'y,d"}},
      {"an unterminated quote: its first line raw", "a,'b\nc,d,e\n", true, {1, 0}, {"a,'b"}},
      {"a quoted line feed", "a,'b\nc',d\n", true, {0}, {}},
      {"an empty line", "\n", true, {1}, {""}},
      {"no final line feed needs flags bit 1", "a,b,c", false, {}, {}},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(*three, c.text);
    EXPECT_EQ(p.ok, c.ok) << c.what;
    if (!p.ok) continue;
    EXPECT_EQ(std::vector<long>(p.parse.row_kinds.begin(), p.parse.row_kinds.end()), c.kinds) << c.what;
    EXPECT_EQ(std::vector<std::string>(p.parse.raw_texts.begin(), p.parse.raw_texts.end()), c.raw) << c.what;
  }
  const Parsed quoted = parse(*three, "a,'b,c',d\na,'x''y',\n");
  EXPECT_EQ(quoted.parse.class_columns[4].tokens[0], (CheckedVector<std::string>{"b,c", "x'y"}));
  EXPECT_EQ(quoted.parse.column_states[1], (CheckedVector<long>{2, 2}));
  EXPECT_EQ(quoted.parse.column_states[2], (CheckedVector<long>{1, 0}));
  EXPECT_EQ(quoted.parse.state_flags, (CheckedVector<long>{1, 1}));
  // One column: an empty line is a row of one empty cell, and an all-empty
  // first row changes no state.
  const Parsed one = parse(*table({token_column()}), "\n\nx\n");
  EXPECT_EQ(one.parse.row_kinds, (CheckedVector<long>{0, 0, 0}));
  EXPECT_EQ(one.parse.state_flags, (CheckedVector<long>{0, 0, 1}));
  // CR LF lines: a line ending in LF alone is raw; in LF mode the CR stays
  // in the last cell.
  const auto crlf = table({token_column(), token_column()}, ',', '"', 1);
  EXPECT_EQ(parse(*crlf, "a,b\r\nc,d\n").parse.row_kinds, (CheckedVector<long>{0, 1}));
  EXPECT_EQ(parse(*table({token_column(), token_column()}), "a,b\r\n").parse.class_columns[4].tokens[0],
            (CheckedVector<std::string>{"b\r"}));
  // The end rule, and the expected row count.
  const auto open_end = table({token_column()}, ',', '"', 2);
  EXPECT_TRUE(parse(*open_end, "a\nb").ok);
  EXPECT_FALSE(parse(*open_end, "a\nb\n").ok);
  EXPECT_TRUE(parse(*table({token_column()}), "").ok);
  EXPECT_FALSE(parse(*open_end, "").ok);
  EXPECT_FALSE(parse(*table({token_column()}), "a\nb\nc\nd\n", 5).ok);
  EXPECT_TRUE(parse(*table({token_column()}), "a\nb\nc\nd\n", 4).ok);
}

TEST(Mc2TableParse, NumberCells) {
  mc2::Slot with_flags = NumberSlot(1, 2);
  with_flags.negative_zeros = true;
  with_flags.exceptions = true;
  const auto t = table({number_column(), number_column(with_flags)});
  const Parsed p = parse(*t, "1,-.00\n-0,1.5\n72057594037927936,1e3\n");
  ASSERT_TRUE(p.ok);
  // "-0" needs a flag the first column cannot carry; 2^56 is out of range:
  // both raw cells.  "1.5" has too few places and "1e3" is no fixed
  // number: exceptions of the second column.
  EXPECT_EQ(p.parse.raw_texts, (CheckedVector<std::string>{"-0", "72057594037927936"}));
  const mc2::ClassColumns& second = p.parse.class_columns[4];
  EXPECT_EQ(second.values[0], (CheckedVector<long>{0, 0, 0}));
  EXPECT_EQ(second.print_flags[0], (CheckedVector<uint8_t>{1, 0, 0}));
  EXPECT_EQ(second.exception_rows[0], (CheckedVector<int32_t>{1, 2}));
  EXPECT_EQ(second.exception_texts[0], (CheckedVector<std::string>{"1.5", "1e3"}));
}

TEST(Mc2TableForward, MessagesAndBody) {
  auto t = table({token_column()});
  t->rows = 1;
  EXPECT_EQ(ErrorOf([&] { forward_streams(12, *t, {'a', 'b'}); }), "table: the region does not parse");
  t->parsed = 0;
  EXPECT_EQ(ErrorOf([&] { forward_streams(12, *t, {'a', '\n'}); }), "table: forward needs the program");
  mc2::CheckedVector<uint8_t> out;
  EXPECT_EQ(ErrorOf([&] { mc2::KindWriterById(12).Write(*t, out); }),
            "table programs are written by discovery (the body bytes are kept in the region)");
  // Precomputed streams pass through; an empty store gives none.
  mc2test::TestEncoder().table_hints.streams = {{7}};
  mc2test::TestEncoder().table_hints.ready = true;
  EXPECT_EQ(forward_streams(12, *t, {'x'}), (Streams{{7}}));
  mc2test::TestEncoder().table_hints.ready = true;
  EXPECT_EQ(forward_streams(12, *t, {'x'}), Streams{});
  EXPECT_FALSE(mc2test::TestEncoder().table_hints.ready);
  mc2test::TestEncoder().Reset();
  // The body: delimiter, quote, flags, rows, columns and the class program.
  t->rows = 300;
  mc2::CheckedVector<uint8_t> body;
  const mc2::CheckedVector<uint8_t> classes{9, 9};
  mc2::WriteTableBody(body, *t, classes);
  EXPECT_EQ(body, (mc2::CheckedVector<uint8_t>{',', '"', 0, 0xAC, 0x02, 1, 9, 9}));
}

std::string csv_rows(size_t n, uint32_t seed, const char* eol) {
  std::mt19937 rng(seed);
  const char* cities[] = {"Oslo", "Lima", "New York, NY", "\"Quoted\" City", "Zürich"};
  std::string s = std::string("id,city,price,qty,note") + eol;
  for (size_t i = 0; i < n; ++i) {
    const std::string city = cities[rng() % 5];
    const bool quote = city.find(',') != std::string::npos || city.find('"') != std::string::npos || rng() % 9 == 0;
    std::string quoted = "\"";
    for (char c : city) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    char price[32];
    std::snprintf(price, sizeof price, "%u.%02u", static_cast<unsigned>(rng() % 500), static_cast<unsigned>(rng() % 100));
    s += std::to_string(1000 + i) + "," + (quote ? quoted : city) + "," + (rng() % 40 == 0 ? "N/A" : price) + "," +
         std::to_string(rng() % 20) + "," + (rng() % 3 ? "" : "\"multi\nline \"\"note\"\"\"") + eol;
    if (rng() % 50 == 0) s += std::string("# a ragged comment line") + eol;
    if (rng() % 70 == 0) s += std::string("1,2") + eol;
  }
  return s;
}

TEST(Mc2TableForward, CsvAndTsvRoundTrips) {
  mc2::Slot price = NumberSlot(1, 2);
  price.exceptions = true;
  mc2::Slot mode_token = TokenSlot();
  mode_token.token_mode = 1;
  // id, city, price, qty, note: a delta-coded id, a pooled city, a fixed
  // price with exceptions, a small count and a quoted note.
  mc2::Slot id = NumberSlot();
  id.main_stages.emplace_back();  // delta
  auto csv = [&](uint32_t flags) {
    return table(
        {number_column(id), Structured({SlotItem(mode_token)}), number_column(price), number_column(), token_column()},
        ',', '"', flags);
  };
  std::string text = csv_rows(400, 1, "\n");
  EXPECT_EQ(table_round_trip(csv(0), text), "");
  text.pop_back();
  EXPECT_EQ(table_round_trip(csv(2), text), "");
  EXPECT_EQ(table_round_trip(csv(1), csv_rows(300, 2, "\r\n")), "");
  // Tab separated, never quoted, with a float-print column and a cell that
  // holds two numbers.
  mc2::Slot printed = NumberSlot(5, 3);
  printed.float_print = 1;
  printed.mode_count = 2;
  printed.mode_kind[0] = mc2::kPrintDecimal;
  printed.mode_kind[1] = mc2::kPrintBinary64Short;
  std::string tsv;
  std::mt19937 rng(6);
  for (int i = 0; i < 300; ++i) {
    tsv += std::to_string(rng() % 100) + "\t" + std::to_string(rng() % 1000) + ".5\t" + std::to_string(i % 60) + "x" +
           std::to_string(i) + "\n";
  }
  const auto t = table(
      {number_column(), number_column(printed), Structured({SlotItem(NumberSlot()), Lit("x"), SlotItem(NumberSlot())})},
      '\t', 0);
  EXPECT_EQ(table_round_trip(t, tsv), "");
  // Zero rows; and raw lines shorter than the delimiters a row of the table
  // would print.
  EXPECT_EQ(table_round_trip(csv(0), ""), "");
  EXPECT_EQ(table_round_trip(csv(2), "8"), "");
  EXPECT_EQ(table_round_trip(csv(0), "a\nb\n"), "");
}

TEST(Mc2TableForward, RandomBytesRefuseOrRoundTrip) {
  std::mt19937 rng(8);
  mc2::Slot price = NumberSlot(1, 2);
  price.exceptions = true;
  for (size_t n : {1, 17, 300, 4000}) {
    std::string text(n, '\0');
    for (char& c : text) {
      const uint32_t r = rng() % 10;
      c = r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '"' : r == 3 ? static_cast<char>('0' + rng() % 10) : static_cast<char>(rng());
    }
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
      const auto t = table({token_column(), number_column(price), number_column()}, ',', '"', flags);
      if (!parse(*t, text).ok) continue;  // refused: the region does not end as the flags say
      EXPECT_EQ(table_round_trip(t, text), "") << n << " " << flags;
    }
  }
}

}  // namespace
