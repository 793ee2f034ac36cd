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

namespace mc2 {

namespace {

void ReadSourceFields(ProgReader& r, TStage& s) {
  s.src_table = r.ReadVarint32();
  s.bucket_width = static_cast<int64_t>(r.ReadVarint());
  s.bucket_offset = r.ReadZigzag();
  s.key_factor = static_cast<int64_t>(r.ReadVarint());
  r.last_source = {s.src_table, s.bucket_width, s.bucket_offset, s.key_factor};
}

void CopySourceFields(const ProgReader& r, TStage& s) {
  const SourceFields& ref = r.last_source;
  s.src_table = static_cast<int32_t>(ref.src_table);
  s.bucket_width = ref.bucket_width;
  s.bucket_offset = ref.bucket_offset;
  s.key_factor = ref.key_factor;
}

// The join fields that follow the source fields of types 18 and 20.
void ReadJoinFields(ProgReader& r, TStage& s) {
  r.ReadKeyList(s.keys);
  s.src_column = r.ReadVarint32();
  s.agg_mode = r.ReadByte();
  s.pow10 = r.ReadVarint32();
}

void ReadKey(ProgReader& r, TStage& s) {
  Key key;
  r.ReadKey(key);
  s.keys.push_back(key);
}

void ReadZigzags(ProgReader& r, uint64_t n, CheckedVector<long>& out) {
  // Grown per value: the count is only as good as the bytes behind it.
  for (uint64_t i = 0; i < n; ++i) out.push_back(r.ReadZigzag());
}

void ReadExpressionTerms(ProgReader& r, TStage& s) {
  const uint64_t n = r.ReadVarint();
  for (uint64_t i = 0; i < n; ++i) {
    ExprTerm t;
    t.kind = r.ReadByte();
    t.key_index = r.ReadVarint32();
    t.param = r.ReadVarint32();
    if (t.kind == 3) {
      t.src_table = r.ReadVarint32();
      t.src_column = r.ReadVarint32();
      t.mode = r.ReadByte();
      t.factor = static_cast<int64_t>(r.ReadVarint());
    }
    s.terms.push_back(t);
  }
}

double DoubleFromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

void ReadStageFields(ProgReader& r, TStage& s) {
  switch (s.type) {
    case 0:
    case 1:
    case 5: return;
    case 2:
    case 3:
      s.a = r.ReadZigzag();
      s.b = r.ReadZigzag();
      return;
    case 4:
    case 6:
      return ReadKey(r, s);
    case 7:
      ReadKey(r, s);
      return ReadZigzags(r, r.ReadVarint(), s.values);
    case 8:
      s.width_bits = r.ReadByte();
      s.decimals = r.ReadByte();
      s.ties_even = r.ReadByte();
      s.a = r.ReadZigzag();
      return r.ReadKeyList(s.keys);
    case 9:
      s.a = r.ReadZigzag();
      return r.ReadKeyList(s.keys);
    case 10:
      return r.ReadKeyList(s.keys);
    case 11:
    case 12: {
      r.ReadKeyList(s.keys);
      const size_t keys = s.keys.size();
      // A lag stage without a key would ask for -1 exponents: no byte count
      // can hold them.
      if (s.type == 12 && keys == 0) RaiseRuntimeError("truncated");
      return ReadZigzags(r, s.type == 11 ? keys : keys - 1, s.exponents);
    }
    case 13:
      s.mode = r.ReadByte();
      return r.ReadKeyList(s.keys);
    case 14: {
      const uint64_t n = r.ReadVarint();
      for (uint64_t i = 0; i < n; ++i) s.values.push_back(r.ReadByte());
      return;
    }
    case 15:
      s.width_bits = r.ReadByte();
      return r.ReadKeyList(s.keys);
    case 16:
      s.count = static_cast<uint32_t>(r.ReadVarint());
      s.negative = r.ReadByte();
      s.ctx_mask = r.ReadVarint();
      return;
    case 17:
      r.ReadExpression(s.expr);
      ReadExpressionTerms(r, s);
      r.ReadKeyList(s.keys);
      s.pow10 = r.ReadVarint32();
      s.half_up = r.ReadByte();
      return;
    case 18:
      ReadSourceFields(r, s);
      return ReadJoinFields(r, s);
    case 19:
      return ReadSourceFields(r, s);
    case 20:
      s.type = 18;
      CopySourceFields(r, s);
      return ReadJoinFields(r, s);
    case 21:
      s.type = 19;
      return CopySourceFields(r, s);
    case 22:
      s.slot.kind = kSlotBits;
      s.slot.width = r.ReadByte();
      return;
    case 23:
      s.slot.kind = kSlotGrid;
      s.slot.width = r.ReadByte();
      s.slot.step = DoubleFromBits(r.ReadU64());
      s.slot.centre = DoubleFromBits(r.ReadU64());
      s.slot.divisor = DoubleFromBits(r.ReadU64());
      return;
    case 24:
      s.width_bits = 8 * r.ReadByte();
      s.conv_decimals = r.ReadVarint32();
      return ReadKey(r, s);
    case 25:
      s.a = r.ReadZigzag();
      s.b = r.ReadZigzag();
      if (s.b <= 0) RaiseRuntimeError("bad linpred");
      return ReadKey(r, s);
    case 26:
      s.a = r.ReadZigzag();
      ReadKey(r, s);
      return ReadKey(r, s);
    case 27:
      s.a = r.ReadZigzag();
      s.b = r.ReadZigzag();
      if (s.a < 2 || s.b < 1 || s.b >= s.a) RaiseRuntimeError("bad radix");
      return;
    case 28:
      s.mode = r.ReadByte();
      s.count = static_cast<uint32_t>(r.ReadVarint());
      r.ReadKeyList(s.keys);
      if (s.mode > 1 || s.count < 1 || s.count > 255 || s.keys.empty() || s.keys.size() > 2) {
        RaiseRuntimeError("bad keyrank");
      }
      return;
    default:
      RaiseRuntimeError("bad stage tag");
  }
}

void ReadPrintModes(ProgReader& r, Slot& slot) {
  slot.float_print = r.ReadByte();
  if (slot.float_print != 1 || slot.kind != 5) RaiseRuntimeError("bad extended format");
  slot.mode_count = r.ReadByte();
  if (slot.mode_count < 1 || slot.mode_count > kMaxPrintModes) {
    RaiseRuntimeError("bad float print modes");
  }
  for (uint32_t i = 0; i < slot.mode_count; ++i) {
    slot.mode_kind[i] = r.ReadByte();
    slot.mode_precision[i] = r.ReadByte();
    slot.mode_fine_digits[i] = r.ReadByte();
    slot.mode_ulp_offset[i] = static_cast<int8_t>(r.ReadByte());
    if (slot.mode_kind[i] > 5 || slot.mode_precision[i] > 17 || slot.mode_ulp_offset[i] < -4 ||
        slot.mode_ulp_offset[i] > 4 || slot.mode_fine_digits[i] > 15) {
      RaiseRuntimeError("bad float print mode");
    }
  }
  if (slot.decimals > 15) RaiseRuntimeError("bad float print decimals");
  r.ReadByte();  // reserved, written as 0
  ReadStageProgram(r, slot.main_stages);
  ReadStageProgram(r, slot.second_stages);
}

void ReadTokenFormat(ProgReader& r, Slot& slot) {
  slot.token_mode = r.ReadByte();
  if (slot.token_mode < 3) return;
  if (slot.token_mode > 3) RaiseRuntimeError("bad token mode");
  slot.context_byte = r.ReadByte();
  slot.token_flags = r.ReadByte();
  if (slot.token_flags > 1) RaiseRuntimeError("bad token flags");
  slot.context_count = static_cast<uint32_t>(r.ReadVarint());
  if (slot.context_count < 1 || slot.context_count > kContextMapSize) {
    RaiseRuntimeError("bad token contexts");
  }
  const uint64_t n = r.ReadVarint();
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t index = r.ReadVarint();
    const int32_t value = r.ReadVarint32();
    // Negative values would index before the context list.
    if (index >= kContextMapSize || value < 0 || static_cast<uint32_t>(value) >= slot.context_count) {
      RaiseRuntimeError("bad token context map");
    }
    slot.context_map[index] = value;
  }
  ReadStageProgram(r, slot.main_stages);
  if (slot.token_flags & 1) ReadStageProgram(r, slot.second_stages);
}

}  // namespace

