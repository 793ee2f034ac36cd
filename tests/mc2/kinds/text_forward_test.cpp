// Text regions: the line coding's worked streams (groups, stored and escape
// skeletons, count links, literal counts, runs, exceptions), the forward's
// messages, and round trips of log lines, key=value records, CSV and
// JSON-like lines and random bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/kinds/mc2_text_line_coding.hpp"
#include "support/mc2_class_builders.hpp"
#include "text_hints.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using namespace mc2test;
using mc2::CheckedVector;

Streams text_streams(const mc2::TokenProgram& p, const std::string& text, mc2::ColumnScratch hints) {
  HintScope scope(hints);
  return forward_streams(8, text_program(p, text.size()), Bytes(text.begin(), text.end()));
}

mc2::ColumnScratch hints_of(std::initializer_list<long> classes, size_t class_count,
                            std::initializer_list<std::initializer_list<long>> literal_counts = {}) {
  mc2::ColumnScratch h;
  h.line_units = CheckedVector<long>(classes);
  for (auto l : literal_counts) h.run_dicts.push_back(CheckedVector<long>(l));
  h.run_dicts.resize(class_count);
  return h;
}

mc2::TokenClass with_runs(mc2::TokenClass c) {
  c.has_runs = true;
  return c;
}

long b(char c) { return static_cast<uint8_t>(c); }

TEST(Mc2TextForward, WorkedStreams) {
  const mc2::TokenProgram raw = ProgramOf({with_runs(RawClass())});
  // No line feed: no lines, no groups; the whole region is the tail.
  EXPECT_EQ(text_streams(raw, "abc", hints_of({}, 1)), StreamsOf({{}, {}, {}, {b('a'), b('b'), b('c')}}));
  // Two raw lines in an escape group with their count in "runs"; the tail
  // is empty after the last line feed.
  EXPECT_EQ(text_streams(raw, "x\ny\n", hints_of({0, 0}, 1)),
            StreamsOf({{0}, {1}, {0}, {2}, {0}, {2}, {b('x'), '\n', b('y'), '\n'}, {}}));
  // A stored skeleton with a literal count: no escape streams at all; of two
  // equal stored skeletons the first is named.
  mc2::TokenProgram stored = raw;
  stored.skeletons = {{{0, 0, 5}}, {{0, 1, 2}}, {{0, 1, 2}}};
  EXPECT_EQ(text_streams(stored, "x\ny\n", hints_of({0, 0}, 1, {{2}})),
            StreamsOf({{1}, {}, {b('x'), '\n', b('y'), '\n'}, {}}));

  // Groups ended by class 2 ("end"); the item count of class 1 comes from
  // the "n=" line before it (a count link) even where the count is also a
  // literal count.
  mc2::TokenProgram linked = ProgramOf({Structured({Lit("n="), SlotItem(NumberSlot())}),
                                        Structured({Lit("item "), SlotItem(TokenSlot())}), Structured({Lit("end")})});
  linked.group_end_class = 2;
  linked.count_links = {{1, 0, 0}};
  linked.skeletons = {{{0, 1, 1}, {1, 0, 0}, {2, 1, 1}}};
  const std::string text = "n=2\nitem a\nitem b\nend\nn=1\nitem c\nend\n";
  const Streams streams = text_streams(linked, text, hints_of({0, 1, 1, 2, 0, 1, 2}, 3, {{1}, {1}, {1}}));
  EXPECT_EQ(streams, StreamsOf({{0, 0}, {2, 1}, {'a', 'b', 'c'}, {1, 1, 1}, {}}));
  EXPECT_EQ(text_round_trip(linked, text, hints_of({0, 1, 1, 2, 0, 1, 2}, 3, {{1}, {1}, {1}})), "");

  // An exception line of a number slot repeats the previous value.
  mc2::Slot number = NumberSlot();
  number.exceptions = true;
  const mc2::TokenProgram values = ProgramOf({with_runs(Structured({Lit("v="), SlotItem(number)}))});
  EXPECT_EQ(text_streams(values, "v=1\nv=1.5\nv=3\n", hints_of({0, 0, 0}, 1)),
            StreamsOf({{0}, {1}, {0}, {2}, {0}, {3}, {1, 1, 3}, {1}, {3}, {'1', '.', '5'}, {}}));
}

