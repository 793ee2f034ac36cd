// Tuple regions: the tuple body and its checks, records rebuilt from
// headers, length fields, extension bytes, binary, character and text
// segments with their corrections, raw records, alignment padding, and the
// messages.
#include <gtest/gtest.h>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_tuple_program.hpp"
#include "support/mc2_class_builders.hpp"
#include "support/mc2_block_fixtures.hpp"

namespace {

using namespace mc2test;

// One-byte header, one-byte length, alignment 4; segments: binary fields
// (2 and 1 bytes), a two-byte character field, and text "id=<n> <token>".
mc2::TupleProgram example() {
  mc2::TupleProgram p;
  p.header_len = 1;
  p.align = 4;
  // The key is the header's own bytes as a string: a header of 0x02 is followed by two extension
  // bytes, while the second record's header has no entry and gets none.
  p.ext_counts = {{std::string(1, '\x02'), 2}};
  // Corrections are keyed by a byte index and, going by the expected bytes, the body length modulo
  // the alignment. The second record's body of 17 bytes leaves 1 modulo 4, so its stored header 5
  // is written as 6; the first record's 15 leaves 3, so its extension byte 1 goes from 0x11 to
  // 0x16.
  p.header_fix = {{{0, 1}, 1}};
  p.ext_fix = {{{1, 3}, 5}};
  mc2::TupleSegment bin;
  bin.kind = 0;
  bin.width = 3;
  bin.bin = {{0, 2, 0}, {2, 1, 7}};
  mc2::TupleSegment chars;
  chars.kind = 1;
  chars.width = 2;
  chars.chars = {{0, 2}};
  mc2::TupleSegment text;
  text.kind = 2;
  p.segments = {bin, chars, text};
  p.program =
      ProgramOf({Structured({SlotItem(NumberSlot()), SlotItem(NumberSlot())}), Structured({SlotItem(TokenSlot())}),
                 Structured({Lit("id="), SlotItem(NumberSlot()), Lit(" "), SlotItem(TokenSlot(4, 0))})});
  for (size_t i = 0; i < 3; ++i) p.program.classes[i].name = "seg" + std::to_string(i);
  return p;
}

Bytes tuple_body(const mc2::TupleProgram& p) { return ProgWriter().Tuple(p).Written(); }

// The values behind kExample. nrec counts raw records too: of the 3 records, xrec_pos puts a raw
// one at index 1, so the per-record columns such as hdr, ids and field0 hold two values each. pad
// and ext are running byte columns, used up as the records need them.
struct Streams {
  Values nrec = {3};
  Values xrec_pos = {1};
  Values xrec_len = {3};
  Values xrec_bytes = {'R', '1', '!'};
  Values hdr = {2, 5};
  Values pad = {0xAA, 0xBB, 0xCC};
  Values ext = {0x10, 0x11};
  // Added to the text segment's own length byte, not to the record length: the second text has 11
  // bytes and follows a 12, while the record's length byte stays at the true 17.
  Values lenfix = {0, 1};
  Values ids = {7, 12};
  std::vector<std::string> tokens = {"ab", "abcde"};
  Values exc_rows, exc_len, exc_bytes;
  Values field0 = {258, 1};
  Values field1 = {9, 255};
  std::vector<std::string> chars = {"XY", "ZW"};
  bool fixed_segments = true;

