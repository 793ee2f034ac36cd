// The program piece writers: byte vectors of the primitives, keys,
// expressions, stages and slot formats, and write -> read -> write round
// trips through the decoder's readers.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "mc2/decoder/mc2_program_readers.hpp"
#include "mc2/encoder/mc2_program_writer.hpp"
#include "support/mc2_block_fixtures.hpp"

namespace {

using mc2::CheckedVector;
using mc2::ProgReader;
using Bytes = CheckedVector<uint8_t>;
using mc2test::ErrorOf;

// Runs the piece writers into fresh buffers and compares the bytes with hand-worked ones or with
// what the decoder's readers make of them. A round trip writes a value, reads it back, compares
// the two and, for stage lists and slots, writes the copy again to get the same bytes. Since
// equality covers whole objects, the builders set only fields that the chosen type or kind writes;
// any other would come back as its default. Refused input is checked by its exact error text.
template <typename F>
Bytes written(F&& f) {
  Bytes out;
  f(out);
  return out;
}

TEST(Mc2ProgramWriter, PrimitivesWriteTheirShortestForm) {
  struct Case {
    Bytes bytes;
    Bytes expected;
  };
  const Bytes nine_ff(9, 0xFF);
  // A varint carries 7 bits per byte, so 64 set bits take nine 0xFF bytes and a tenth holding the
  // one bit left.
  auto ten = [&](uint8_t last) {
    Bytes b = nine_ff;
    b.push_back(last);
    return b;
  };
  // WriteVarint32 sign-extends, so -1 takes the same ten bytes as UINT64_MAX, and so does
  // INT64_MIN after zigzag. WriteU64 is fixed at eight little-endian bytes. When one buffer serves
  // as both string targets, the length comes directly before the characters.
  const Case cases[] = {
      {written([](Bytes& o) { mc2::WriteVarint(o, 0); }), {0x00}},
      {written([](Bytes& o) { mc2::WriteVarint(o, 127); }), {0x7F}},
      {written([](Bytes& o) { mc2::WriteVarint(o, 128); }), {0x80, 0x01}},
      {written([](Bytes& o) { mc2::WriteVarint(o, UINT64_MAX); }), ten(0x01)},
      {written([](Bytes& o) { mc2::WriteVarint32(o, -1); }), ten(0x01)},
      {written([](Bytes& o) { mc2::WriteZigzag(o, -1); }), {0x01}},
      {written([](Bytes& o) { mc2::WriteZigzag(o, 1); }), {0x02}},
      {written([](Bytes& o) { mc2::WriteZigzag(o, INT64_MIN); }), ten(0x01)},
      {written([](Bytes& o) { mc2::WriteU64(o, 0x0807060504030201ull); }), {1, 2, 3, 4, 5, 6, 7, 8}},
      {written([](Bytes& o) { mc2::WriteString(o, o, "ab"); }), {2, 'a', 'b'}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.bytes, c.expected);

  // With separate buffers the lengths and the characters form two sequences, and the reader has to
  // advance both together.
  Bytes lengths, bytes;
  mc2::WriteString(lengths, bytes, "xyz");
  EXPECT_EQ(lengths, Bytes({3}));
  EXPECT_EQ(bytes, Bytes({'x', 'y', 'z'}));
  ProgReader lr(lengths.data(), lengths.data() + lengths.size()), br(bytes.data(), bytes.data() + bytes.size());
  EXPECT_EQ(ProgReader::ReadString(lr, br), "xyz");
}

TEST(Mc2ProgramWriter, KeysTakeTheIndicesOfTheirType) {
  struct Case {
    mc2::Key key;
    Bytes expected;
  };
  // A negative index is sign-extended to 64 bits and so fills ten bytes; the 4 before it is the
  // key type and the 3 after it is the second index.
  Bytes minus_one = {4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 3};
  // The type decides how many indices follow: one for 5, two for 0 and 4, three for 8, four for 7.
  // The unwritten ones are zero here, so the key read back can compare equal.
  const Case cases[] = {
      {{5, 9, 0, 0, 0}, {5, 9}},
      {{7, 1, 2, 3, 4}, {7, 1, 2, 3, 4}},
      {{8, 1, 2, 3, 0}, {8, 1, 2, 3}},
      {{0, 1, 2, 0, 0}, {0, 1, 2}},
      {{4, -1, 3, 0, 0}, minus_one},
  };
  for (const Case& c : cases) {
    const Bytes b = written([&](Bytes& o) { mc2::WriteKey(o, c.key); });
    EXPECT_EQ(b, c.expected);
    ProgReader r(b.data(), b.data() + b.size());
    mc2::Key back;
    r.ReadKey(back);
    EXPECT_EQ(back, c.key);
  }
  EXPECT_EQ(written([](Bytes& o) { mc2::WriteKeyList(o, {}); }), Bytes({0}));
}

TEST(Mc2ProgramWriter, ExpressionsAreWrittenInProgramOrder) {
  // ratio(column 1, Difference(column 2)), stored operands first.
  CheckedVector<mc2::ExprNode> nodes(4);
  // The array keeps operands before the node that uses them, with the root last at index 3. The
  // bytes run the other way: root 5, its left operand 0 1, then node 3 followed by its operand 0
  // 2.
  nodes[0].node_kind = 0, nodes[0].input = 1;
  nodes[1].node_kind = 0, nodes[1].input = 2;
  nodes[2].node_kind = 3, nodes[2].left = 1;
  nodes[3].node_kind = 5, nodes[3].left = 0, nodes[3].right = 2;
  const Bytes b = written([&](Bytes& o) { mc2::WriteExpression(o, nodes, 3); });
  EXPECT_EQ(b, Bytes({5, 0, 1, 3, 0, 2}));
  ProgReader r(b.data(), b.data() + b.size());
  CheckedVector<mc2::ExprNode> back;
  // The reader returns the root's index and rebuilds the same operands-first order, which lets the
  // whole arrays be compared.
  EXPECT_EQ(r.ReadExpression(back), 3);
  EXPECT_EQ(back, nodes);

  // Every node kind with its fields, and a chain deep enough that a
  // recursive writer would be a risk.
  CheckedVector<mc2::ExprNode> chain(1);
  chain[0].input = 7;
  for (uint32_t k = 0; k < 30000; ++k) {
    mc2::ExprNode n;
    // Kind 5 takes two operands and a chain offers only one, so 6 stands in for it.
    n.node_kind = 1 + k % 6 == 5 ? 6 : 1 + k % 6;
    n.left = static_cast<int32_t>(chain.size() - 1);
    n.param = k + 3;
    if (n.node_kind == 4) n.window_fn = static_cast<int32_t>(k % 7);
    if (n.node_kind == 6) n.offset = -static_cast<int64_t>(k);
    // Only kinds 1, 4 and 6 keep a parameter. For the others it must be zero, or the nodes read
    // back would differ from the chain.
    if (n.node_kind != 1 && n.node_kind != 4 && n.node_kind != 6) n.param = 0;
    chain.push_back(n);
  }
  const Bytes deep = written([&](Bytes& o) { mc2::WriteExpression(o, chain, chain.size() - 1); });
  ProgReader dr(deep.data(), deep.data() + deep.size());
  CheckedVector<mc2::ExprNode> deep_back;
  dr.ReadExpression(deep_back);
  EXPECT_EQ(deep_back, chain);
  EXPECT_EQ(dr.Left(), 0u);

  CheckedVector<mc2::ExprNode> dangling(1);
  dangling[0].node_kind = 3;  // an operand that does not exist
  EXPECT_EQ(ErrorOf([&] { written([&](Bytes& o) { mc2::WriteExpression(o, dangling, 0); }); }), "index out of range");
}

mc2::TStage stage_of(uint32_t type) {
  mc2::TStage s;
  s.type = type;
  return s;
}

// One stage of every writable type, with fields set so that each one is
// seen by the reader.
CheckedVector<mc2::TStage> every_stage() {
  // Key types 0 and 6 carry two indices and type 7 carries four, so stages with several keys mix
  // different lengths.
  const mc2::Key k1{0, 1, 2, 0, 0}, k2{6, 3, 4, 0, 0}, k3{7, 1, 2, 3, 4};
  CheckedVector<mc2::TStage> out;
  // Types 18 to 21 are absent; 19 and 21 appear among the refusals further down.
  for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 22u, 23u,
                        24u, 25u, 26u, 27u, 28u}) {
    mc2::TStage s = stage_of(type);
    // Sets the flag on every type divisible by 3, so the list holds stages with and without it.
    s.latent = type % 3 == 0;
    switch (type) {
      case 2: case 3: s.a = -7, s.b = 300; break;
      case 4: case 6: s.keys = {k1}; break;
      case 7: s.keys = {k2}, s.values = {-5, 0, 9}; break;
      case 8: s.width_bits = 64, s.decimals = 3, s.ties_even = 1, s.a = -2, s.keys = {k1, k3}; break;
      case 9: s.a = 11, s.keys = {k1}; break;
      case 10: s.keys = {k1, k2}; break;
      case 11: s.keys = {k1, k2}, s.exponents = {1, -1}; break;
      // Type 12 has one key more than it has exponents, while type 11 has as many of each.
      case 12: s.keys = {k1, k2, k3}, s.exponents = {2, -3}; break;
      case 13: s.mode = 1, s.keys = {k3}; break;
      case 14: s.values = {0, 3, 6}; break;
      case 15: s.width_bits = 32, s.keys = {k1}; break;
      case 16: s.count = 1000, s.negative = 1, s.ctx_mask = 0x1F0F; break;
      case 17: {
        s.expr.resize(2);
        s.expr[0].input = 1;
        s.expr[1].node_kind = 4, s.expr[1].left = 0, s.expr[1].window_fn = 2, s.expr[1].param = 5;
        mc2::ExprTerm t;
        t.kind = 2, t.key_index = 1, t.param = 32;
        s.terms = {mc2::ExprTerm{}, t};
        s.keys = {k1, k2};
        s.pow10 = -3, s.half_up = 1;
        break;
      }
      case 22:
        // Types 22 and 23 keep their parameters in the embedded slot stage, whose kind must be set
        // as well for the comparison to hold.
        s.slot.kind = mc2::kSlotBits, s.slot.width = 4;
        break;
      case 23:
        s.slot.kind = mc2::kSlotGrid, s.slot.width = 8, s.slot.step = 0.01, s.slot.centre = -1.5, s.slot.divisor = 100;
        break;
      case 24: s.width_bits = 32, s.conv_decimals = 4, s.keys = {k1}; break;
      case 25: s.a = -3, s.b = 7, s.keys = {k2}; break;
      case 26: s.a = 1000, s.keys = {k1, k2}; break;
      case 27: s.a = 10, s.b = 9; break;
      case 28: s.mode = 1, s.count = 255, s.keys = {k1, k2}; break;
      default: break;
    }
    out.push_back(s);
  }
  return out;
}

