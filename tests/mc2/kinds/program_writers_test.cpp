// The class program, table body and tuple program writers: byte for byte
// the bodies the test writer gives for the same programs, read back by the
// decoder's readers into the programs written, and the write slots that
// always fail.
#include <gtest/gtest.h>

#include "committed_bytes.hpp"
#include "kind_round_trip.hpp"
#include "mc2/decoder/mc2_program_readers.hpp"
#include "mc2/kinds/mc2_class_program_writer.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/kinds/mc2_table_forward.hpp"
#include "mc2/kinds/mc2_tuple_program_writer.hpp"
#include "support/mc2_class_builders.hpp"
#include "support/mc2_program_writer.hpp"

namespace {

using namespace mc2test;
using mc2::CheckedVector;

// Copied because the test writer's Written() is compared as Bytes, while the production writers
// give a CheckedVector.
Bytes bytes_of(const CheckedVector<uint8_t>& v) { return Bytes(v.begin(), v.end()); }

// The text length is not part of a class program's body, so the caller supplies it and the reader
// puts it in the result. Bytes left over raise an error, so a body with a surplus tail cannot pass
// as equal.
mc2::TokenProgram read_back(const CheckedVector<uint8_t>& body, uint64_t length) {
  mc2::ProgReader r(body.data(), body.data() + body.size());
  mc2::TokenProgram p;
  mc2::ReadClassProgram(r, p, length);
  if (r.Left() != 0) mc2::RaiseRuntimeError("body not read to its end");
  return p;
}

mc2::TStage delta() {
  mc2::TStage s;
  s.type = static_cast<uint32_t>(mc2::StageType::delta);
  return s;
}

// Programs that use every serialised field of the class program.
std::vector<std::pair<const char*, mc2::TokenProgram>> class_programs() {
  std::vector<std::pair<const char*, mc2::TokenProgram>> out;
  out.emplace_back("one raw class", ProgramOf({RawClass()}));

  mc2::Slot number = NumberSlot(1, 2);
  number.exceptions = true;
  number.negative_zeros = true;
  number.main_stages = {delta()};
  mc2::Slot dictionary = TokenSlot(6, 1);
  dictionary.token_mode = 3;
  dictionary.context_byte = '\n';
  // The empty literal between the two slots checks that a zero-length item keeps its place in the
  // item list.
  mc2::TokenProgram full = ProgramOf(
      {Structured({Lit("t="), SlotItem(number), Lit(""), SlotItem(dictionary)}), Structured({Lit("end")}), RawClass()});
  full.delimiter = ',' + 1;
  full.group_end_class = 1;
  full.structured_count = 2;
  full.classes[0].ref = 7;
  full.classes[0].has_runs = true;
  full.classes[0].latent_kinds = {mc2::kLatentIntegers, mc2::kLatentBinary32, mc2::kLatentDoubles};
  // One parameter list per latent kind, in the same order: the second kind has three parameters,
  // its neighbours none.
  full.classes[0].latent_params = {{}, {0, 3, 1}, {}};
  full.classes[0].ops = {{0, 0}, {1, 0}, {0, 2}, {1, 1}, {0, 1}};
  // Three skeletons of two, zero and one entries. The empty one must survive between its
  // neighbours, and INT64_MIN takes the value field to its signed 64-bit limit.
  full.skeletons = {{{0, 1, 5}, {1, 0, 0}}, {}, {{2, 2, INT64_MIN}}};
  full.count_links = {{1, 0, 0}};
  full.relations = {{1, 2, 3, 4}};
  full.class_order = {2, 0, 1};
  out.emplace_back("every field", full);
  return out;
}

TEST(Mc2ProgramWriters, ClassProgramAsTheReaderReadsIt) {
  for (const auto& [what, program] : class_programs()) {
    const CheckedVector<uint8_t> body = mc2::WriteClassProgram(program);
    EXPECT_EQ(bytes_of(body), ProgWriter().ClassProgram(program).Written()) << what;
    // 321 is an arbitrary length: it has to come back from the argument, since the program written
    // never held it.
    mc2::TokenProgram expected = program;
    expected.length = 321;
    EXPECT_EQ(read_back(body, 321), expected) << what;
    // Written again from what was read: the same bytes.
    EXPECT_EQ(mc2::WriteClassProgram(read_back(body, 0)), body) << what;
  }
}

TEST(Mc2ProgramWriters, ClassProgramMinusOneAndNegativeFields) {
  mc2::TokenProgram p = ProgramOf({Structured({Lit("x")})});
  // -1 group end and reference are the varint 0; other negative 32-bit
  // fields come back through the reader's low 32 bits.
  EXPECT_EQ(mc2::WriteClassProgram(p)[1], 0);
  // These values serve serialisation alone. The program has one class, yet the order names -2 and
  // the link -1; the reader must hand them back unchanged rather than reject them.
  p.classes[0].ops = {{1, -3}};
  p.class_order = {-2};
  p.count_links = {{-1, -5, 2}};
  EXPECT_EQ(read_back(mc2::WriteClassProgram(p), 0), p);
}

TEST(Mc2ProgramWriters, TableBody) {
  mc2::TableProgram table;
  table.delim = '\t';
  table.quote = '\'';
  table.flags = 3;
  // 300 rows need a two-byte varint: 300 = 2 * 128 + 44, written as 0xAC 0x02.
  table.rows = 300;
  table.columns = 4;
  // Four classes in all, not the row, states and raw classes plus one per column that parsing a
  // table uses. That is enough here, as the body is only written.
  table.program = ProgramOf({Structured({SlotItem(NumberSlot())}), Structured({SlotItem(NumberSlot())}),
                             Structured({SlotItem(TokenSlot())}), RawClass()});
  CheckedVector<uint8_t> body;
  // The production writer takes the class program already serialised; the test writer serialises
  // table.program itself.
  mc2::WriteTableBody(body, table, mc2::WriteClassProgram(table.program));
  EXPECT_EQ(bytes_of(body), ProgWriter().TableBody(table).Written());
}

// A tuple program with a segment of each kind, and the plans it was made
// from.
struct TupleCase {
  // Its segments and class program stay unset, because the writer takes those from the plans.
  mc2::TupleProgram layout;
  CheckedVector<mc2::TupleSegmentPlan> plans;
};

TupleCase tuple_case() {
  TupleCase c;
  c.layout.header_len = 2;
  c.layout.len_width = 2;
  c.layout.len_big_endian = 1;
  c.layout.align = 4;
  // The second key contains a zero byte, so its length is given explicitly; a plain C string would
  // end before it.
  c.layout.ext_counts = {{"AB", 3}, {std::string("\0\xff", 2), 0}};
  c.layout.header_fix = {{{0, 1}, 'A'}, {{1, 3}, 'B'}};
  c.layout.ext_fix = {{{2, 0}, 200}};
  mc2::TupleSegmentPlan fixed;
  fixed.kind = 0;
  fixed.record_length = 12;
  // The two fields fill the record: bytes 0 to 3, then 4 to 11, which makes 12. The last number is
  // the flag, and 9 is looked for after reading back.
  fixed.fields = {{0, 4, 0}, {4, 8, 9}};
  // One stage list per field, even for a field without stages, since the writer looks them up by
  // field index.
  fixed.field_stages = {{delta()}, {}};
  mc2::TupleSegmentPlan chars;
  chars.kind = 1;
  chars.record_length = 10;
  chars.chars = {{0, 8}, {8, 0}};
  mc2::Slot name = TokenSlot();
  name.token_mode = 1;
  chars.char_slots = {name, TokenSlot()};
  mc2::TupleSegmentPlan text;
  text.kind = 2;
  text.elements = {Lit("id="), SlotItem(NumberSlot()), Lit(" "), SlotItem(TokenSlot())};
  // The order matters: plan i becomes segment i and class i of the parsed program, and the checks
  // index by it.
  c.plans = {fixed, chars, text};
  return c;
}

TEST(Mc2ProgramWriters, TupleProgramReadsBack) {
  const TupleCase c = tuple_case();
  CheckedVector<uint8_t> body;
  mc2::WriteTupleProgram(body, c.layout, c.plans);
  // The mc2test:: qualifier is needed because the new variable hides the helper of the same name
  // inside its own initialiser. The cast is unchecked and relies on kind 9 yielding a
  // TupleProgram.
  const auto parsed = std::static_pointer_cast<mc2::TupleProgram>(mc2test::parsed(9, bytes_of(body), 1000));
  const mc2::TupleProgram& p = *parsed;
  EXPECT_EQ(p.header_len, 2u);
  EXPECT_EQ(p.len_width, 2u);
  EXPECT_EQ(p.len_big_endian, 1u);
  EXPECT_EQ(p.align, 4u);
  EXPECT_EQ(p.ext_counts, c.layout.ext_counts);
  EXPECT_EQ(p.header_fix, c.layout.header_fix);
  EXPECT_EQ(p.ext_fix, c.layout.ext_fix);
  // Fatal on a mismatch, as the lines below index the segments.
  ASSERT_EQ(p.segments.size(), 3u);
  EXPECT_EQ(p.segments[0].bin.size(), 2u);
  EXPECT_EQ(p.segments[0].bin[1].flag, 9);
  EXPECT_EQ(mc2::ClassSlotAt(p.program.classes[0], 0).main_stages.size(), 1u);
  EXPECT_EQ(p.segments[1].chars[0].width, 8u);
  EXPECT_EQ(mc2::ClassSlotAt(p.program.classes[1], 0).token_mode, 1u);
  EXPECT_EQ(p.program.classes[2].items, c.plans[2].elements);
  EXPECT_EQ(p.program.classes[2].name, "seg2");
  // The test writer, given the parsed program, writes the same body.
  EXPECT_EQ(bytes_of(body), ProgWriter().Tuple(p).Written());
}

TEST(Mc2ProgramWriters, CommittedBodiesStayTheSame) {
  // back() picks the "every field" program, so it must stay last in the list. Changing its values,
  // or those in tuple_case(), changes the bytes compared here.
  const CheckedVector<uint8_t> class_body = mc2::WriteClassProgram(class_programs().back().second);
  EXPECT_EQ(committed_bytes("class-program.body", bytes_of(class_body)), bytes_of(class_body));
  const TupleCase c = tuple_case();
  CheckedVector<uint8_t> tuple_body;
  mc2::WriteTupleProgram(tuple_body, c.layout, c.plans);
  EXPECT_EQ(committed_bytes("tuple-program.body", bytes_of(tuple_body)), bytes_of(tuple_body));
}

TEST(Mc2ProgramWriters, TupleWriterRefusals) {
  TupleCase c = tuple_case();
  CheckedVector<uint8_t> body;
  // Leaves one stage list for two fields, so the lookup for the second field fails.
  c.plans[0].field_stages.pop_back();
  EXPECT_EQ(ErrorOf([&] { mc2::WriteTupleProgram(body, c.layout, c.plans); }), "index out of range");
  // A fresh case restores the removed stage list, so the three-byte key is the sole cause of the
  // second refusal.
  c = tuple_case();
  c.layout.ext_counts = {{"ABC", 1}};
  EXPECT_EQ(ErrorOf([&] { mc2::WriteTupleProgram(body, c.layout, c.plans); }), "tuple program: a key of another width");
}

TEST(Mc2ProgramWriters, KindsThatNeverWriteTheirBodies) {
  const struct {
    uint32_t kind;
    const char* message;
  } cases[] = {
      {8, "writing a text body: python exports it (serialize to_bytes2)"},
      {9, "tuple program: python exports it (serialize to_bytes2)"},
      {10, "nlmap programs are written by discovery (the body bytes are kept in the region)"},
      {11, "fields programs are written by discovery (the body bytes are kept in the region)"},
      {12, "table programs are written by discovery (the body bytes are kept in the region)"},
  };
  // The same tuple program goes to each kind, so Write has to fail before treating it as a program
  // of its own type.
  const mc2::TupleProgram any;
  for (const auto& c : cases) {
    CheckedVector<uint8_t> out;
    EXPECT_EQ(ErrorOf([&] { mc2::KindWriterById(c.kind).Write(any, out); }), c.message) << c.kind;
    // A refusal must also come before any byte is appended.
    EXPECT_TRUE(out.empty()) << c.kind;
  }
}

}  // namespace
