// The program reader: primitives, stage lists (every type round-trips from
// the test writer), slot formats, and the messages of malformed bodies.
#include <gtest/gtest.h>

#include <bit>
#include <deque>
#include <string>
#include <vector>

#include "mc2/decoder/mc2_program_readers.hpp"
#include "support/mc2_block_fixtures.hpp"
#include "support/mc2_program_writer.hpp"

namespace {

using mc2::CheckedVector;
using mc2::ProgReader;
using mc2test::Bytes;
using mc2test::ErrorOf;
using mc2test::ProgWriter;

// A reader over bytes kept alive for the rest of the test program.
ProgReader reader_of(Bytes b) {
  // The reader holds pointers into the bytes and does not own them. Appending to a deque leaves
  // its earlier elements in place, so readers made before stay valid.
  static std::deque<Bytes> kept;
  kept.push_back(std::move(b));
  return ProgReader(kept.back().data(), kept.back().data() + kept.back().size());
}

TEST(Mc2ProgReader, VarintsFollowTheTenByteRule) {
  struct Case {
    Bytes bytes;
    uint64_t value;
    const char* error;
  };
  // Nine groups of seven bits fill bits 0 to 62, so the tenth byte can add only bit 63. That is
  // why a last byte of 0x01 gives UINT64_MAX and 0x00 gives half of it.
  const Bytes nine_more(9, 0xFF);
  auto ten = [&](uint8_t last) {
    Bytes b = nine_more;
    b.push_back(last);
    return b;
  };
  // The third row adds up as 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485.
  const Case cases[] = {
      {{0x00}, 0, ""},
      {{0x80, 0x00}, 0, ""},  // a redundant zero group
      {{0xE5, 0x8E, 0x26}, 624485, ""},
      {ten(0x01), UINT64_MAX, ""},
      {ten(0x7F), UINT64_MAX, ""},  // only bit 0 of the tenth byte counts
      {ten(0x00), UINT64_MAX >> 1, ""},
      {ten(0x80), 0, "bad varint"},
      {{0x80}, 0, "truncated"},  // continuation set in the last byte
      {{}, 0, "truncated"},
  };
  for (const Case& c : cases) {
    ProgReader r = reader_of(c.bytes);
    uint64_t v = 0;
    EXPECT_EQ(ErrorOf([&] { v = r.ReadVarint(); }), c.error);
    if (*c.error == 0) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(r.Left(), 0u);
    }
  }
}

TEST(Mc2ProgReader, BytesAndWords) {
  const Bytes b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ProgReader r = reader_of(b);
  // The first byte is the lowest, whatever the byte order of the machine. The word takes eight of
  // the nine bytes and leaves the 9 for ReadByte.
  EXPECT_EQ(r.ReadU64(), 0x0807060504030201ull);
  EXPECT_EQ(r.ReadByte(), 9);
  EXPECT_EQ(ErrorOf([&] { r.ReadByte(); }), "truncated");
  ProgReader short_word = reader_of({1, 2, 3});
  EXPECT_EQ(ErrorOf([&] { short_word.ReadU64(); }), "truncated");
}