void ReadStageProgram(ProgReader& reader, CheckedVector<TStage>& stages) {
  const uint64_t n = reader.ReadVarint();
  for (uint64_t i = 0; i < n; ++i) {
    TStage stage;
    const uint8_t tag = reader.ReadByte();
    stage.latent = tag >> 7;
    stage.type = tag & 0x7F;
    if (stage.type > kMaxStageType) RaiseRuntimeError("bad stage tag");
    ReadStageFields(reader, stage);
    stages.push_back(std::move(stage));
  }
}

void ReadSlotFormat(ProgReader& reader, Slot& slot) {
  slot = Slot{};
  const uint8_t format = reader.ReadByte();
  const uint8_t flags = reader.ReadByte();
  slot.kind = format & 7;
  slot.align = (format >> 3) & 3;
  slot.zero_pad = (format >> 5) & 1;
  slot.plus_sign = (format >> 6) & 1;
  slot.lead_zero = (format >> 7) & 1;
  slot.negative_zeros = flags & 1;
  slot.exceptions = (flags >> 1) & 1;
  slot.word_bits = (flags & 4) ? 64 : 32;
  if (flags & 0x08) slot.variant = reader.ReadByte();
  if (flags & 0x10) slot.width = static_cast<uint32_t>(reader.ReadVarint());
  if (flags & 0x20) slot.decimals = static_cast<uint32_t>(reader.ReadVarint());
  if (flags & 0x40) slot.min_decimals = static_cast<uint32_t>(reader.ReadVarint());
  if (slot.width > 64 || slot.decimals > 18 || slot.min_decimals > 20) RaiseRuntimeError("bad slot format");
  if (flags & 0x80) return ReadPrintModes(reader, slot);
  if (slot.kind != 2) {
    reader.ReadByte();  // reserved, written as 0
    return ReadStageProgram(reader, slot.main_stages);
  }
  ReadTokenFormat(reader, slot);
}

}  // namespace mc2