TEST(Mc2ProgramWriter, StageListsReadBackAndWriteTheSameBytes) {
  const CheckedVector<mc2::TStage> stages = every_stage();
  const Bytes b = written([&](Bytes& o) { mc2::WriteStageList(o, stages); });
  ProgReader r(b.data(), b.data() + b.size());
  CheckedVector<mc2::TStage> back;
  mc2::ReadStageProgram(r, back);
  EXPECT_EQ(r.Left(), 0u);
  ASSERT_EQ(back.size(), stages.size());
  for (size_t i = 0; i < stages.size(); ++i) EXPECT_EQ(back[i], stages[i]) << "stage type " << stages[i].type;
  // Writing the copy again shows that the bytes depend only on what the reader recovered.
  EXPECT_EQ(written([&](Bytes& o) { mc2::WriteStageList(o, back); }), b);
}

TEST(Mc2ProgramWriter, StageVectorsAndRefusals) {
  mc2::TStage grid = stage_of(23);
  grid.latent = 1;
  grid.slot.width = 8;
  // The latent flag is the top bit of the type byte: 0x80 + 23 = 0x97.
  EXPECT_EQ(written([&](Bytes& o) { mc2::WriteStage(o, grid); })[0], 0x97);
  mc2::TStage ratgrid = stage_of(3);
  ratgrid.a = 2, ratgrid.b = -2;
  // Both parameters are zigzag coded, 2 as 4 and -2 as 3.
  EXPECT_EQ(written([&](Bytes& o) { mc2::WriteBasicStage(o, ratgrid); }), Bytes({3, 4, 3}));
  mc2::TStage conveq = stage_of(24);
  conveq.width_bits = 32;
  conveq.keys = {mc2::Key{1, 2, 3, 0, 0}};
  // The width goes out in bytes, 32 bits as 4, followed by the decimals and the key with its type
  // and two indices.
  EXPECT_EQ(written([&](Bytes& o) { mc2::WriteBasicStage(o, conveq); }), Bytes({24, 4, 0, 1, 2, 3}));

  struct Refusal {
    mc2::TStage stage;
    bool basic;
    const char* error;
  };
  // Type 7 is refused only by the basic writer; the full stage list accepts it. Types 4 and 26 are
  // writable but fail here because their key lists are empty.
  const Refusal refusals[] = {
      {stage_of(7), true, "discovery: cannot write stage 7"},
      {stage_of(19), false, "discovery: cannot write stage 19"},
      {stage_of(21), false, "discovery: cannot write stage 21"},
      {stage_of(29), false, "discovery: cannot write stage 29"},
      {stage_of(4), false, "index out of range"},  // a key stage without its key
      {stage_of(26), false, "index out of range"},
  };
  for (const Refusal& r : refusals) {
    Bytes out;
    EXPECT_EQ(ErrorOf([&] { r.basic ? mc2::WriteBasicStage(out, r.stage) : mc2::WriteStage(out, r.stage); }), r.error);
  }
}