TEST(Mc2TextForward, Messages) {
  const mc2::TokenProgram p =
      ProgramOf({with_runs(Structured({Lit("id="), SlotItem(NumberSlot())})), with_runs(RawClass())});
  const std::string text = "id=1\nid=x\n";
  EXPECT_EQ(ErrorOf([&] { text_streams(p, text, hints_of({0}, 2)); }), "hint line count differs");
  EXPECT_EQ(ErrorOf([&] { text_streams(p, text, hints_of({0, 0}, 2)); }), "line 1 does not parse as class 0");
  EXPECT_EQ(ErrorOf([&] { text_streams(p, text, hints_of({0, 2}, 2)); }), "index out of range");
  EXPECT_EQ(ErrorOf([&] { forward_streams(8, text_program(p, 10), Bytes(text.begin(), text.end())); }),
            "text forward needs hints (c2 with a hints file)");
  mc2::TokenProgram no_runs = p;
  no_runs.classes[1].has_runs = false;
  EXPECT_EQ(ErrorOf([&] {
              text_streams(no_runs, text, hints_of({0, 1}, 2));
            }),
            "text: class 1 has line counts but no runs stream");
  mc2::TokenProgram unordered = p;
  unordered.class_order = {0};
  EXPECT_EQ(ErrorOf([&] {
              text_streams(unordered, text, hints_of({0, 1}, 2));
            }),
            "text: class 1 is not in the decode order");
  // A minus sign on zero that the column cannot print back.
  EXPECT_EQ(ErrorOf([&] { text_streams(p, "id=-0\n", hints_of({0}, 2)); }), "line 0 does not parse as class 0");
  mc2::CheckedVector<uint8_t> out;
  EXPECT_EQ(ErrorOf([&] { mc2::KindWriterById(8).Write(text_program(p, 0), out); }),
            "writing a text body: python exports it (serialize to_bytes2)");
}

TEST(Mc2TextForward, StoredStreamsPassThrough) {
  const mc2::TokenProgram p = ProgramOf({RawClass()});
  mc2test::TestEncoder().text_hints.streams = StreamsOf({{1, 2}, {3}});
  mc2test::TestEncoder().text_hints.ready = true;
  EXPECT_EQ(forward_streams(8, text_program(p, 3), {'a', 'b', 'c'}), StreamsOf({{1, 2}, {3}}));
  EXPECT_FALSE(mc2test::TestEncoder().text_hints.ready);
  EXPECT_TRUE(mc2test::TestEncoder().text_hints.streams.empty());
  mc2test::TestEncoder().Reset();
}

// Log lines with a stack trace now and then.
std::string log_lines(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const char* levels[] = {"INFO", "WARN", "ERROR", "DEBUG"};
  const char* users[] = {"alice", "bob", "carol", "dave", "eve"};
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "2024-03-%02u %02u:%02u:%02u %-5s req=%zu user=%s ms=%u\n",
                  static_cast<unsigned>(1 + i / 500), static_cast<unsigned>(i / 60 % 24),
                  static_cast<unsigned>(i % 60), static_cast<unsigned>(rng() % 60), levels[rng() % 4], 1000 + i * 3,
                  users[rng() % 5], static_cast<unsigned>(rng() % 900));
    out += line;
    if (rng() % 23 == 0) out += "    at service.Handler.run(Handler.java:" + std::to_string(rng() % 300) + ")\n";
  }
  return out;
}

mc2::TokenProgram log_program() {
  mc2::Slot date = TokenSlot();
  date.token_mode = 3;
  mc2::Slot level = TokenSlot(5, 1);
  level.token_mode = 1;
  mc2::Slot request = NumberSlot();
  mc2::TStage delta;
  request.main_stages = {delta};
  mc2::Slot user = TokenSlot();
  user.token_mode = 3;
  user.context_count = 2;
  user.context_map[256] = 1;
  mc2::TokenProgram p =
      ProgramOf({Structured({SlotItem(date), Lit(" "), SlotItem(TokenSlot()), Lit(" "), SlotItem(level), Lit(" req="),
                             SlotItem(request), Lit(" user="), SlotItem(user), Lit(" ms="), SlotItem(NumberSlot())}),
                 RawClass()});
  p.classes[0].has_runs = true;
  p.classes[1].has_runs = true;
  p.skeletons = {{{0, 2, 0}}, {{0, 2, 0}, {1, 1, 1}}};
  return p;
}

