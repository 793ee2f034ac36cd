// \file
// \brief Reading stage lists and slot formats from program bodies.
//
// A stage is a tag byte (bit 7 the latent flag, bits 0-6 the type, 0..28)
// and the fields of its type.  Tags 20 and 21 store no source fields of
// their own: they are read as types 18 and 19 with the fields of the last
// type-18 or type-19 stage the same reader read since its class program
// began (ProgReader::last_source).  A slot
// format is a format byte, a flag byte, optional fields by presence bits,
// and then, by kind, float print modes, a stage list, or a token mode with
// its dictionary contexts.  Every field is range-checked as it is read.
#include <bit>
#include <string>

#include "mc2/decoder/mc2_program_readers.hpp"

namespace m2 {

namespace {

using tv::StageType;

void read_source_fields(ProgReader& r, tv::TStage& s) {
  s.src_table = r.read_varint32();
  s.bucket_width = static_cast<int64_t>(r.read_varint());
  s.bucket_offset = r.read_zigzag();
  s.key_factor = static_cast<int64_t>(r.read_varint());
  r.last_source = {s.src_table, s.bucket_width, s.bucket_offset, s.key_factor};
}

void copy_source_fields(const ProgReader& r, tv::TStage& s) {
  const SourceFields& ref = r.last_source;
  s.src_table = static_cast<int32_t>(ref.src_table);
  s.bucket_width = ref.bucket_width;
  s.bucket_offset = ref.bucket_offset;
  s.key_factor = ref.key_factor;
}

// The join fields that follow the source fields of types 18 and 20.
void read_join_fields(ProgReader& r, tv::TStage& s) {
  r.read_key_list(s.keys);
  s.src_column = r.read_varint32();
  s.agg_mode = r.read_byte();
  s.pow10 = r.read_varint32();
}

void read_key(ProgReader& r, tv::TStage& s) {
  tv::Key key;
  r.read_key(key);
  s.keys.push_back(key);
}

void read_zigzags(ProgReader& r, uint64_t n, mcvec<long>& out) {
  // Grown per value: the count is only as good as the bytes behind it.
  for (uint64_t i = 0; i < n; ++i) out.push_back(r.read_zigzag());
}

void read_expression_terms(ProgReader& r, tv::TStage& s) {
  const uint64_t n = r.read_varint();
  for (uint64_t i = 0; i < n; ++i) {
    tv::ExprTerm t;
    t.kind = r.read_byte();
    t.key_index = r.read_varint32();
    t.param = r.read_varint32();
    if (t.kind == 3) {
      t.src_table = r.read_varint32();
      t.src_column = r.read_varint32();
      t.mode = r.read_byte();
      t.factor = static_cast<int64_t>(r.read_varint());
    }
    s.terms.push_back(t);
  }
}

double double_from_bits(uint64_t bits) { return std::bit_cast<double>(bits); }

void read_stage_fields(ProgReader& r, tv::TStage& s) {
  switch (s.type) {
    case 0:
    case 1:
    case 5: return;
    case 2:
    case 3:
      s.a = r.read_zigzag();
      s.b = r.read_zigzag();
      return;
    case 4:
    case 6: return read_key(r, s);
    case 7:
      read_key(r, s);
      return read_zigzags(r, r.read_varint(), s.values);
    case 8:
      s.width_bits = r.read_byte();
      s.decimals = r.read_byte();
      s.ties_even = r.read_byte();
      s.a = r.read_zigzag();
      return r.read_key_list(s.keys);
    case 9:
      s.a = r.read_zigzag();
      return r.read_key_list(s.keys);
    case 10: return r.read_key_list(s.keys);
    case 11:
    case 12: {
      r.read_key_list(s.keys);
      const size_t keys = s.keys.size();
      // A lag stage without a key would ask for -1 exponents: no byte count
      // can hold them.
      if (s.type == 12 && keys == 0) raise_runtime_error("truncated");
      return read_zigzags(r, s.type == 11 ? keys : keys - 1, s.exponents);
    }
    case 13:
      s.mode = r.read_byte();
      return r.read_key_list(s.keys);
    case 14: {
      const uint64_t n = r.read_varint();
      for (uint64_t i = 0; i < n; ++i) s.values.push_back(r.read_byte());
      return;
    }
    case 15:
      s.width_bits = r.read_byte();
      return r.read_key_list(s.keys);
    case 16:
      s.count = static_cast<uint32_t>(r.read_varint());
      s.negative = r.read_byte();
      s.ctx_mask = r.read_varint();
      return;
    case 17:
      r.read_expression(s.expr);
      read_expression_terms(r, s);
      r.read_key_list(s.keys);
      s.pow10 = r.read_varint32();
      s.half_up = r.read_byte();
      return;
    case 18:
      read_source_fields(r, s);
      return read_join_fields(r, s);
    case 19: return read_source_fields(r, s);
    case 20:
      s.type = 18;
      copy_source_fields(r, s);
      return read_join_fields(r, s);
    case 21:
      s.type = 19;
      return copy_source_fields(r, s);
    case 22:
      s.slot.kind = tv::kSlotBits;
      s.slot.width = r.read_byte();
      return;
    case 23:
      s.slot.kind = tv::kSlotGrid;
      s.slot.width = r.read_byte();
      s.slot.step = double_from_bits(r.read_u64());
      s.slot.centre = double_from_bits(r.read_u64());
      s.slot.divisor = double_from_bits(r.read_u64());
      return;
    case 24:
      s.width_bits = 8 * r.read_byte();
      s.conv_decimals = r.read_varint32();
      return read_key(r, s);
    case 25:
      s.a = r.read_zigzag();
      s.b = r.read_zigzag();
      if (s.b <= 0) raise_runtime_error("bad linpred");
      return read_key(r, s);
    case 26:
      s.a = r.read_zigzag();
      read_key(r, s);
      return read_key(r, s);
    case 27:
      s.a = r.read_zigzag();
      s.b = r.read_zigzag();
      if (s.a < 2 || s.b < 1 || s.b >= s.a) raise_runtime_error("bad radix");
      return;
    case 28:
      s.mode = r.read_byte();
      s.count = static_cast<uint32_t>(r.read_varint());
      r.read_key_list(s.keys);
      if (s.mode > 1 || s.count < 1 || s.count > 255 || s.keys.empty() || s.keys.size() > 2) {
        raise_runtime_error("bad keyrank");
      }
      return;
    default: raise_runtime_error("bad stage tag");
  }
}

void read_print_modes(ProgReader& r, tv::Slot& slot) {
  slot.float_print = r.read_byte();
  if (slot.float_print != 1 || slot.kind != 5) raise_runtime_error("bad extended format");
  slot.mode_count = r.read_byte();
  if (slot.mode_count < 1 || slot.mode_count > tv::kMaxPrintModes) {
    raise_runtime_error("bad float print modes");
  }
  for (uint32_t i = 0; i < slot.mode_count; ++i) {
    slot.mode_kind[i] = r.read_byte();
    slot.mode_precision[i] = r.read_byte();
    slot.mode_fine_digits[i] = r.read_byte();
    slot.mode_ulp_offset[i] = static_cast<int8_t>(r.read_byte());
    if (slot.mode_kind[i] > 5 || slot.mode_precision[i] > 17 || slot.mode_ulp_offset[i] < -4 ||
        slot.mode_ulp_offset[i] > 4 || slot.mode_fine_digits[i] > 15) {
      raise_runtime_error("bad float print mode");
    }
  }
  if (slot.decimals > 15) raise_runtime_error("bad float print decimals");
  r.read_byte();  // reserved, written as 0
  read_stage_program(r, slot.main_stages);
  read_stage_program(r, slot.second_stages);
}

void read_token_format(ProgReader& r, tv::Slot& slot) {
  slot.token_mode = r.read_byte();
  if (slot.token_mode < 3) return;
  if (slot.token_mode > 3) raise_runtime_error("bad token mode");
  slot.context_byte = r.read_byte();
  slot.token_flags = r.read_byte();
  if (slot.token_flags > 1) raise_runtime_error("bad token flags");
  slot.context_count = static_cast<uint32_t>(r.read_varint());
  if (slot.context_count < 1 || slot.context_count > tv::kContextMapSize) {
    raise_runtime_error("bad token contexts");
  }
  const uint64_t n = r.read_varint();
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t index = r.read_varint();
    const int32_t value = r.read_varint32();
    // Negative values would index before the context list.
    if (index >= tv::kContextMapSize || value < 0 || static_cast<uint32_t>(value) >= slot.context_count) {
      raise_runtime_error("bad token context map");
    }
    slot.context_map[index] = value;
  }
  read_stage_program(r, slot.main_stages);
  if (slot.token_flags & 1) read_stage_program(r, slot.second_stages);
}

}  // namespace