mc2::Slot slot_of(uint32_t kind) {
  mc2::Slot s;
  s.kind = kind;
  return s;
}

TEST(Mc2ProgramWriter, SlotFormatsReadBackAndWriteTheSameBytes) {
  CheckedVector<mc2::Slot> slots;
  slots.push_back(slot_of(0));
  mc2::Slot fixed = slot_of(1);
  fixed.align = 1, fixed.zero_pad = true, fixed.plus_sign = true, fixed.lead_zero = true, fixed.width = 64;
  fixed.decimals = 18, fixed.negative_zeros = true, fixed.exceptions = true;
  fixed.main_stages = {stage_of(0), stage_of(5)};
  slots.push_back(fixed);
  mc2::Slot hex = slot_of(3);
  hex.variant = 1, hex.word_bits = 64, hex.min_decimals = 20;
  slots.push_back(hex);
  mc2::Slot modes = slot_of(5);
  // A mode count of 2 means entries 0 and 1 are both filled, one with a negative offset and one
  // with a positive one.
  modes.float_print = 1, modes.mode_count = 2, modes.decimals = 15;
  modes.mode_kind[0] = 5, modes.mode_precision[0] = 17, modes.mode_fine_digits[0] = 15, modes.mode_ulp_offset[0] = -4;
  modes.mode_kind[1] = 1, modes.mode_ulp_offset[1] = 4;
  modes.main_stages = {stage_of(1)};
  modes.second_stages = {stage_of(0)};
  slots.push_back(modes);
  for (uint32_t mode : {0u, 1u, 2u}) {
    mc2::Slot token = slot_of(2);
    token.token_mode = mode;
    token.align = 2;
    slots.push_back(token);
  }
  mc2::Slot dict = slot_of(2);
  dict.token_mode = 3, dict.context_byte = 10, dict.token_flags = 1, dict.context_count = 257;
  // Index 256 is the last one a count of 257 covers, and the value 256 does not fit in a byte, so
  // both ends of the map are exercised.
  dict.context_map[256] = 256, dict.context_map[65] = 3;
  dict.main_stages = {stage_of(0)};
  dict.second_stages = {stage_of(1)};
  slots.push_back(dict);
  for (const mc2::Slot& slot : slots) {
    const Bytes b = written([&](Bytes& o) { mc2::WriteSlot(o, slot); });
    ProgReader r(b.data(), b.data() + b.size());
    mc2::Slot back;
    mc2::ReadSlotFormat(r, back);
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_EQ(back, slot) << "kind " << slot.kind;
    EXPECT_EQ(written([&](Bytes& o) { mc2::WriteSlot(o, back); }), b);
  }
  EXPECT_EQ(written([&](Bytes& o) { mc2::WriteSlot(o, slot_of(0)); }), Bytes({0, 0, 0, 0}));
  mc2::Slot token = slot_of(2);
  token.token_mode = 1;
  // Kind, alignment and token mode are all there is; no stage list follows in this mode.
  EXPECT_EQ(written([&](Bytes& o) { mc2::WriteSlot(o, token); }), Bytes({2, 0, 1}));
}