TEST(Mc2TextForward, RealLookingTextRoundTrips) {
  const std::string logs = log_lines(2000, 1) + "last line without a feed";
  const auto by_prefix = [](const std::string& line) -> long { return line.rfind("2024-", 0) == 0 ? 0 : 1; };
  mc2::ColumnScratch log_hints = line_hints(logs, by_prefix, 2);
  log_hints.run_dicts[1] = {1};
  EXPECT_EQ(text_round_trip(log_program(), logs, log_hints), "");

  // key=value records, CSV and JSON-like lines: one class each, with a
  // decimal column, quoted tokens and a line class for everything else.
  mc2::Slot decimal = NumberSlot(5, 1);
  decimal.exceptions = true;
  mc2::Slot hex = NumberSlot(3);
  const mc2::TokenProgram mixed = ProgramOf(
      {Structured(
           {Lit("temp="), SlotItem(decimal), Lit(" hum="), SlotItem(NumberSlot()), Lit(" id=0x"), SlotItem(hex)}),
       Structured(
           {SlotItem(TokenSlot()), Lit(","), SlotItem(NumberSlot()), Lit(",\""), SlotItem(TokenSlot()), Lit("\"")}),
       Structured({Lit("{\"id\": "), SlotItem(NumberSlot()), Lit(", \"name\": \""), SlotItem(TokenSlot()), Lit("\"}")}),
       with_runs(RawClass())});
  std::string text;
  std::mt19937 rng(4);
  for (int i = 0; i < 600; ++i) {
    switch (rng() % 4) {
      case 0: {
        char t[32];
        std::snprintf(t, sizeof t, "%d.%d", static_cast<int>(rng() % 40) - 10, static_cast<int>(rng() % 10));
        std::ostringstream id;
        id << std::hex << rng() % 70000;
        text += "temp=" + std::string(i % 50 == 0 ? "2.5e1" : t) + " hum=" + std::to_string(rng() % 100) +
                " id=0x" + id.str() + "\n";
        break;
      }
      case 1: text += "row" + std::to_string(i) + "," + std::to_string(rng() % 1000) + ",\"x y\"\n"; break;
      case 2: text += "{\"id\": " + std::to_string(i) + ", \"name\": \"n" + std::to_string(rng() % 9) + "\"}\n"; break;
      default: text += "# comment " + std::to_string(i) + "\n";
    }
  }
  const auto by_shape = [](const std::string& line) -> long {
    if (line.rfind("temp=", 0) == 0) return 0;
    if (line.rfind("row", 0) == 0) return 1;
    if (line.rfind("{", 0) == 0) return 2;
    return 3;
  };
  mc2::TokenProgram with_runs_everywhere = mixed;
  for (mc2::TokenClass& c : with_runs_everywhere.classes) c.has_runs = true;
  EXPECT_EQ(text_round_trip(with_runs_everywhere, text, line_hints(text, by_shape, 4)), "");
}

TEST(Mc2TextForward, RandomBytesRefuseOrRoundTrip) {
  std::mt19937 rng(9);
  const mc2::TokenProgram p = log_program();
  for (size_t n : {0, 1, 100, 5000}) {
    std::string text(n, '\0');
    for (char& ch : text) ch = static_cast<char>(rng() % 16 == 0 ? '\n' : rng());
    // Every line raw: the bytes come back.
    EXPECT_EQ(text_round_trip(p, text, line_hints(text, [](const std::string&) { return 1L; }, 2)), "") << n;
    // Every line said to be a log line: refused, unless there is none.
    const std::string error = ErrorOf([&] {
      text_streams(p, text,
                   line_hints(
                       text, [](const std::string&) { return 0L; }, 2));
    });
    const bool has_lines = text.find('\n') != std::string::npos;
    EXPECT_EQ(error.empty(), !has_lines) << n << " " << error;
  }
}

}  // namespace