TEST(Mc2ProgReader, KeysReadTheFieldsOfTheirType) {
  struct Case {
    uint8_t type;
    size_t varints;
  };
  for (const Case c : {Case{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 1}, {6, 2}, {7, 4}, {8, 3}}) {
    Bytes b = {c.type};
    // The fields get the distinct values 3, 4, 5, 6, so fields read in the wrong order would show.
    for (size_t i = 0; i < c.varints; ++i) b.push_back(static_cast<uint8_t>(i + 3));
    b.push_back(0x55);  // not part of the key
    ProgReader r = reader_of(b);
    mc2::Key key;
    // A stale value that ReadKey must overwrite: fields the type does not carry have to come back
    // as 0, so that equal keys compare equal.
    key.i3 = 99;
    r.ReadKey(key);
    EXPECT_EQ(r.Left(), 1u) << int(c.type);
    EXPECT_EQ(key.type, c.type);
    const int32_t expect[4] = {3, c.varints > 1 ? 4 : 0, c.varints > 2 ? 5 : 0, c.varints > 3 ? 6 : 0};
    EXPECT_EQ(key.i0, expect[0]);
    EXPECT_EQ(key.i1, expect[1]);
    EXPECT_EQ(key.i2, expect[2]);
    EXPECT_EQ(key.i3, expect[3]);
  }
  // A value keeps its low 32 bits; type 9 is refused after its byte.
  const Bytes wide = ProgWriter().Byte(0).Varint((uint64_t{1} << 32) + 5).Varint(1).Written();
  ProgReader r = reader_of(wide);
  mc2::Key key;
  r.ReadKey(key);
  EXPECT_EQ(key.i0, 5);
  ProgReader bad = reader_of({9, 1, 1});
  EXPECT_EQ(ErrorOf([&] { bad.ReadKey(key); }), "bad key");
  EXPECT_EQ(bad.Left(), 2u);
  // A key list of count 0 appends nothing and takes one byte.
  CheckedVector<mc2::Key> keys(1);
  // The 0 is the count; the 7 after it belongs to whatever follows and must stay unread.
  ProgReader empty = reader_of({0, 7});
  empty.ReadKeyList(keys);
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(empty.Left(), 1u);
}

TEST(Mc2ProgReader, ExpressionsAppendChildrenFirst) {
  // op 5 over two leaves: the leaves first, the root returned last.
  const Bytes div = {5, 0, 7, 0, 9};
  // The bytes run from the root down, op 5 and then its two leaves with inputs 7 and 9, while the
  // nodes are stored the other way round. A child's index is therefore lower than its parent's.
  ProgReader r = reader_of(div);
  CheckedVector<mc2::ExprNode> nodes;
  EXPECT_EQ(r.ReadExpression(nodes), 2);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].input, 7);
  EXPECT_EQ(nodes[1].input, 9);
  EXPECT_EQ(nodes[2].left, 0);
  EXPECT_EQ(nodes[2].right, 1);
  // Every op's fields, through the writer.
  CheckedVector<mc2::ExprNode> tree(5);
  // Node 0 is a leaf with input 4, and -1 marks a missing child. Each later node has the one
  // before it as its left child, so writing from root 4 reaches all five. A chain has only one
  // children-first order, which is why the result can be compared node by node.
  tree[0] = {0, -1, -1, 0, 4, 0, 0};
  tree[1] = {6, 0, -1, 0, 0, 7, -3};
  tree[2] = {4, 1, -1, 5, 0, 12, 0};
  tree[3] = {1, 2, -1, 0, 0, 2, 0};
  tree[4] = {3, 3, -1, 0, 0, 0, 0};
  const Bytes b = ProgWriter().Expression(tree, 4).Written();
  ProgReader all = reader_of(b);
  CheckedVector<mc2::ExprNode> back;
  EXPECT_EQ(all.ReadExpression(back), 4);
  EXPECT_EQ(back, tree);
  // Messages, and a chain far deeper than any stack would hold.
  ProgReader bad = reader_of({2, 7});
  // Op 2 is accepted and its child, op 7, is refused.
  EXPECT_EQ(ErrorOf([&] { bad.ReadExpression(back); }), "bad expression node");
  ProgReader no_byte = reader_of({4});
  EXPECT_EQ(ErrorOf([&] { no_byte.ReadExpression(back); }), "truncated");
  // A million one-child ops and then a leaf with input 1. The leaf gets index 0 and the ops 1 to
  // 1000000, so the root is 1000000. A reader that called itself once per level would overflow the
  // stack here.
  Bytes deep(1000000, 2);
  deep.push_back(0);
  deep.push_back(1);
  ProgReader chain = reader_of(deep);
  CheckedVector<mc2::ExprNode> long_tree;
  EXPECT_EQ(chain.ReadExpression(long_tree), 1000000);
  EXPECT_EQ(long_tree[1].left, 0);
}

