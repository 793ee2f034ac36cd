// \file
// \brief The program piece writers (see mc2_program_writer.hpp).
#include "mc2/encoder/mc2_program_writer.hpp"

#include <bit>
#include <string>

#include "base/byte_order.hpp"
#include "base/varint.hpp"

namespace m2 {

namespace {

using tv::StageType;

[[noreturn]] void cannot_write_stage(uint32_t type) {
  raise_runtime_error("discovery: cannot write stage " + std::to_string(type));
}

void write_byte(mcvec<uint8_t>& out, uint64_t v) { out.push_back(static_cast<uint8_t>(v)); }

// The tag byte: the stage type with the flag in bit 7.
void write_tag(mcvec<uint8_t>& out, const tv::TStage& stage) {
  write_byte(out, (stage.latent ? 0x80u : 0u) | stage.type);
}

void write_zigzags(mcvec<uint8_t>& out, const mcvec<long>& values) {
  for (long v : values) write_zigzag(out, v);
}

// Type 17's inputs: kind, key index and width (no input of this system
// names a source table, so the fields only those carry are never written).
void write_expression_terms(mcvec<uint8_t>& out, const mcvec<tv::ExprTerm>& terms) {
  write_varint(out, terms.size());
  for (const tv::ExprTerm& t : terms) {
    write_byte(out, static_cast<uint64_t>(t.kind));
    write_varint32(out, t.key_index);
    write_varint32(out, t.param);
  }
}

// The fields of the stage types 4 to 17 and 25 to 28, after the tag.
void write_keyed_fields(mcvec<uint8_t>& out, const tv::TStage& s) {
  switch (static_cast<StageType>(s.type)) {
    case StageType::keysub:
    case StageType::refdelta: return write_key(out, s.keys[0]);
    case StageType::minus1: return;
    case StageType::split:
      write_key(out, s.keys[0]);
      write_varint(out, s.values.size());
      return write_zigzags(out, s.values);
    case StageType::decgrid:
      write_byte(out, static_cast<uint64_t>(s.width_bits));
      write_byte(out, static_cast<uint64_t>(s.decimals));
      write_byte(out, s.ties_even);
      write_zigzag(out, s.a);
      return write_key_list(out, s.keys);
    case StageType::keymod:
      write_zigzag(out, s.a);
      return write_key_list(out, s.keys);
    case StageType::keydiv: return write_key_list(out, s.keys);
    case StageType::ratedelta:
    case StageType::keylag:
      write_key_list(out, s.keys);
      return write_zigzags(out, s.exponents);
    case StageType::extreme:
      write_byte(out, static_cast<uint64_t>(s.mode));
      return write_key_list(out, s.keys);
    case StageType::weekday:
      write_varint(out, s.values.size());
      for (long v : s.values) write_byte(out, static_cast<uint64_t>(v));
      return;
    case StageType::product:
      write_byte(out, static_cast<uint64_t>(s.width_bits));
      return write_key_list(out, s.keys);
    case StageType::bitlen:
      write_varint(out, s.count);
      write_byte(out, s.negative);
      return write_varint(out, s.ctx_mask);
    case StageType::exprpred:
      write_expression(out, s.expr, s.expr.size() - 1);
      write_expression_terms(out, s.terms);
      write_key_list(out, s.keys);
      write_varint32(out, s.pow10);
      return write_byte(out, static_cast<uint64_t>(s.half_up));
    case StageType::linpred:
      write_zigzag(out, s.a);
      write_zigzag(out, s.b);
      return write_key(out, s.keys[0]);
    case StageType::ratio:
      write_zigzag(out, s.a);
      write_key(out, s.keys[0]);
      return write_key(out, s.keys[1]);
    case StageType::radix:
      write_zigzag(out, s.a);
      return write_zigzag(out, s.b);
    case StageType::keyrank:
      write_byte(out, static_cast<uint64_t>(s.mode));
      write_varint(out, s.count);
      return write_key_list(out, s.keys);
    default: cannot_write_stage(s.type);
  }
}

bool is_keyed_type(uint32_t type) { return (type >= 4 && type <= 17) || (type >= 25 && type <= 28); }

// The format and presence bytes and the optional fields of a slot format.
void write_slot_head(mcvec<uint8_t>& out, const tv::Slot& slot, bool print_modes) {
  write_byte(out, (slot.kind & 7) | (slot.align & 3) << 3 | uint32_t{slot.zero_pad} << 5 |
                      uint32_t{slot.plus_sign} << 6 | uint32_t{slot.lead_zero} << 7);
  const uint32_t presence = uint32_t{slot.negative_zeros} | uint32_t{slot.exceptions} << 1 |
                            uint32_t{slot.word_bits == 64} << 2 | uint32_t{slot.variant != 0} << 3 |
                            uint32_t{slot.width != 0} << 4 | uint32_t{slot.decimals != 0} << 5 |
                            uint32_t{slot.min_decimals != 0} << 6 | uint32_t{print_modes} << 7;
  write_byte(out, presence);
  if (slot.variant != 0) write_byte(out, slot.variant);
  if (slot.width != 0) write_varint(out, slot.width);
  if (slot.decimals != 0) write_varint(out, slot.decimals);
  if (slot.min_decimals != 0) write_varint(out, slot.min_decimals);
}

void write_print_modes(mcvec<uint8_t>& out, const tv::Slot& slot) {
  write_byte(out, slot.float_print);
  write_byte(out, slot.mode_count);
  for (uint32_t i = 0; i < slot.mode_count; ++i) {
    write_byte(out, slot.mode_kind[i]);
    write_byte(out, slot.mode_precision[i]);
    write_byte(out, slot.mode_fine_digits[i]);
    write_byte(out, static_cast<uint8_t>(slot.mode_ulp_offset[i]));
  }
  write_byte(out, 0);
  write_stage_list(out, slot.main_stages);
  write_stage_list(out, slot.second_stages);
}

void write_token_contexts(mcvec<uint8_t>& out, const tv::Slot& slot) {
  write_byte(out, slot.context_byte);
  write_byte(out, slot.token_flags);
  write_varint(out, slot.context_count);
  uint64_t entries = 0;
  for (int32_t context : slot.context_map) entries += context != 0;
  write_varint(out, entries);
  for (size_t cls = 0; cls < slot.context_map.size(); ++cls) {
    if (slot.context_map[cls] == 0) continue;
    write_varint(out, cls);
    write_varint32(out, slot.context_map[cls]);
  }
  write_stage_list(out, slot.main_stages);
  if (slot.token_flags & 1) write_stage_list(out, slot.second_stages);
}

}  // namespace

void write_varint(mcvec<uint8_t>& out, uint64_t v) { kzel::PutVarint(&out, v); }

void write_zigzag(mcvec<uint8_t>& out, int64_t v) { kzel::PutVarint(&out, kzel::ZigZag(v)); }

void write_u64(mcvec<uint8_t>& out, uint64_t v) { kzel::AppendLe64(&out, v); }

void write_string(mcvec<uint8_t>& lengths, mcvec<uint8_t>& bytes, std::string_view s) {
  write_varint(lengths, s.size());
  bytes.insert(bytes.end(), s.begin(), s.end());
}

void write_key(mcvec<uint8_t>& out, const tv::Key& key) {
  write_byte(out, key.type);
  write_varint32(out, key.i0);
  if (key.type == 5) return;
  write_varint32(out, key.i1);
  if (key.type != 7 && key.type != 8) return;
  write_varint32(out, key.i2);
  if (key.type == 7) write_varint32(out, key.i3);
}

void write_key_list(mcvec<uint8_t>& out, const mcvec<tv::Key>& keys) {
  write_varint(out, keys.size());
  for (const tv::Key& key : keys) write_key(out, key);
}

void write_expression(mcvec<uint8_t>& out, const mcvec<tv::ExprNode>& nodes, size_t root) {
  // Pre-order from an explicit stack: a deep tree costs heap, never stack.
  mcvec<size_t> pending{root};
  while (!pending.empty()) {
    const tv::ExprNode& n = nodes[pending.back()];
    pending.pop_back();
    write_byte(out, n.node_kind);
    switch (n.node_kind) {
      case 0: write_varint32(out, n.input); continue;
      case 1: write_varint(out, n.param); break;
      case 4:
        write_byte(out, static_cast<uint64_t>(n.window_fn));
        write_varint(out, n.param);
        break;
      case 5: pending.push_back(static_cast<size_t>(static_cast<int64_t>(n.right))); break;
      case 6:
        write_varint(out, n.param);
        write_zigzag(out, n.offset);
        break;
      default: break;
    }
    pending.push_back(static_cast<size_t>(static_cast<int64_t>(n.left)));
  }
}

void write_stage(mcvec<uint8_t>& out, const tv::TStage& stage) {
  if (!is_keyed_type(stage.type)) {
    const size_t tag_at = out.size();
    write_basic_stage(out, stage);
    if (stage.latent) out[tag_at] |= 0x80;
    return;
  }
  // The fields go to a scratch vector first, so a stage that cannot be
  // written leaves `out` as it was.
  mcvec<uint8_t> fields;
  write_keyed_fields(fields, stage);
  write_tag(out, stage);
  out.insert(out.end(), fields.begin(), fields.end());
}

void write_basic_stage(mcvec<uint8_t>& out, const tv::TStage& s) {
  switch (s.type) {
    case 0:
    case 1: return write_byte(out, s.type);
    case 2:
    case 3:
      write_byte(out, s.type);
      write_zigzag(out, s.a);
      return write_zigzag(out, s.b);
    case 22:
      write_byte(out, s.type);
      return write_byte(out, static_cast<uint64_t>(s.slot.width));
    case 23:
      write_byte(out, s.type);
      write_byte(out, static_cast<uint64_t>(s.slot.width));
      write_u64(out, std::bit_cast<uint64_t>(s.slot.step));
      write_u64(out, std::bit_cast<uint64_t>(s.slot.centre));
      return write_u64(out, std::bit_cast<uint64_t>(s.slot.divisor));
    case 24: {
      // A conveq key always names two indices.
      const tv::Key& key = s.keys[0];
      write_byte(out, s.type);
      write_byte(out, static_cast<uint64_t>(s.width_bits / 8));
      write_varint32(out, s.conv_decimals);
      write_byte(out, key.type);
      write_varint32(out, key.i0);
      return write_varint32(out, key.i1);
    }
    default: cannot_write_stage(s.type);
  }
}

void write_stage_list(mcvec<uint8_t>& out, const mcvec<tv::TStage>& stages) {
  write_varint(out, stages.size());
  for (const tv::TStage& stage : stages) write_stage(out, stage);
}

void write_slot(mcvec<uint8_t>& out, const tv::Slot& slot) {
  const bool print_modes = slot.float_print != 0;
  write_slot_head(out, slot, print_modes);
  if (print_modes) return write_print_modes(out, slot);
  if (slot.kind == 2) {
    write_byte(out, slot.token_mode);
    if (slot.token_mode == 3) write_token_contexts(out, slot);
    return;
  }
  write_byte(out, 0);
  write_stage_list(out, slot.main_stages);
}

void write_slot_format(mcvec<uint8_t>& out, const tv::Slot& slot) {
  write_slot_head(out, slot, false);
  if (slot.kind == 2) return write_byte(out, slot.token_mode);
  write_byte(out, 0);
  write_varint(out, slot.main_stages.size());
  for (const tv::TStage& stage : slot.main_stages) write_basic_stage(out, stage);
}

}  // namespace m2
