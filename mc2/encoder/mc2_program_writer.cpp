// \file
// \brief The program piece writers (see mc2_program_writer.hpp).
#include "mc2/encoder/mc2_program_writer.hpp"

#include <bit>
#include <string>

#include "base/byte_order.hpp"
#include "base/varint.hpp"

namespace mc2 {

namespace {

// Both callers get here from the default branch of their switch, before a byte of the stage has
// been written, so the exception leaves no half-written stage behind.
[[noreturn]] void CannotWriteStage(uint32_t type) {
  RaiseRuntimeError("discovery: cannot write stage " + std::to_string(type));
}

// Keeps only the low 8 bits of `v`; a field written through here must fit a byte, because nothing
// checks it.
void WriteByte(CheckedVector<uint8_t>& out, uint64_t v) { out.push_back(static_cast<uint8_t>(v)); }

// The tag byte: the stage type with the flag in bit 7.
void WriteTag(CheckedVector<uint8_t>& out, const TStage& stage) {
  // The type has to stay below 128 to leave bit 7 free. A latent stage of type 9 goes out as 0x89,
  // a plain one as 0x09.
  WriteByte(out, (stage.latent ? 0x80u : 0u) | stage.type);
}

// Writes no count. The split stage puts one in front itself, while ratedelta and keylag send their
// exponents straight after the key list without one.
void WriteZigzags(CheckedVector<uint8_t>& out, const CheckedVector<long>& values) {
  for (long v : values) WriteZigzag(out, v);
}

// Type 17's inputs: kind, key index and width (no input of this system
// names a source table, so the fields only those carry are never written).
void WriteExpressionTerms(CheckedVector<uint8_t>& out, const CheckedVector<ExprTerm>& terms) {
  WriteVarint(out, terms.size());
  for (const ExprTerm& t : terms) {
    WriteByte(out, static_cast<uint64_t>(t.kind));
    WriteVarint32(out, t.key_index);
    WriteVarint32(out, t.param);
  }
}

// The fields of the stage types 4 to 17 and 25 to 28, after the tag.
void WriteKeyedFields(CheckedVector<uint8_t>& out, const TStage& s) {
  // The order of the writes in each case is the record format, so swapping two of them changes
  // every stage of that type. Stages with a fixed number of keys index `keys` directly and write
  // no count; the others use WriteKeyList.
  switch (static_cast<StageType>(s.type)) {
    case StageType::keysub:
    case StageType::refdelta:
      return WriteKey(out, s.keys[0]);
    case StageType::minus1: return;
    case StageType::split:
      WriteKey(out, s.keys[0]);
      WriteVarint(out, s.values.size());
      return WriteZigzags(out, s.values);
    case StageType::decgrid:
      WriteByte(out, static_cast<uint64_t>(s.width_bits));
      WriteByte(out, static_cast<uint64_t>(s.decimals));
      WriteByte(out, s.ties_even);
      WriteZigzag(out, s.a);
      return WriteKeyList(out, s.keys);
    case StageType::keymod:
      WriteZigzag(out, s.a);
      return WriteKeyList(out, s.keys);
    case StageType::keydiv:
      return WriteKeyList(out, s.keys);
    case StageType::ratedelta:
    case StageType::keylag:
      WriteKeyList(out, s.keys);
      return WriteZigzags(out, s.exponents);
    case StageType::extreme:
      WriteByte(out, static_cast<uint64_t>(s.mode));
      return WriteKeyList(out, s.keys);
    case StageType::weekday:
      WriteVarint(out, s.values.size());
      // These values go out as one raw byte each, not as zigzag varints, so only their low 8 bits
      // survive.
      for (long v : s.values) WriteByte(out, static_cast<uint64_t>(v));
      return;
    case StageType::product:
      WriteByte(out, static_cast<uint64_t>(s.width_bits));
      return WriteKeyList(out, s.keys);
    case StageType::bitlen:
      WriteVarint(out, s.count);
      WriteByte(out, s.negative);
      return WriteVarint(out, s.ctx_mask);
    case StageType::exprpred:
      // The root is the last node, since the vector holds operands before the nodes that use them.
      WriteExpression(out, s.expr, s.expr.size() - 1);
      WriteExpressionTerms(out, s.terms);
      WriteKeyList(out, s.keys);
      WriteVarint32(out, s.pow10);
      return WriteByte(out, static_cast<uint64_t>(s.half_up));
    case StageType::linpred:
      WriteZigzag(out, s.a);
      WriteZigzag(out, s.b);
      return WriteKey(out, s.keys[0]);
    case StageType::ratio:
      WriteZigzag(out, s.a);
      WriteKey(out, s.keys[0]);
      return WriteKey(out, s.keys[1]);
    case StageType::radix:
      WriteZigzag(out, s.a);
      return WriteZigzag(out, s.b);
    case StageType::keyrank:
      WriteByte(out, static_cast<uint64_t>(s.mode));
      WriteVarint(out, s.count);
      return WriteKeyList(out, s.keys);
    default:
      CannotWriteStage(s.type);
  }
}

// Splits the stage types between the two field writers. Types 0 to 3 and 22 to 24 go to
// WriteBasicStage; 18 to 21 also go there and end in its exception.
bool IsKeyedType(uint32_t type) { return (type >= 4 && type <= 17) || (type >= 25 && type <= 28); }

// The format and presence bytes and the optional fields of a slot format.
void WriteSlotHead(CheckedVector<uint8_t>& out, const Slot& slot, bool print_modes) {
  // Kind takes bits 0 to 2, alignment bits 3 and 4, and the three flags bits 5 to 7. Kind 2 with
  // alignment 1 and zero padding gives 2 + 8 + 32 = 42.
  WriteByte(out, (slot.kind & 7) | (slot.align & 3) << 3 | uint32_t{slot.zero_pad} << 5 |
                     uint32_t{slot.plus_sign} << 6 | uint32_t{slot.lead_zero} << 7);
  // Bits 0 to 2 are complete in themselves, bits 3 to 6 announce the optional fields below, and
  // bit 7 the print modes. A slot with width 8 and decimals 2 sets 0x30, and the varints 8 and 2
  // follow.
  const uint32_t presence = uint32_t{slot.negative_zeros} | uint32_t{slot.exceptions} << 1 |
                            uint32_t{slot.word_bits == 64} << 2 | uint32_t{slot.variant != 0} << 3 |
                            uint32_t{slot.width != 0} << 4 | uint32_t{slot.decimals != 0} << 5 |
                            uint32_t{slot.min_decimals != 0} << 6 | uint32_t{print_modes} << 7;
  WriteByte(out, presence);
  // These tests must match presence bits 3 to 6 in condition and order, or everything after the
  // head is read at the wrong place.
  if (slot.variant != 0) WriteByte(out, slot.variant);
  if (slot.width != 0) WriteVarint(out, slot.width);
  if (slot.decimals != 0) WriteVarint(out, slot.decimals);
  if (slot.min_decimals != 0) WriteVarint(out, slot.min_decimals);
}

void WritePrintModes(CheckedVector<uint8_t>& out, const Slot& slot) {
  WriteByte(out, slot.float_print);
  WriteByte(out, slot.mode_count);
  for (uint32_t i = 0; i < slot.mode_count; ++i) {
    WriteByte(out, slot.mode_kind[i]);
    WriteByte(out, slot.mode_precision[i]);
    WriteByte(out, slot.mode_fine_digits[i]);
    // A negative offset goes out as its two's complement byte, -1 as 0xFF.
    WriteByte(out, static_cast<uint8_t>(slot.mode_ulp_offset[i]));
  }
  WriteByte(out, 0);
  // Both lists are written here even when empty, unlike the second list of the token contexts,
  // which depends on a flag.
  WriteStageList(out, slot.main_stages);
  WriteStageList(out, slot.second_stages);
}

void WriteTokenContexts(CheckedVector<uint8_t>& out, const Slot& slot) {
  WriteByte(out, slot.context_byte);
  WriteByte(out, slot.token_flags);
  WriteVarint(out, slot.context_count);
  uint64_t entries = 0;
  // The count precedes the entries, so the map is walked twice; both passes must use the same
  // non-zero test.
  for (int32_t context : slot.context_map) entries += context != 0;
  WriteVarint(out, entries);
  // The map is stored sparsely as pairs of class and context, and a class left out means context
  // 0. The map {0, 2, 0, 1} becomes the count 2, then 1 2 and 3 1.
  for (size_t cls = 0; cls < slot.context_map.size(); ++cls) {
    if (slot.context_map[cls] == 0) continue;
    WriteVarint(out, cls);
    WriteVarint32(out, slot.context_map[cls]);
  }
  WriteStageList(out, slot.main_stages);
  // Bit 0 of the flags byte written above tells whether this second list follows.
  if (slot.token_flags & 1) WriteStageList(out, slot.second_stages);
}

}  // namespace

void WriteVarint(CheckedVector<uint8_t>& out, uint64_t v) { kzel::PutVarint(&out, v); }

// Zigzag keeps small negative numbers short: -3 becomes 5 and takes one byte, where its
// sign-extended varint would take ten.
void WriteZigzag(CheckedVector<uint8_t>& out, int64_t v) { kzel::PutVarint(&out, kzel::ZigZag(v)); }

void WriteU64(CheckedVector<uint8_t>& out, uint64_t v) { kzel::AppendLe64(&out, v); }

// The length goes out first, which puts it ahead of its bytes when both arguments are the same
// vector. `s` must not point into either vector, as appending may move their storage.
void WriteString(CheckedVector<uint8_t>& lengths, CheckedVector<uint8_t>& bytes, std::string_view s) {
  WriteVarint(lengths, s.size());
  bytes.insert(bytes.end(), s.begin(), s.end());
}

// The type byte decides how many indices follow: one for type 5, four for type 7, three for type 8
// and two for the rest. Unused indices are dropped, not written as zero.
void WriteKey(CheckedVector<uint8_t>& out, const Key& key) {
  WriteByte(out, key.type);
  WriteVarint32(out, key.i0);
  if (key.type == 5) return;
  WriteVarint32(out, key.i1);
  if (key.type != 7 && key.type != 8) return;
  WriteVarint32(out, key.i2);
  if (key.type == 7) WriteVarint32(out, key.i3);
}

void WriteKeyList(CheckedVector<uint8_t>& out, const CheckedVector<Key>& keys) {
  WriteVarint(out, keys.size());
  for (const Key& key : keys) WriteKey(out, key);
}

void WriteExpression(CheckedVector<uint8_t>& out, const CheckedVector<ExprNode>& nodes, size_t root) {
  // Pre-order from an explicit stack: a deep tree costs heap, never stack.
  CheckedVector<size_t> pending{root};
  while (!pending.empty()) {
    const ExprNode& n = nodes[pending.back()];
    pending.pop_back();
    WriteByte(out, n.node_kind);
    switch (n.node_kind) {
      case 0:
        // A leaf has no operands, so `continue` skips the push of `left` after the switch.
        WriteVarint32(out, n.input);
        continue;
      case 1:
        WriteVarint(out, n.param);
        break;
      case 4:
        WriteByte(out, static_cast<uint64_t>(n.window_fn));
        WriteVarint(out, n.param);
        break;
      // The right operand is pushed before the left, so the left one is popped first and its whole
      // subtree is written before the right one starts.
      case 5: pending.push_back(static_cast<size_t>(static_cast<int64_t>(n.right))); break;
      case 6:
        WriteVarint(out, n.param);
        WriteZigzag(out, n.offset);
        break;
      default: break;
    }
    // Sign extension turns a negative operand index into a huge one that is out of range, so it
    // cannot name a wrong node.
    pending.push_back(static_cast<size_t>(static_cast<int64_t>(n.left)));
  }
}

void WriteStage(CheckedVector<uint8_t>& out, const TStage& stage) {
  if (!IsKeyedType(stage.type)) {
    // WriteBasicStage writes the plain type, so the flag is set afterwards. The tag is remembered
    // by position because the vector may move while it grows.
    const size_t tag_at = out.size();
    WriteBasicStage(out, stage);
    if (stage.latent) out[tag_at] |= 0x80;
    return;
  }
  // The fields go to a scratch vector first, so a stage that cannot be
  // written leaves `out` as it was.
  CheckedVector<uint8_t> fields;
  WriteKeyedFields(fields, stage);
  WriteTag(out, stage);
  out.insert(out.end(), fields.begin(), fields.end());
}

// Never writes the latent flag: WriteStage adds it, while the stages of WriteSlotFormat go out
// without it.
void WriteBasicStage(CheckedVector<uint8_t>& out, const TStage& s) {
  switch (s.type) {
    case 0:
    case 1:
      return WriteByte(out, s.type);
    case 2:
    case 3:
      WriteByte(out, s.type);
      WriteZigzag(out, s.a);
      return WriteZigzag(out, s.b);
    case 22:
      WriteByte(out, s.type);
      return WriteByte(out, static_cast<uint64_t>(s.slot.width));
    case 23:
      WriteByte(out, s.type);
      WriteByte(out, static_cast<uint64_t>(s.slot.width));
      // The three parameters are stored as their exact 64-bit patterns, so no rounding takes
      // place.
      WriteU64(out, std::bit_cast<uint64_t>(s.slot.step));
      WriteU64(out, std::bit_cast<uint64_t>(s.slot.centre));
      return WriteU64(out, std::bit_cast<uint64_t>(s.slot.divisor));
    case 24: {
      // A conveq key always names two indices.
      const Key& key = s.keys[0];
      WriteByte(out, s.type);
      WriteByte(out, static_cast<uint64_t>(s.width_bits / 8));
      WriteVarint32(out, s.conv_decimals);
      // WriteKey is not used here because it would drop the second index of a type 5 key and add
      // more for types 7 and 8.
      WriteByte(out, key.type);
      WriteVarint32(out, key.i0);
      return WriteVarint32(out, key.i1);
    }
    default:
      CannotWriteStage(s.type);
  }
}

// When a stage throws, the count and the stages before it remain in `out`, so the caller has to
// discard the vector.
void WriteStageList(CheckedVector<uint8_t>& out, const CheckedVector<TStage>& stages) {
  WriteVarint(out, stages.size());
  for (const TStage& stage : stages) WriteStage(out, stage);
}

void WriteSlot(CheckedVector<uint8_t>& out, const Slot& slot) {
  const bool print_modes = slot.float_print != 0;
  WriteSlotHead(out, slot, print_modes);
  // Print modes take precedence over the slot kind: a kind 2 slot that has them writes no token
  // mode byte.
  if (print_modes) return WritePrintModes(out, slot);
  if (slot.kind == 2) {
    WriteByte(out, slot.token_mode);
    if (slot.token_mode == 3) WriteTokenContexts(out, slot);
    return;
  }
  // This zero stands where a kind 2 slot has its token mode byte.
  WriteByte(out, 0);
  WriteStageList(out, slot.main_stages);
}

void WriteSlotFormat(CheckedVector<uint8_t>& out, const Slot& slot) {
  WriteSlotHead(out, slot, false);
  if (slot.kind == 2) return WriteByte(out, slot.token_mode);
  WriteByte(out, 0);
  // WriteStageList would let keyed types and the latent flag through, so the list is written here
  // stage by stage; a keyed type throws.
  WriteVarint(out, slot.main_stages.size());
  for (const TStage& stage : slot.main_stages) WriteBasicStage(out, stage);
}

}  // namespace mc2