TEST(Mc2ProgramWriter, RecordSlotFormatsWriteBasicStagesOnly) {
  mc2::Slot slot = slot_of(4);
  mc2::TStage flagged = stage_of(0);
  flagged.latent = 1;  // record programs carry no flags
  mc2::TStage bits = stage_of(22);
  bits.slot.kind = mc2::kSlotBits, bits.slot.width = 4;
  slot.main_stages = {flagged, bits};
  const Bytes b = written([&](Bytes& o) { mc2::WriteSlotFormat(o, slot); });
  // The flagged stage is written as a plain 0 where the full writer would set the top bit. The 2
  // is the stage count, and 22 is followed by its width of 4.
  EXPECT_EQ(b, Bytes({4, 0, 0, 2, 0, 22, 4}));
  ProgReader r(b.data(), b.data() + b.size());
  mc2::Slot back;
  mc2::ReadSlotFormat(r, back);
  EXPECT_EQ(back.main_stages.size(), 2u);
  EXPECT_EQ(back.main_stages[0].latent, 0);

  mc2::Slot token = slot_of(2);
  token.token_mode = 2;
  EXPECT_EQ(written([&](Bytes& o) { mc2::WriteSlotFormat(o, token); }), Bytes({2, 0, 2}));
  // Type 8 is fine in a full stage list but is not a basic stage, so the record format refuses it.
  slot.main_stages = {stage_of(8)};
  Bytes out;
  EXPECT_EQ(ErrorOf([&] { mc2::WriteSlotFormat(out, slot); }), "discovery: cannot write stage 8");
}

}  // namespace