TEST(Mc2ProgReader, StringsFromOneOrTwoReaders) {
  ProgReader empty = reader_of({0, 'x'});
  EXPECT_EQ(empty.ReadString(), "");
  EXPECT_EQ(empty.Left(), 1u);
  const Bytes lengths = {2, 3};
  const Bytes text = {'a', 0, 'b', 'c', 'd'};
  ProgReader l = reader_of(lengths), t = reader_of(text);
  // The lengths come from the first reader and the characters from the second, and both advance.
  // The explicit length 2 keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(ProgReader::ReadString(l, t), std::string("a\0", 2));
  EXPECT_EQ(ProgReader::ReadString(l, t), "bcd");
  ProgReader too_long = reader_of({5, 'a', 'b'});
  EXPECT_EQ(ErrorOf([&] { too_long.ReadString(); }), "truncated string");
  // The length is compared with what is left before any character is taken, so only the length
  // byte is gone.
  EXPECT_EQ(too_long.Left(), 2u);  // nothing of the bytes taken
}

// Leaves every other field at its default. The tests compare whole stages, so a test should set
// only fields that the type's encoding carries.
mc2::TStage stage(uint32_t type) {
  mc2::TStage s;
  s.type = type;
  return s;
}

// Sets three of the four fields; i3 keeps its default, so a type 7 key with a value there cannot
// be built with this helper.
mc2::Key key(uint32_t type, int32_t a, int32_t b, int32_t c = 0) {
  mc2::Key k;
  k.type = type;
  k.i0 = a;
  k.i1 = b;
  k.i2 = c;
  return k;
}

