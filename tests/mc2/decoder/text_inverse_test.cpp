// Text and nlmap regions: the class program body, skeletons with templates,
// escape blocks, runs and count links, the rendering of every slot kind,
// raw classes, the joining of lines, and the messages of damaged regions.
#include <gtest/gtest.h>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_program_readers.hpp"
#include "mc2/mc2_objects.hpp"
#include "support/mc2_class_builders.hpp"
#include "support/mc2_block_fixtures.hpp"

namespace {

using namespace mc2test;

Bytes text_body(const mc2::TokenProgram& p) { return ProgWriter().ClassProgram(p).Written(); }

Bytes text_block(const mc2::TokenProgram& p, const std::string& text, const StreamSetWriter& w) {
  return SingleRegionBlock(8, text_body(p), text.size(), w);
}

TEST(Mc2ClassProgram, ReadsWhatTheWriterWrites) {
  mc2::TokenProgram p =
      ProgramOf({Structured({Lit("a"), SlotItem(NumberSlot()), Lit("b"), SlotItem(TokenSlot())}), RawClass()});
  p.delimiter = ',' + 1;
  p.group_end_class = 0;
  p.structured_count = 1;
  p.classes[0].ref = 1;
  p.classes[0].has_runs = true;
  p.classes[0].latent_kinds = {0, 2, 3};
  p.classes[0].latent_params = {{}, {1, 2, 1}, {}};
  p.classes[0].ops.push_back({0, 1});
  p.skeletons = {{{0, 1, 5}, {1, 2, 0}}, {}};
  p.count_links = {{1, 0, 0}};
  p.relations = {{1, 2, 3, 4}};
  p.class_order = {1, 0};
  const Bytes b = text_body(p);
  mc2::ProgReader r(b.data(), b.data() + b.size());
  mc2::TokenProgram back;
  mc2::ReadClassProgram(r, back, 77);
  p.length = 77;
  EXPECT_EQ(back, p);
  EXPECT_EQ(back.classes[0].column_items, (mc2::CheckedVector<int32_t>{1, 3}));
  EXPECT_EQ(back.classes[0].name, "L0");
  EXPECT_EQ(back.classes[1].name, "misc");
  EXPECT_EQ(r.Left(), 0u);
}

TEST(Mc2ClassProgram, Messages) {
  auto error = [](const Bytes& b) {
    mc2::ProgReader r(b.data(), b.data() + b.size());
    mc2::TokenProgram p;
    return ErrorOf([&] { mc2::ReadClassProgram(r, p, 0); });
  };
  EXPECT_EQ(error({0, 0, 0, 0, 0}), "text: bad class count");
  EXPECT_EQ(error({0, 0, 3, 0, 0, 0, 0, 0}), "truncated");  // count = bytes left passes, then runs out
  EXPECT_EQ(error({0, 0, 4, 0, 0, 0, 0, 0}), "text: bad class count");
  EXPECT_EQ(error({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 5, 'a'}), "text: literal past the program");
  // nlmap: a 100-byte region takes a mapped length of 216, not 217; the
  // line transform is 0 or 1.
  auto nlmap = [](uint8_t drop, uint64_t mapped) {
    mc2::NlMapProgram p;
    p.substitute = 1;
    p.transform = drop;
    p.transformed_length = mapped;
    p.program = ProgramOf({RawClass()});
    const Bytes b = ProgWriter().Nlmap(p).Written();
    mc2::ProgReader r(b.data(), b.data() + b.size());
    return ErrorOf([&] { mc2::KindById(10).Parse(r, 100); });
  };
  EXPECT_EQ(nlmap(0, 216), "");
  EXPECT_EQ(nlmap(1, 217), "nlmap: bad transform");
  EXPECT_EQ(nlmap(2, 0), "nlmap: bad transform");
}

TEST(Mc2TextInverse, LinesOfTwoClassesJoinInSkeletonOrder) {
  mc2::TokenProgram p =
      ProgramOf({Structured({Lit("id="), SlotItem(NumberSlot()), Lit(" v="), SlotItem(NumberSlot(5, 2))}), RawClass()});
  p.skeletons = {{{0, 1, 2}, {1, 1, 1}}, {{0, 1, 1}}};
  StreamSetWriter w;
  w.Stream({0, 1});               // skel
  w.Stream({1, 2, 3});            // L0 column 0
  w.Stream({50, 125, -7});        // L0 column 1
  w.Stream(BytesOf("# note\n"));  // misc lines
  w.Stream(BytesOf("end"));       // tail
  const std::string text = "id=1 v=0.5\nid=2 v=1.25\n# note\nid=3 v=-0.07\nend";
  EXPECT_EQ(DecodeError(text_block(p, text, w), TextBytes(text)), "");
}

TEST(Mc2TextInverse, EscapeBlocksRunsAndCountLinks) {
  mc2::TokenProgram p =
      ProgramOf({Structured({Lit("n="), SlotItem(NumberSlot())}), Structured({Lit(" x"), SlotItem(NumberSlot())}),
                 Structured({Lit("r"), SlotItem(NumberSlot())}), RawClass()});
  p.classes[2].has_runs = true;
  p.skeletons = {{{0, 1, 1}, {1, 0, 0}, {2, 2, 0}}};
  p.count_links = {{1, 3, 0}, {1, 0, 0}};  // the last link of class 1 counts
  StreamSetWriter w;
  w.Stream({0, 7, 0});             // skel: block 1 is an escape block
  w.Stream({2});                   // esc.len
  w.Stream({2, 3});                // esc.cls
  w.Stream({1, 1});                // esc.kind
  w.Stream({1, 1});                // esc.k
  w.Stream({1, 2});                // runs of class 2
  w.Stream({2, 0});                // L0
  w.Stream({10, 20});              // L1
  w.Stream({100, 200, 300, 400});  // L2
  w.Stream(BytesOf("misc!\n"));
  w.empty();             // tail
  const std::string text = "n=2\n x10\n x20\nr100\nr200\nmisc!\nn=0\nr300\nr400\n";
  EXPECT_EQ(DecodeError(text_block(p, text, w), TextBytes(text)), "");
}

TEST(Mc2TextInverse, EscapeBlocksTakeTheirTemplatesInOrder) {
  // Two escape blocks with "esc.len" [2, 1]: items 0-1, then item 2.
  mc2::TokenProgram p = ProgramOf({Structured({Lit("a")}), Structured({Lit("b")})});
  p.skeletons = {{{0, 1, 1}}};
  StreamSetWriter w;
  w.Stream({0, 5, 9, 0});
  w.Stream({2, 1});
  w.Stream({1, 0, 1});
  w.Stream({1, 1, 1});
  w.Stream({2, 1, 3});
  w.empty();
  const std::string text = "a\nb\nb\na\nb\nb\nb\na\n";
  EXPECT_EQ(DecodeError(text_block(p, text, w), TextBytes(text)), "");
}

TEST(Mc2TextInverse, TokensNumbersExceptionsAndRowFlags) {
  mc2::Slot flagged = NumberSlot();
  flagged.negative_zeros = true;
  flagged.exceptions = true;
  mc2::Slot lines = TokenSlot(5, 2);  // rows split at line feeds, never padded
  lines.token_mode = 2;
  mc2::Slot hex = NumberSlot(3);
  hex.width = 4;
  hex.zero_pad = true;
  hex.variant = 1;
  mc2::TokenProgram p = ProgramOf(
      {Structured({SlotItem(TokenSlot(5, 1)), Lit("|"), SlotItem(TokenSlot(5, 0)), Lit("|"), SlotItem(lines), Lit("|"),
                   SlotItem(TokenSlot(1, 3)), Lit("|"), SlotItem(flagged), Lit("|"), SlotItem(hex)})});
  p.skeletons = {{{0, 1, 3}}};
  StreamSetWriter w;
  w.Stream({0});
  TokenStreams(w, {"ab", "xyz", ""});
  TokenStreams(w, {"ab", "xyz", ""});
  w.Stream(BytesOf("ab\nxyz\n"));
  TokenStreams(w, {"ab", "xyz", ""});
  w.Stream({5, 0, 7});  // main
  w.Stream({2});        // nz: row 2 prints a minus sign
  w.Stream({1});        // exc.rows: row 1
  w.Stream({3});        // exc.len
  w.Stream(BytesOf("n/a"));
  w.Stream({255, 4096, 1});
  w.empty();
  const std::string text =
      "ab   |   ab|ab|ab|5|00FF\n"
      "xyz  |  xyz|xyz|xyz|n/a|1000\n"
      "     |     || |-7|0001\n";
  EXPECT_EQ(DecodeError(text_block(p, text, w), TextBytes(text)), "");
}

TEST(Mc2TextInverse, RawClassesAndEmptySkeletons) {
  // An empty skeleton still reads the runs of flagged classes, decodes every
  // class in the order with no line, and reads the raw class's bytes.
  mc2::TokenProgram p = ProgramOf({Structured({Lit("k"), SlotItem(NumberSlot())}), RawClass()});
  p.classes[0].has_runs = true;
  StreamSetWriter w;
  w.empty();                  // skel
  w.Stream({4});              // runs
  w.empty();                  // L0 main
  w.Stream(BytesOf("x\ny"));  // misc: one line "x\n", "y" belongs to none
  w.Stream(BytesOf("tail"));
  EXPECT_EQ(DecodeError(text_block(p, "tail", w), TextBytes("tail")), "");
  // src mode: a first value 0 adds nothing; anything else names a source
  // text that does not exist; an empty stream is refused.
  for (const Values& src : {Values{0}, Values{3}, Values{}}) {
    mc2::TokenProgram q = ProgramOf({RawClass()});
    q.source_lines = 1;
    q.skeletons = {{{0, 1, 1}}};
    StreamSetWriter s;
    s.Stream({0});
    s.Stream(BytesOf("line\n"));
    s.Stream(src);
    s.empty();
    const DecodeOutcome r = CheckDecode(text_block(q, "line\n", s), 5);
    EXPECT_EQ(r.message, src.empty() ? "empty src stream" : src[0] == 0 ? "" : "source file missing");
  }
}

TEST(Mc2TextInverse, Messages) {
  mc2::TokenProgram p = ProgramOf({Structured({Lit("ab"), SlotItem(NumberSlot())}), RawClass()});
  p.skeletons = {{{0, 2, 0}}};
  p.classes[0].has_runs = true;
  struct Case {
    const char* name;
    Values runs;
    Values values;
    uint64_t length;
    const char* error;
  };
  const Case cases[] = {
      {"negative count", {-1}, {}, 10, "text: bad line count"},
      {"count above the text", {12}, {}, 10, "text: bad line count"},
      {"literals longer than the text", {6}, {1, 2, 3, 4, 5, 6}, 10, "text: literals longer than the region"},
      {"decoded length", {2}, {1, 2}, 9, "text region decoded to 8 bytes, expected 9"},
      {"fits", {2}, {1, 2}, 8, ""},
  };
  for (const Case& c : cases) {
    StreamSetWriter w;
    w.Stream({0});
    w.Stream(c.runs);
    w.Stream(c.values);
    w.empty();
    w.empty();
    EXPECT_EQ(CheckDecode(SingleRegionBlock(8, text_body(p), c.length, w), c.length).message, c.error) << c.name;
  }
  // A skeleton item naming no class; a count link to a class decoded later.
  mc2::TokenProgram q = ProgramOf({RawClass()});
  q.skeletons = {{{5, 1, 0}}};
  StreamSetWriter s;
  s.Stream({0});
  s.empty();
  s.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(8, text_body(q), 0, s), 0).message, "index out of range");
  mc2::TokenProgram link = ProgramOf({Structured({Lit("a")}), Structured({Lit("b"), SlotItem(NumberSlot())})});
  link.skeletons = {{{0, 0, 0}}};
  link.count_links = {{0, 1, 0}};
  StreamSetWriter l;
  l.Stream({0});
  l.empty();
  l.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(8, text_body(link), 0, l), 0).message, "index out of range");
  // More lines asked than a raw class holds.
  mc2::TokenProgram raw = ProgramOf({RawClass()});
  raw.skeletons = {{{0, 1, 2}}};
  StreamSetWriter m;
  m.Stream({0});
  m.Stream(BytesOf("x\n"));
  m.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(8, text_body(raw), 4, m), 4).message, "line count mismatch");
  // A token past its dictionary; the tokens of one line longer than the
  // text; the lines of all classes longer than the text.
  mc2::TokenProgram tok = ProgramOf({Structured({SlotItem(TokenSlot())})});
  tok.skeletons = {{{0, 1, 2}}};
  StreamSetWriter t;
  t.Stream({0});
  TokenStreams(t, {"abcdef", "ghijkl"});
  t.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(8, text_body(tok), 5, t), 5).message, "text: tokens longer than the region");
  StreamSetWriter u;
  u.Stream({0});
  TokenStreams(u, {"abc", "def"});
  u.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(8, text_body(tok), 6, u), 6).message, "text: lines longer than the region");
  // A class decoded twice.
  mc2::TokenProgram twice = ProgramOf({RawClass()});
  twice.class_order = {0, 0};
  StreamSetWriter o;
  o.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(8, text_body(twice), 0, o), 0).message, "text: class order");
  // Every line of every class ends in a line feed of the text: two classes
  // of 4 lines each cannot fit 5 bytes, though each alone could.
  mc2::TokenProgram two = ProgramOf({Structured({Lit("a")}), Structured({Lit("b")})});
  two.skeletons = {{{0, 1, 4}, {1, 1, 4}}};
  StreamSetWriter x;
  x.Stream({0});
  x.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(8, text_body(two), 5, x), 5).message, "text: more lines than bytes");
  // Many items per block: the skeleton is bounded by the text length.
  mc2::TokenProgram many = ProgramOf({RawClass()});
  many.skeletons = {std::vector<mc2::SkeletonItem>(1100000, {0, 1, 0})};
  StreamSetWriter v;
  v.Stream({0});
  v.empty();
  v.empty();
  EXPECT_EQ(CheckDecode(SingleRegionBlock(8, text_body(many), 0, v), 0).message,
            "text: skeleton larger than the region");
}

