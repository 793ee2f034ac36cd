// Fuzz target of MC2's column decoders: the input builds a small class
// program (slots with random formats and stage lists, latent columns, keys
// of every type, a row structure) and then serves the value and byte streams
// the decoders ask for.  Every column and latent of every class is decoded;
// any input must end in a clean decode or a thrown std::runtime_error, never
// a crash, an overflow, a hang or a huge allocation.  Decoded values are then
// printed through their slot's number format, which must stay in 64 bytes.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_column.hpp"

namespace {

using mc2::CheckedVector;

// Once the bytes run out every read gives 0, so the counts drawn with below become 0 and the
// building loops end. number() then returns INT64_MIN and real() returns 0.0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // An n of 0 returns 0 without a division and without using up a byte.
  uint32_t below(uint32_t n) { return n == 0 ? 0 : byte() % n; }
  // Small numbers mostly, extreme ones sometimes.
  int64_t number() {
    // Half of the tags give -64 to 191, as the bytes 4, 10 give 10 - 64 = -54. The others give the
    // two limits, eight raw bytes with the highest first, or 0 down to -255.
    const uint8_t tag = byte();
    switch (tag % 8) {
      case 0: return INT64_MIN;
      case 1: return INT64_MAX;
      case 2: {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return static_cast<int64_t>(v);
      }
      case 3: return -static_cast<int64_t>(byte());
      default: return static_cast<int64_t>(byte()) - 64;
    }
  }
  double real() {
    uint64_t v = 0;
    // An odd byte takes any 64-bit pattern, NaN and infinities included; an even one picks from
    // the table.
    if (byte() % 2) {
      for (int i = 0; i < 8; ++i) v = v << 8 | byte();
    } else {
      const double simple[] = {0.0, -0.0, 0.01, 0.5, 1.0, 2.0, 100.0, 1e300};
      return simple[byte() % 8];
    }
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Serves streams made from the input, empty ones once it runs out.
class FuzzStreams : public mc2::StreamReader {
 public:
  // Shares the Input that built the program, so the streams begin where the program's bytes ended,
  // and the Input must outlive this reader.
  explicit FuzzStreams(Input& in) : in_(in) {}
  void ReadValues(CheckedVector<long>& out, std::string_view) override {
    out.clear();
    // Spent input yields empty streams, not errors, so this cap is what stops a decoder that keeps
    // asking for values. The throw ends the run in the target's catch.
    if (++reads_ > 4000) mc2::RaiseRuntimeError("damaged streams");
    const uint32_t n = in_.below(48);
    for (uint32_t i = 0; i < n; ++i) out.push_back(in_.number());
  }
  void ReadBytes(CheckedVector<uint8_t>& out, std::string_view) override {
    out.clear();
    const uint32_t n = in_.below(64);
    // A byte divisible by 4 becomes a zero; otherwise a second byte is the value. Zeros are thus
    // frequent.
    for (uint32_t i = 0; i < n; ++i) out.push_back(in_.byte() % 4 == 0 ? 0 : in_.byte());
    // Set anew by each call, so a later read can clear the damage reported by an earlier one.
    damaged_ = in_.byte() == 0xFF;
  }
  bool Damaged() const override { return damaged_; }
  uint64_t TextBudget() const override { return 1 << 16; }

 private:
  Input& in_;
  uint32_t reads_ = 0;
  bool damaged_ = false;
};

// The fields are drawn without looking at the program being built. Each index can be -1, and i0
// goes up to 2, the others up to 3.
mc2::Key make_key(Input& in) {
  mc2::Key k;
  k.type = in.below(10);
  k.i0 = static_cast<int32_t>(in.below(4)) - 1;
  k.i1 = static_cast<int32_t>(in.below(5)) - 1;
  k.i2 = static_cast<int32_t>(in.below(5)) - 1;
  k.i3 = static_cast<int32_t>(in.below(5)) - 1;
  return k;
}

// Every field is filled whatever the type, so a stage can carry values that its type does not use
// or that contradict each other.
mc2::TStage make_stage(Input& in) {
  mc2::TStage s;
  s.type = in.below(29);
  // Types 20 and 21 become 18 and 19, so the decoders are never given those two.
  if (s.type == 20 || s.type == 21) s.type -= 2;
  s.latent = in.below(2);
  s.a = in.number();
  s.b = in.number();
  s.width_bits = in.below(2) ? 32 : 64;
  s.decimals = static_cast<int32_t>(in.number());
  s.ties_even = in.below(2);
  s.mode = static_cast<int32_t>(in.below(3));
  // Half of the counts are 0 to 7; the rest keep the low 32 bits of number(), so INT64_MAX becomes
  // 4294967295 and INT64_MIN becomes 0.
  s.count = in.below(2) ? in.below(8) : static_cast<uint32_t>(in.number());
  s.negative = in.below(2);
  s.ctx_mask = static_cast<uint64_t>(in.number());
  s.slot.kind = static_cast<int32_t>(in.below(6));
  s.slot.width = in.below(2) ? 4 : 8;
  s.slot.step = in.real();
  s.slot.centre = in.real();
  s.slot.divisor = in.real();
  s.slot.istep = in.number();
  s.slot.ioffset = in.number();
  s.conv_decimals = static_cast<int32_t>(in.number());
  s.pow10 = static_cast<int32_t>(in.number());
  s.half_up = in.below(2);
  s.src_table = static_cast<int32_t>(in.below(3));
  for (uint32_t k = in.below(4); k > 0; --k) s.keys.push_back(make_key(in));
  for (uint32_t k = in.below(4); k > 0; --k) s.exponents.push_back(in.number());
  for (uint32_t k = in.below(6); k > 0; --k) s.values.push_back(in.number());
  for (uint32_t k = in.below(5); k > 0; --k) {
    mc2::ExprNode node;
    node.node_kind = in.below(8);
    // left and right run from -1 to 4 while the list holds at most four nodes, so either may equal
    // the node's own position, a later one or one past the end.
    node.left = static_cast<int32_t>(in.below(6)) - 1;
    node.right = static_cast<int32_t>(in.below(6)) - 1;
    node.window_fn = static_cast<int32_t>(in.below(8));
    node.input = static_cast<int32_t>(in.below(3));
    node.param = static_cast<uint64_t>(in.below(2) ? in.below(6) : in.number());
    node.offset = in.number();
    s.expr.push_back(node);
  }
  for (uint32_t k = in.below(3); k > 0; --k) {
    mc2::ExprTerm term;
    term.kind = static_cast<int32_t>(in.below(5));
    term.key_index = static_cast<int32_t>(in.below(4));
    term.param = static_cast<int32_t>(in.below(2) ? 32 : in.number());
    s.terms.push_back(term);
  }
  return s;
}

mc2::Slot make_slot(Input& in) {
  mc2::Slot s;
  s.kind = in.below(8);
  s.width = in.below(65);
  s.align = in.below(4);
  s.zero_pad = in.below(2);
  s.decimals = in.below(19);
  s.plus_sign = in.below(2);
  s.lead_zero = in.below(2);
  s.negative_zeros = in.below(2);
  s.word_bits = in.below(2) ? 32 : 64;
  // Drawn apart from decimals, so the minimum can be larger than decimals.
  s.min_decimals = in.below(21);
  s.exceptions = in.below(2);
  s.variant = in.below(5);
  // The second draw happens only for kind 5, so the bytes that follow shift with the kind.
  // Decimals are then folded into 0 to 15 (18 becomes 2), and only the first mode_count entries of
  // the mode arrays are set.
  if (s.kind == 5 && in.below(2)) {
    s.float_print = 1;
    s.decimals %= 16;
    s.mode_count = 1 + in.below(4);
    for (uint32_t m = 0; m < s.mode_count; ++m) {
      s.mode_kind[m] = static_cast<uint8_t>(in.below(6));
      s.mode_precision[m] = static_cast<uint8_t>(in.below(18));
      s.mode_fine_digits[m] = static_cast<uint8_t>(in.below(16));
      s.mode_ulp_offset[m] = static_cast<int8_t>(static_cast<int>(in.below(9)) - 4);
    }
  }
  s.token_mode = in.below(4);
  s.context_byte = in.byte();
  s.context_count = 1 + in.below(3);
  for (uint32_t k = in.below(4); k > 0; --k) {
    // The value stays below context_count, so a mapped context always exists.
    s.context_map[in.below(257)] = static_cast<int32_t>(in.below(s.context_count));
  }
  s.token_flags = in.below(2);
  for (uint32_t k = in.below(4); k > 0; --k) s.main_stages.push_back(make_stage(in));
  for (uint32_t k = in.below(3); k > 0; --k) s.second_stages.push_back(make_stage(in));
  return s;
}

// Call it after DecodeTokenColumn for the same class and column, whose values and print data it
// reads. Only the first 64 rows are printed, to bound the time.
void print_column(const mc2::Slot& slot, const mc2::TokenContext& ctx, size_t c, size_t k) {
  char buf[mc2::kMaxNumberText];
  const CheckedVector<long>& values = ctx.values[c][k];
  const mc2::ColumnPrint& print = ctx.prints[c][k];
  for (size_t r = 0; r < values.size() && r < 64; ++r) {
    slot.PrintNumber(values[r], false, buf);
    // row_flags and modes may be shorter than the values, hence the index tests: a row without a
    // flag prints as false, and one without a mode skips PrintByMode.
    slot.PrintFixed(values[r], r < print.row_flags.size() && print.row_flags[r], buf);
    if (r < print.modes.size()) slot.PrintByMode(values[r], static_cast<int32_t>(print.modes[r]), 0, buf);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  mc2::TokenProgram program;
  const uint32_t classes = 1 + in.below(3);
  program.classes.resize(classes);
  for (mc2::TokenClass& cls : program.classes) {
    cls.structured = true;
    for (uint32_t k = in.below(4); k > 0; --k) {
      mc2::Segment item;
      item.slot = make_slot(in);
      // The size before the push is the index the new item is about to get.
      cls.column_items.push_back(static_cast<int32_t>(cls.items.size()));
      cls.items.push_back(item);
    }
    cls.slot_count = static_cast<int32_t>(cls.column_items.size());
    for (uint32_t j = in.below(3); j > 0; --j) {
      cls.latent_kinds.push_back(static_cast<int32_t>(in.below(4)));
      // Pushed together with the kind, so both lists keep one entry per latent at the same index.
      cls.latent_params.push_back({static_cast<int32_t>(in.below(4)), static_cast<int32_t>(in.below(21)) - 1,
                                   static_cast<int32_t>(in.below(2))});
    }
  }
  mc2::TokenContext ctx;
  // Needs the finished program, so the classes and their columns must be complete before this
  // call.
  ctx.SizeForProgram(program);
  ctx.line_count = in.below(40);
  for (uint32_t c = 0; c < classes; ++c) {
    CheckedVector<long> lines;
    long line = 0;
    for (uint32_t r = in.below(12); r > 0; --r) {
      line += in.below(3);
      // line grows by 0 to 2, so the rows are in order and may share a line: steps 2, 0, 1 give 2,
      // 2, 3. About one entry in eight is replaced by an arbitrary number, which leaves line
      // itself unchanged.
      lines.push_back(in.below(8) == 0 ? in.number() : line);
    }
    ctx.row_lines.push_back(lines);
    ctx.line_rows.push_back(in.below(3) == 0 ? CheckedVector<long>{0, 1, -1, 2, 5} : CheckedVector<long>{});
    ctx.uses_common_lines.push_back(static_cast<uint8_t>(in.below(2)));
  }
  ctx.common_lines = {0, 1, 2};
  FuzzStreams reader(in);
  ctx.reader = &reader;
  // A throw ends the whole run, so later columns and classes are reached only if the earlier ones
  // decode.
  try {
    for (uint32_t c = 0; c < classes; ++c) {
      const mc2::TokenClass& cls = program.classes[c];
      // Drawn apart from row_lines, so the row count may disagree with the number of lines listed
      // for the class.
      const uint64_t rows = in.below(40);
      // All latents of a class are decoded before its first column, and the columns in rising
      // order, all from the one reader; another order would hand each of them different bytes.
      for (size_t j = 0; j < cls.latent_kinds.size(); ++j) mc2::DecodeFloatColumn(ctx, c, j, rows);
      for (size_t k = 0; k < cls.column_items.size(); ++k) {
        mc2::DecodeTokenColumn(ctx, c, k, rows);
        print_column(mc2::ClassSlotAt(cls, k), ctx, c, k);
      }
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