// One stage of every type with its fields set.
std::vector<mc2::TStage> every_stage_type() {
  // Types 20 and 21 are left out on purpose: those tags are read back as types 18 and 19, so such
  // a stage would not compare equal after the trip. A new stage type needs an entry here to be
  // covered.
  std::vector<mc2::TStage> all;
  for (uint32_t type : {0u, 1u, 5u}) all.push_back(stage(type));
  for (uint32_t type : {2u, 3u}) {
    mc2::TStage s = stage(type);
    s.a = -7;
    // Too large for 32 bits, so a reader or writer that narrowed the field would fail the
    // comparison.
    s.b = 1234567890123;
    all.push_back(s);
  }
  for (uint32_t type : {4u, 6u}) {
    mc2::TStage s = stage(type);
    s.keys.push_back(key(0, 1, 2));
    all.push_back(s);
  }
  mc2::TStage split = stage(7);
  split.keys.push_back(key(8, 1, 0, 2));
  split.values = {10, -20, 30};
  all.push_back(split);
  mc2::TStage decgrid = stage(8);
  decgrid.width_bits = 32;
  decgrid.decimals = 2;
  decgrid.ties_even = 1;
  decgrid.a = 4;
  decgrid.keys = {key(4, 0, 1), key(4, 0, 2)};
  // The flag travels in the top bit of the tag byte, beside the type number.
  decgrid.latent = 1;
  all.push_back(decgrid);
  mc2::TStage keymod = stage(9);
  keymod.a = -3;
  keymod.keys = {key(1, 0, 0)};
  all.push_back(keymod);
  mc2::TStage keydiv = stage(10);
  keydiv.keys = {key(2, 3, 4)};
  all.push_back(keydiv);
  mc2::TStage ratedelta = stage(11);
  ratedelta.keys = {key(0, 0, 0), key(5, 2, 0), key(3, 0, 1)};
  ratedelta.exponents = {1, -1, 0};
  all.push_back(ratedelta);
  mc2::TStage keylag = stage(12);
  keylag.keys = {key(0, 1, 1), key(0, 1, 2), key(6, 0, 0)};
  // A lag stage has one exponent fewer than it has keys, here two for three, whereas the stage of
  // type 11 above has one for each key.
  keylag.exponents = {1, 0};
  all.push_back(keylag);
  mc2::TStage extreme = stage(13);
  extreme.mode = 1;
  extreme.keys = {key(0, 0, 1)};
  all.push_back(extreme);
  mc2::TStage weekday = stage(14);
  weekday.values = {0, 1, 2, 3, 4};
  all.push_back(weekday);
  mc2::TStage product = stage(15);
  product.width_bits = 64;
  product.keys = {key(0, 0, 0), key(4, 0, 1)};
  all.push_back(product);
  mc2::TStage bitlen = stage(16);
  bitlen.count = 77;
  bitlen.negative = 1;
  // Bits 63, 2 and 0. The top bit makes sure that the mask survives as a full unsigned 64-bit
  // value.
  bitlen.ctx_mask = 0x8000000000000005ull;
  all.push_back(bitlen);
  mc2::TStage expr = stage(17);
  expr.expr.resize(2);
  expr.expr[0] = {0, -1, -1, 0, 1, 0, 0};
  expr.expr[1] = {1, 0, -1, 0, 0, 2, 0};
  mc2::ExprTerm plain;
  plain.kind = 0;
  plain.key_index = 0;
  plain.param = 2;
  // Sets the source fields and the mode that the plain term leaves at their defaults, so both
  // shapes of term are written in one stage.
  mc2::ExprTerm source;
  source.kind = 3;
  source.key_index = 1;
  source.param = 5;
  source.src_table = 3;
  source.src_column = 4;
  source.mode = 2;
  source.factor = 1000;
  expr.terms = {plain, source};
  expr.keys = {key(0, 0, 1), key(0, 0, 2)};
  expr.pow10 = 3;
  expr.half_up = 1;
  all.push_back(expr);
  mc2::TStage join = stage(18);
  join.src_table = 2;
  join.bucket_width = 60;
  join.bucket_offset = -30;
  join.key_factor = 7;
  join.keys = {key(0, 1, 1)};
  join.src_column = 9;
  join.agg_mode = 3;
  join.pow10 = 2;
  all.push_back(join);
  // Carries only the four source fields, which type 18 also has ahead of its own join fields.
  mc2::TStage rows = stage(19);
  rows.src_table = 4;
  rows.bucket_width = 1;
  rows.bucket_offset = 5;
  rows.key_factor = 2;
  all.push_back(rows);
  mc2::TStage bits = stage(22);
  bits.slot.kind = mc2::kSlotBits;
  bits.slot.width = 4;
  all.push_back(bits);
  mc2::TStage grid = stage(23);
  grid.slot.kind = mc2::kSlotGrid;
  grid.slot.width = 8;
  // Step, centre and divisor are three doubles and take 24 bytes. 0.01 has no exact binary form,
  // so the comparison holds only if its bits travel unchanged.
  grid.slot.step = 0.01;
  grid.slot.centre = -0.0;
  grid.slot.divisor = 100.0;
  all.push_back(grid);
  mc2::TStage conveq = stage(24);
  conveq.width_bits = 32;
  conveq.conv_decimals = 2;
  conveq.keys = {key(0, 1, 0)};
  all.push_back(conveq);
  mc2::TStage linpred = stage(25);
  linpred.a = -3;
  linpred.b = 7;
  linpred.keys = {key(0, 0, 0)};
  all.push_back(linpred);
  mc2::TStage ratio = stage(26);
  ratio.a = 3;
  ratio.keys = {key(0, 0, 0), key(0, 0, 1)};
  all.push_back(ratio);
  mc2::TStage radix = stage(27);
  // The second value must lie from 1 to one below the first; 0 and the radix itself are refused.
  radix.a = 100;
  radix.b = 60;
  all.push_back(radix);
  mc2::TStage keyrank = stage(28);
  keyrank.mode = 1;
  // The largest count allowed, together with the highest mode and the most keys; 256, mode 2 and
  // three keys are refused in the malformed cases.
  keyrank.count = 255;
  keyrank.keys = {key(0, 0, 0), key(0, 0, 1)};
  all.push_back(keyrank);
  return all;
}