  // Streams are written without names, so this order has to match the one in which the decoder
  // takes them: chain columns, text columns, exceptions, then the fixed segments.
  void write(StreamSetWriter& w) const {
    for (const Values* v : {&nrec, &xrec_pos, &xrec_len, &xrec_bytes, &hdr, &pad, &ext, &lenfix, &ids}) w.Stream(*v);
    TokenStreams(w, tokens);
    w.Stream(exc_rows);
    w.Stream(exc_len);
    w.Stream(exc_bytes);
    if (!fixed_segments) return;
    w.Stream(field0);
    w.Stream(field1);
    TokenStreams(w, chars);
  }
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The first record takes 2 + 2 + 15 = 19 bytes and one pad byte to reach 20. The raw record adds 3
// bytes and gets no padding, so the second starts at 23, stops at 42 and needs two pad bytes to
// reach 44. Padding follows the position in the region, not the record's size.
const Bytes kExample = cat({{0x02, 0x0F, 0x10, 0x16},
                            {0x02, 0x01, 0x09},
                            {'X', 'Y'},
                            {9},
                            TextBytes("id=7   ab"),
                            {0xAA},
                            {'R', '1', '!'},
                            {0x06, 0x11},
                            {0x01, 0x00, 0xFF},
                            {'Z', 'W'},
                            {12},
                            TextBytes("id=12 abcde"),
                            {0xBB, 0xCC}});

TEST(Mc2TupleInverse, RecordsOfEverySegmentKind) {
  StreamSetWriter w;
  Streams().write(w);
  EXPECT_EQ(DecodeError(SingleRegionBlock(9, tuple_body(example()), kExample.size(), w), kExample), "");
}

TEST(Mc2TupleInverse, TextExceptionsReplaceTheirRecordsText) {
  Streams s;
  // Rows count the records that have a text, skipping raw ones, so row 1 is the third record of
  // the chain.
  s.exc_rows = {1};
  s.exc_len = {4};
  s.exc_bytes = BytesOf("EXC!");
  s.tokens = {"ab", ""};  // the exception record's own text is never built
  StreamSetWriter w;
  s.write(w);
  // The body is now 3 + 2 + 1 + 4 = 10 bytes, hence 0x0A. 10 leaves 2 modulo 4, so no correction
  // matches and the header stays 5. The record runs from 23 to 35, so one pad byte is enough and
  // the stored 0xCC goes unused.
  const Bytes expected = cat({{0x02, 0x0F, 0x10, 0x16},
                              {0x02, 0x01, 0x09},
                              {'X', 'Y'},
                              {9},
                              TextBytes("id=7   ab"),
                              {0xAA},
                              {'R', '1', '!'},
                              {0x05, 0x0A},
                              {0x01, 0x00, 0xFF},
                              {'Z', 'W'},
                              {5},
                              TextBytes("EXC!"),
                              {0xBB}});
  EXPECT_EQ(DecodeError(SingleRegionBlock(9, tuple_body(example()), expected.size(), w), expected), "");
}

// The example with its text segment only (it fits a region of any length).
mc2::TupleProgram text_only() {
  mc2::TupleProgram p = example();
  p.segments.erase(p.segments.begin(), p.segments.begin() + 2);
  p.program.classes.erase(p.program.classes.begin(), p.program.classes.begin() + 2);
  p.program.classes[0].name = "seg0";
  p.program.class_order = {0};
  return p;
}

TEST(Mc2TupleInverse, LengthBytesAndTokenPadding) {
  // A 300-byte text writes 44 as its length byte; a two-byte token in a
  // width-4 slot takes its spaces before it (align 0), after it (1 and 3)
  // or none (2).
  for (uint32_t align : {0u, 1u, 2u, 3u}) {
    mc2::TupleProgram p = text_only();
    p.align = 1;
    p.header_len = 0;
    p.ext_counts.clear();
    p.header_fix.clear();
    p.ext_fix.clear();
    mc2::Slot slot = TokenSlot(4, align);
    if (align == 2) slot.token_mode = 2;  // align 2 with a width is fixed-width in mode 0
    p.program.classes[0] = Structured({Lit(std::string(296, '.')), SlotItem(slot)});
    p.program.classes[0].name = "seg0";
    StreamSetWriter w;
    // The final 0 is the length correction of the one record. The class has no number slot, so no
    // ids stream comes before the token.
    for (const Values& v : {Values{1}, Values{}, Values{}, Values{}, Values{}, Values{}, Values{0}}) w.Stream(v);
    if (align == 2) {
      w.Stream(BytesOf("ab"));
    } else {
      TokenStreams(w, {"ab"});
    }
    for (int i = 0; i < 3; ++i) w.empty();
    const std::string token = align == 0 ? "  ab" : align == 2 ? "ab" : "ab  ";
    const std::string text = std::string(296, '.') + token;
    // Both length bytes keep only the low eight bits. The body includes the text's length byte and
    // is one longer than the text, so 301 gives 45 and 300 gives 44.
    Bytes expected = {static_cast<uint8_t>(text.size() + 1), static_cast<uint8_t>(text.size())};
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(DecodeError(SingleRegionBlock(9, tuple_body(p), expected.size(), w), expected), "") << align;
    // Without padding the text is 298 bytes, whose low byte is 42, so 44 holds only for the padded
    // cases.
    if (align != 2) {
      EXPECT_EQ(expected[1], 44);  // 300 mod 256
    }
  }
}

TEST(Mc2TupleInverse, EmptyAndAllRawChains) {
  Streams none;
  none.fixed_segments = false;
  none.nrec = {0};
  none.xrec_pos = none.xrec_len = none.xrec_bytes = none.hdr = none.pad = none.ext = none.lenfix = none.ids = {};
  none.tokens = {};
  none.field0 = none.field1 = {};
  none.chars = {};
  StreamSetWriter w;
  none.write(w);
  EXPECT_EQ(DecodeError(SingleRegionBlock(9, tuple_body(text_only()), 0, w), {}), "");
  // Zero records write nothing, so a region of 0 bytes fits and one of 1 byte is refused.
  EXPECT_EQ(CheckDecode(SingleRegionBlock(9, tuple_body(text_only()), 1, w), 1).message,
            "tuple region length mismatch");
  Streams raw = none;
  raw.nrec = {2};
  // The first value is a position and later ones are steps: 0 then +1 gives records 0 and 1. An
  // opening 0 is valid, whereas a step of 0 would repeat a position.
  raw.xrec_pos = {0, 1};
  raw.xrec_len = {1, 2};
  raw.xrec_bytes = {1, 2, 3};
  StreamSetWriter r;
  raw.write(r);
  EXPECT_EQ(DecodeError(SingleRegionBlock(9, tuple_body(text_only()), 3, r), {1, 2, 3}), "");
}

TEST(Mc2TupleInverse, Messages) {
  struct Case {
    const char* name;
    void (*mutate)(Streams&);
    uint64_t length;
    const char* error;
  };
  // The streams decode to 44 bytes until a case changes them. 100 records cannot fit in 44 bytes,
  // position 3 lies past the last index 2, and an exception of 45 bytes is one longer than the
  // region. Lengths 43 and 45 leave the streams intact and move the region's end by one byte.
  const Case cases[] = {
      {"more records than bytes", [](Streams& s) { s.nrec = {100}; }, 44, "tuple: more records than bytes"},
      {"no record count", [](Streams& s) { s.nrec = {}; }, 44, "index out of range"},
      {"negative position step", [](Streams& s) { s.xrec_pos = {1, -1}; }, 44, "tuple: bad raw record positions"},
      {"zero position step", [](Streams& s) { s.xrec_pos = {1, 0}; }, 44, "tuple: bad raw record positions"},
      {"raw position past the records", [](Streams& s) { s.xrec_pos = {3}; }, 44, "tuple: bad raw records"},
      {"exception length", [](Streams& s) { s.exc_rows = {0}, s.exc_len = {45}, s.exc_bytes = {}; }, 44,
       "tuple: bad exception length"},
      {"character field width", [](Streams& s) { s.chars = {"X", "YZW"}; }, 44, "character field width"},
      {"field column too short", [](Streams& s) { s.field1 = {9}; }, 44, "tuple: field column too short"},
      {"region overrun", [](Streams&) {}, 43, "tuple region overrun"},
      {"length mismatch", [](Streams&) {}, 45, "tuple region length mismatch"},
      {"short header stream", [](Streams& s) { s.hdr = {2}; }, 44, "index out of range"},
  };
  for (const Case& c : cases) {
    Streams s;
    c.mutate(s);
    StreamSetWriter w;
    s.write(w);
    EXPECT_EQ(CheckDecode(SingleRegionBlock(9, tuple_body(example()), c.length, w), c.length).message, c.error)
        << c.name;
  }
  // The texts of all records are written inside their bodies: texts longer
  // than the region are refused before more is built.
  Streams longer;
  // The 60 bytes of tokens alone exceed the region's 44.
  longer.tokens = {std::string(30, 'x'), std::string(30, 'y')};
  StreamSetWriter t;
  longer.write(t);
  EXPECT_EQ(CheckDecode(SingleRegionBlock(9, tuple_body(example()), 44, t), 44).message,
            "tuple: texts longer than the region");
  // A fixed segment wider than the region allows for the records.
  mc2::TupleProgram wide = example();
  // 30 is within the region's 44, but the two records that are not raw need 60 together.
  wide.segments[0].width = 30;
  StreamSetWriter w;
  Streams().write(w);
  EXPECT_EQ(CheckDecode(SingleRegionBlock(9, tuple_body(wide), 44, w), 44).message,
            "tuple: fixed fields longer than the region");
}

TEST(Mc2TupleProgram, BodyChecks) {
  auto error = [](const mc2::TupleProgram& p, uint64_t length = 100) {
    // The reader works on pointers into b, so b has to stay alive until Parse has returned. No
    // streams are needed, as these checks concern the body alone.
    const Bytes b = tuple_body(p);
    mc2::ProgReader r(b.data(), b.data() + b.size());
    return ErrorOf([&] { mc2::KindById(9).Parse(r, length); });
  };
  EXPECT_EQ(error(example()), "");
  struct Case {
    const char* error;
    void (*mutate)(mc2::TupleProgram&);
  };
  // Several cases sit one step beyond a limit: alignment 65 against 64, a width of 101 in a region
  // of 100, a field at offset 3 in a segment 3 bytes wide.
  const Case cases[] = {
      {"tuple: bad layout", [](mc2::TupleProgram& p) { p.align = 65; }},
      {"tuple: bad layout", [](mc2::TupleProgram& p) { p.align = 0; }},
      {"tuple: bad layout", [](mc2::TupleProgram& p) { p.len_width = 0; }},
      {"tuple: bad layout", [](mc2::TupleProgram& p) { p.header_len = 9; }},
      {"tuple: bad layout", [](mc2::TupleProgram& p) { p.len_big_endian = 2; }},
      {"tuple: bad field", [](mc2::TupleProgram& p) { p.segments[0].bin[0].size = 3; }},
      {"tuple: bad field", [](mc2::TupleProgram& p) { p.segments[0].bin[1].offset = 3; }},
      {"tuple: bad field", [](mc2::TupleProgram& p) { p.segments[0].width = 101; }},
      {"tuple: bad character field", [](mc2::TupleProgram& p) { p.segments[1].chars[0].width = 3; }},
      {"tuple: bad character field", [](mc2::TupleProgram& p) { p.segments[1].width = 101; }},
      {"bad tuple segment kind", [](mc2::TupleProgram& p) { p.segments[2].kind = 3; }},
  };
  for (const Case& c : cases) {
    mc2::TupleProgram p = example();
    c.mutate(p);
    EXPECT_EQ(error(p), c.error);
  }
  mc2::TupleProgram edge = example();
  edge.align = 64;
  edge.segments[0].bin[1].offset = 2;  // offset + size = width
  edge.segments[1].width = 100;        // the region's length
  // 98 + 2 = 100 ends the field exactly at the segment width, the last place allowed.
  edge.segments[1].chars[0].offset = 98;
  EXPECT_EQ(error(edge), "");
  // No segment; a literal running past the program.
  const Bytes none = {0, 1, 0, 1, 0, 0, 0, 0};
  mc2::ProgReader r(none.data(), none.data() + none.size());
  EXPECT_EQ(ErrorOf([&] { mc2::KindById(9).Parse(r, 100); }), "tuple: bad segment count");
  const Bytes past = {0, 1, 0, 1, 0, 0, 0, 1, 2, 1, 0, 9, 'a'};
  mc2::ProgReader q(past.data(), past.data() + past.size());
  EXPECT_EQ(ErrorOf([&] { mc2::KindById(9).Parse(q, 100); }), "tuple: literal past the program");
  // Header length 0 keys every count with the empty text; repeated keys and
  // corrections keep the later value; a text segment of literals only has no
  // value column.
  const Bytes repeated = {0, 1, 0, 1, 2, 3, 4, 2, 0, 1, 5, 0, 1, 6, 0, 1, 2, 1, 0, 1, 'z'};
  // A map holds a key once, so a body that repeats one cannot be written from a TupleProgram and
  // is spelled out in bytes.
  mc2::ProgReader t(repeated.data(), repeated.data() + repeated.size());
  const auto p = std::static_pointer_cast<mc2::TupleProgram>(mc2::KindById(9).Parse(t, 100));
  EXPECT_EQ(p->ext_counts.at(""), 4);
  EXPECT_EQ(p->header_fix.at({0, 1}), 6);
  EXPECT_EQ(p->program.classes[0].slot_count, 0);
  EXPECT_EQ(p->program.classes[0].name, "seg0");
}

}  // namespace