TEST(Mc2NlmapInverse, MapsLineFeedsBack) {
  // Mapped text a, 1, b, LF, c with the line-feed byte 1.
  for (uint32_t drop : {0u, 1u}) {
    mc2::NlMapProgram p;
    p.substitute = 1;
    p.transform = drop;
    p.transformed_length = 5;
    p.program = ProgramOf({RawClass()});
    StreamSetWriter w;
    w.empty();
    w.empty();
    w.Stream({'a', 1, 'b', '\n', 'c'});
    const Bytes expected = drop ? Bytes{'a', '\n', 'b', 'c'} : Bytes{'a', '\n', 'b', '\n', 'c'};
    const Bytes body = ProgWriter().Nlmap(p).Written();
    EXPECT_EQ(DecodeError(SingleRegionBlock(10, body, expected.size(), w), expected), "");
    const uint64_t longer = expected.size() + 1;
    EXPECT_EQ(CheckDecode(SingleRegionBlock(10, body, longer, w), longer).message, "nlmap: output length mismatch");
    const uint64_t shorter = expected.size() - 1;
    EXPECT_EQ(CheckDecode(SingleRegionBlock(10, body, shorter, w), shorter).message, "nlmap: output overrun");
  }
  mc2::NlMapProgram p;
  p.transformed_length = 6;
  p.program = ProgramOf({RawClass()});
  StreamSetWriter w;
  w.empty();
  w.empty();
  w.Stream(BytesOf("abc"));
  EXPECT_EQ(CheckDecode(SingleRegionBlock(10, ProgWriter().Nlmap(p).Written(), 3, w), 3).message,
            "nlmap region decoded to 3 bytes, expected 6");
}

}  // namespace