TEST(Mc2StageProgram, EveryTypeRoundTrips) {
  const std::vector<mc2::TStage> all = every_stage_type();
  CheckedVector<mc2::TStage> list(all.begin(), all.end());
  const Bytes b = ProgWriter().Stages(list).Written();
  ProgReader r = reader_of(b);
  CheckedVector<mc2::TStage> back(1);  // ReadStageProgram appends
  mc2::ReadStageProgram(r, back);
  // Checked before the stages are compared: bytes left over would mean that some stage was read
  // with fewer fields than were written.
  EXPECT_EQ(r.Left(), 0u);
  ASSERT_EQ(back.size(), all.size() + 1);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(back[i + 1], all[i]) << "type " << all[i].type;
}

// Tags 20 and 21 are short forms of types 19's and 18's encodings that leave out the source
// fields. The reader fills them in from last_source, which a full source stage sets, so the order
// of the stages in a list matters.
TEST(Mc2StageProgram, SourceTagsCopyTheLastSourceFields) {
  // Tag 21 before any source stage reads the defaults.
  CheckedVector<mc2::TStage> out;
  // One stage and its tag, with no field bytes after it.
  ProgReader first = reader_of({1, 21});
  mc2::ReadStageProgram(first, out);
  EXPECT_EQ(out[0].type, 19u);
  EXPECT_EQ(out[0].src_table, 0);
  EXPECT_EQ(out[0].bucket_width, 1);
  EXPECT_EQ(out[0].bucket_offset, 0);
  EXPECT_EQ(out[0].key_factor, 1);
  // A type-19 stage with table 7, then tag 20 reads its own join fields.
  mc2::TStage rows = stage(19);
  rows.src_table = 7;
  rows.bucket_width = 3;
  rows.bucket_offset = -2;
  rows.key_factor = 5;
  mc2::TStage join = stage(18);
  join.keys = {key(0, 0, 1)};
  join.src_column = 4;
  join.agg_mode = 2;
  join.pow10 = 1;
  ProgWriter w;
  // The 2 is the stage count that opens a list. The second argument of the last call makes the
  // writer use tag 20, so the join goes out without source fields and its own src_table is never
  // set.
  w.Varint(2).Stage(rows).Stage(join, 20);
  ProgReader r = reader_of(w.Written());
  out.clear();
  mc2::ReadStageProgram(r, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].type, 18u);
  EXPECT_EQ(out[1].src_table, 7);
  EXPECT_EQ(out[1].bucket_width, 3);
  EXPECT_EQ(out[1].bucket_offset, -2);
  EXPECT_EQ(out[1].key_factor, 5);
  EXPECT_EQ(out[1].src_column, 4);
  EXPECT_EQ(out[1].keys, join.keys);
  // A class program starts the memory afresh.
  mc2::TokenProgram program;
  ProgReader body = reader_of(ProgWriter()
                                  .ClassProgram([] {
                                    mc2::TokenProgram p;
                                    p.classes.resize(1);
                                    return p;
                                  }())
                                  .Written());
  // Stands for what an earlier list left behind in the same reader. ReadClassProgram has to reset
  // it, or a short tag in the new class would pick up the old table.
  body.last_source = mc2::SourceFields{7, 3, -2, 5};
  mc2::ReadClassProgram(body, program, 0);
  EXPECT_EQ(body.last_source, mc2::SourceFields{});
  // Each reader has its own memory: a new one starts at the defaults.
  EXPECT_EQ(r.last_source, (mc2::SourceFields{7, 3, -2, 5}));
  ProgReader fresh = reader_of({1, 21});
  out.clear();
  mc2::ReadStageProgram(fresh, out);
  EXPECT_EQ(out[0].src_table, 0);
}

