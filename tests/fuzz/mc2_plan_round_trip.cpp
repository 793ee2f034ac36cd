// Fuzz target of MC2's column planning: the input is a value column and a
// key column of any shape; the stage search (with the bit-length stage,
// linear prediction from the key and the key split) and the token planner
// choose stage lists, and every chosen list must run forward and decode
// back to its column through the decoder's stage inverses, reading exactly
// the streams the forward wrote.  A planner may choose badly, never wrongly.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../mc2/planning/stage_round_trip.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"
#include "mc2/planning/mc2_plan_search.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"

namespace {

// The encoder state this program's calls share, as one block's would.
mc2::EncoderContext& encoder_state() {
  static mc2::EncoderContext encoder;
  return encoder;
}

}  // namespace

namespace {

using mc2::CheckedVector;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // Small values mostly; wide and extreme ones when the tag asks.
  int64_t number() {
    const uint8_t tag = byte();
    switch (tag % 8) {
      case 0: return INT64_MIN + byte();
      case 1: return INT64_MAX - byte();
      case 2: {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return static_cast<int64_t>(v);
      }
      case 3: return 1000 * static_cast<int64_t>(byte());
      default: return static_cast<int64_t>(tag) - 128;
    }
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

void check_round_trip(mc2::TokenContext& ctx, const CheckedVector<mc2::TStage>& stages,
                      const CheckedVector<long>& column) {
  if (!plantest::stages_round_trip(ctx, stages, column)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t mode = in.byte();
  CheckedVector<long> column, key;
  // Repeats of earlier values make pools, grids and dictionaries worth it.
  while (!in.empty() && column.size() < 512) {
    const uint8_t repeat = in.byte();
    const long v = column.empty() || repeat % 4 != 0 ? in.number() : column[repeat % column.size()];
    column.push_back(v);
    key.push_back(static_cast<long>(in.byte() % 16));
  }
  encoder_state().Reset();
  mc2::Sand sand{encoder_state()};
  mc2::TokenClass cls;
  cls.structured = true;
  for (int s = 0; s < 2; ++s) {
    cls.column_items.push_back(static_cast<int32_t>(cls.items.size()));
    cls.items.push_back(mc2::Segment{});
  }
  cls.slot_count = 2;
  sand.program.classes.push_back(cls);
  sand.program.class_count = 1;
  sand.SizeTables();
  for (int s = 0; s < 2; ++s) {
    const CheckedVector<long>& values = s == 0 ? key : column;
    sand.keys.values[0][s] = values;
    sand.keys.stored[0][s] = values;
    sand.keys.stage_latent[0][s] = values;
  }
  const CheckedVector<mc2::Key> keys{mc2::Key{0, 0, 0, 0, 0}};
  const size_t n = column.size();

  if (mode % 2 == 0) {
    const mc2::StageBuilder bitlen = mc2::BitlenBuilder(n);
    const mc2::SearchResult plain = mc2::NumericStageSearch2(sand, column, {}, {}, &bitlen);
    check_round_trip(sand.keys, plain.stages, column);
    const mc2::StageBuilder linpred = mc2::LinpredExtra(sand, keys, n, 6);
    check_round_trip(sand.keys, mc2::NumericStageSearch2(sand, column, {}, {}, &linpred).stages, column);
    check_round_trip(sand.keys, mc2::TryKeySplit(sand, plain, column, keys), column);
    check_round_trip(sand.keys, mc2::SearchKeySplit(sand, plain, column, keys), column);
  } else {
    // Cells as text: the dictionary's index column through its stages.
    CheckedVector<std::string> tokens;
    for (long v : column) tokens.push_back(std::to_string(v % 1000));
    mc2::Slot slot;
    slot.kind = 2;
    CheckedVector<long> ids, residual;
    mc2::PlanToken(sand, slot, tokens, {}, ids, residual, nullptr, mode / 2 % 3);
    if (slot.token_mode == 3) {
      CheckedVector<CheckedVector<long>> streams;
      mc2::TokenStatistics(slot, tokens, streams, nullptr);
      check_round_trip(sand.keys, slot.main_stages, streams[0]);
    }
  }
  encoder_state().Reset();
  return 0;
}