void read_stage_program(ProgReader& reader, mcvec<tv::TStage>& stages) {
  const uint64_t n = reader.read_varint();
  for (uint64_t i = 0; i < n; ++i) {
    tv::TStage stage;
    const uint8_t tag = reader.read_byte();
    stage.latent = tag >> 7;
    stage.type = tag & 0x7F;
    if (stage.type > tv::kMaxStageType) raise_runtime_error("bad stage tag");
    read_stage_fields(reader, stage);
    stages.push_back(std::move(stage));
  }
}

void read_slot_format(ProgReader& reader, tv::Slot& slot) {
  slot = tv::Slot{};
  const uint8_t format = reader.read_byte();
  const uint8_t flags = reader.read_byte();
  slot.kind = format & 7;
  slot.align = (format >> 3) & 3;
  slot.zero_pad = (format >> 5) & 1;
  slot.plus_sign = (format >> 6) & 1;
  slot.lead_zero = (format >> 7) & 1;
  slot.negative_zeros = flags & 1;
  slot.exceptions = (flags >> 1) & 1;
  slot.word_bits = (flags & 4) ? 64 : 32;
  if (flags & 0x08) slot.variant = reader.read_byte();
  if (flags & 0x10) slot.width = static_cast<uint32_t>(reader.read_varint());
  if (flags & 0x20) slot.decimals = static_cast<uint32_t>(reader.read_varint());
  if (flags & 0x40) slot.min_decimals = static_cast<uint32_t>(reader.read_varint());
  if (slot.width > 64 || slot.decimals > 18 || slot.min_decimals > 20) raise_runtime_error("bad slot format");
  if (flags & 0x80) return read_print_modes(reader, slot);
  if (slot.kind != 2) {
    reader.read_byte();  // reserved, written as 0
    return read_stage_program(reader, slot.main_stages);
  }
  read_token_format(reader, slot);
}

}  // namespace m2