TEST(Mc2StageProgram, MalformedStagesFail) {
  struct Case {
    Bytes bytes;
    const char* error;
  };
  // Each row starts with the stage count and the tag. Signed parameters are zigzag codes, so 20 is
  // 10, 3 is -2 and 1 is -1. The tag 0x9D is type 29 with the latent bit set, one past the last
  // type.
  const Case cases[] = {
      {{1, 0x9D}, "bad stage tag"},
      {{1, 25, 2, 0, 0, 0, 0}, "bad linpred"},          // second parameter 0
      {{1, 25, 2, 3, 0, 0, 0}, "bad linpred"},          // -2
      {{1, 27, 20, 0}, "bad radix"},                    // 10, 0
      {{1, 27, 20, 20}, "bad radix"},                   // 10, 10
      {{1, 27, 2, 1}, "bad radix"},                     // 1, -1
      {{1, 28, 0, 0x80, 0x02, 1, 0, 0, 0}, "bad keyrank"},  // count 256
      {{1, 28, 2, 1, 1, 0, 0, 0}, "bad keyrank"},           // mode 2
      {{1, 28, 0, 1, 0}, "bad keyrank"},                    // no key
      {{1, 28, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "bad keyrank"},  // three keys
      {{1, 23, 8, 1, 2, 3}, "truncated"},                   // grid with fewer than 24 bytes
      {{1, 12, 0}, "truncated"},                            // lag stage without a key
      {{2, 5}, "truncated"},
  };
  for (const Case& c : cases) {
    ProgReader r = reader_of(c.bytes);
    CheckedVector<mc2::TStage> out;
    EXPECT_EQ(ErrorOf([&] { mc2::ReadStageProgram(r, out); }), c.error);
  }
  // Tag 0x85 is a latent type-5 stage; radix 10 takes 1..9.
  ProgReader r = reader_of({1, 0x85});
  CheckedVector<mc2::TStage> out;
  mc2::ReadStageProgram(r, out);
  EXPECT_EQ(out[0].type, 5u);
  EXPECT_EQ(out[0].latent, 1);
  for (int64_t b = 1; b <= 9; ++b) {
    ProgReader ok = reader_of(ProgWriter().Varint(1).Byte(27).Zigzag(10).Zigzag(b).Written());
    EXPECT_EQ(ErrorOf([&] { mc2::ReadStageProgram(ok, out); }), "") << b;
  }
}

// Returns whatever was read up to a failure and drops the message unless the caller asks for it,
// so a test that expects success has to compare the slot or pass a string.
mc2::Slot slot_back(const Bytes& b, std::string* error = nullptr) {
  ProgReader r = reader_of(b);
  mc2::Slot s;
  s.width = 5;  // reset before reading
  const std::string e = ErrorOf([&] { mc2::ReadSlotFormat(r, s); });
  if (error != nullptr) *error = e;
  return s;
}

TEST(Mc2SlotFormat, FieldsRoundTrip) {
  mc2::Slot number;
  number.kind = 1;
  number.align = 1;
  number.zero_pad = true;
  number.plus_sign = true;
  number.lead_zero = true;
  number.negative_zeros = true;
  number.exceptions = true;
  number.word_bits = 64;
  number.variant = 1;
  number.width = 12;
  number.decimals = 4;
  number.min_decimals = 2;
  number.main_stages = {stage(0), stage(5)};
  EXPECT_EQ(slot_back(ProgWriter().Slot(number).Written()), number);

  // The mode arrays run in parallel: the first mode is kind 0, precision 0, three fine digits and
  // shift -4, the second kind 4, precision 17, none and shift 4. With modes present, 15 decimals
  // is the most allowed.
  mc2::Slot modes;
  modes.kind = 5;
  modes.decimals = 15;
  modes.float_print = 1;
  modes.mode_count = 2;
  modes.mode_kind = {0, 4};
  modes.mode_precision = {0, 17};
  modes.mode_fine_digits = {3, 0};
  modes.mode_ulp_offset = {-4, 4};
  modes.main_stages = {stage(0)};
  modes.second_stages = {stage(1)};
  EXPECT_EQ(slot_back(ProgWriter().Slot(modes).Written()), modes);

  mc2::Slot dictionary;
  dictionary.kind = 2;
  dictionary.token_mode = 3;
  dictionary.context_byte = ';';
  dictionary.token_flags = 1;
  dictionary.context_count = 257;
  // Index 256 is the slot after the 256 byte values. It is the last index the map accepts, and 256
  // is the highest value that 257 contexts allow.
  dictionary.context_map[256] = 256;
  dictionary.context_map['a'] = 3;
  dictionary.main_stages = {stage(0)};
  dictionary.second_stages = {stage(5)};
  EXPECT_EQ(slot_back(ProgWriter().Slot(dictionary).Written()), dictionary);

  // Flag byte 0x04 alone: 64-bit words, no optional field; token mode 2
  // reads no stage list.
  const mc2::Slot wide = slot_back({0, 0x04, 0, 0});
  EXPECT_EQ(wide.word_bits, 64u);
  // slot_back set the width to 5, and flag 0x10, which announces a width, is not set. The 0 thus
  // shows that the slot was reset.
  EXPECT_EQ(wide.width, 0u);
  mc2::Slot lines;
  lines.kind = 2;
  lines.token_mode = 2;
  const Bytes b = ProgWriter().Slot(lines).Written();
  // The kind, the flag byte and the token mode.
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(slot_back(b), lines);
  // A later map entry for the same index wins.
  const Bytes twice = {2, 0, 3, ';', 0, 3, 2, 'x', 1, 'x', 2, 0};
  EXPECT_EQ(slot_back(twice).context_map['x'], 2);
}

TEST(Mc2SlotFormat, MalformedFormatsFail) {
  struct Case {
    Bytes bytes;
    const char* error;
  };
  // Flag 0x10 announces a width, 0x20 decimals, 0x40 fraction digits and 0x80 the extension, read
  // in that order. The extension is a 1, the number of modes and four bytes per mode; the last of
  // these is signed, so 0xFB is a shift of -5.
  const Case cases[] = {
      {{0}, "truncated"},
      {{0, 0x20, 19}, "bad slot format"},           // decimals 19
      {{0, 0x10, 65}, "bad slot format"},           // width 65
      {{0, 0x40, 21}, "bad slot format"},           // 21 fraction digits
      {{1, 0x80, 1}, "bad extended format"},        // modes on a kind-1 slot
      {{5, 0x80, 2}, "bad extended format"},
      {{5, 0x80, 1, 0}, "bad float print modes"},
      {{5, 0x80, 1, 65}, "bad float print modes"},
      {{5, 0x80, 1, 1, 6, 0, 0, 0}, "bad float print mode"},
      {{5, 0x80, 1, 1, 0, 18, 0, 0}, "bad float print mode"},
      {{5, 0x80, 1, 1, 0, 0, 16, 0}, "bad float print mode"},
      {{5, 0x80, 1, 1, 0, 0, 0, 0xFB}, "bad float print mode"},
      {{5, 0xA0, 16, 1, 1, 0, 0, 0, 0}, "bad float print decimals"},
      {{2, 0, 4}, "bad token mode"},
      {{2, 0, 3, ';', 2}, "bad token flags"},
      {{2, 0, 3, ';', 0, 0}, "bad token contexts"},
      {{2, 0, 3, ';', 0, 0x82, 0x02}, "bad token contexts"},       // 258
      {{2, 0, 3, ';', 0, 2, 1, 0x81, 0x02, 0}, "bad token context map"},  // index 257
      {{2, 0, 3, ';', 0, 2, 1, 5, 2}, "bad token context map"},      // value 2 of 2 contexts
      {{2, 0, 3, ';', 0, 2, 1, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "bad token context map"},  // -1
  };
  for (const Case& c : cases) {
    std::string error;
    slot_back(c.bytes, &error);
    EXPECT_EQ(error, c.error);
  }
  // The bounds themselves pass; mode shift -4 passes.
  std::string error;
  slot_back({0, 0x70, 64, 18, 20, 0, 0}, &error);
  EXPECT_EQ(error, "");
  // Kind 5 with 15 decimals and one mode at its limits: kind 5, precision 17, 15 fine digits and
  // 0xFC, which is -4.
  slot_back({5, 0xA0, 15, 1, 1, 5, 17, 15, 0xFC, 0, 0, 0}, &error);
  EXPECT_EQ(error, "");
}

}  // namespace
