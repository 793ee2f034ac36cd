// \file
// \brief The zelcm context-mixing model, shared by the encode and decode
// sides of every Driver.
//
// Every byte is coded as its symbol code: one byte-flag decision when the
// match model is confident (the byte equals its prediction or not), else
// eight bit decisions from the most significant bit down.  For a decision
// each context gives a bit-history state, a weight set picked by a small
// context mixes their stretched probabilities with the match model's, a
// refinement row sharpens the result, and the range coder codes the
// decision.  Level 16 mixes through two mixers and a final one.  The binary
// family codes long stretches without any match prediction through a small
// direct model (the fast path).  Both sides run the same steps from the same
// state; nothing of the model is stored in the stream.
//
// The model lives for one call; its tables are freed with it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "coders/zelbin/zelbin_match_model.hpp"
#include "coders/zelbin/zelbin_prob_tables.hpp"
#include "coders/zelcm/zelcm_compound_state.hpp"
#include "coders/zelcm/zelcm_contexts.hpp"
#include "coders/zelcm/zelcm_mixer.hpp"
#include "coders/zelcm/zelcm_table_memory.hpp"
#include "coders/zelcm/zelcm_tables.hpp"
#include "coders/zelcm/zelcm_text_state.hpp"

namespace zelcm {

constexpr int kBitApmRows = 9216, kFlagApmRows = 81, kApmPoints = 16;
constexpr uint64_t kFastPathRun = 25000;   // bytes without a match before the fast path
constexpr int kByteMixerSets = 131072;     // 2 x 256 x 256
constexpr int kFinalMixerSets = 1024;

// Calls f(0) ... f(N - 1), unrolled: the per-context loops of a decision
// have a fixed count per shape.
template <class F, int... I>
[[gnu::always_inline]] inline void ForEachLaneOf(F& f, std::integer_sequence<int, I...>) {
  (f(I), ...);
}
template <int N, class F>
[[gnu::always_inline]] inline void ForEachLane(F&& f) {
  ForEachLaneOf(f, std::make_integer_sequence<int, N>{});
}

// Bytes of the match model's block for a memory setting.
inline uint64_t MatchTableBytes(unsigned memory) { return 8ull << (memory + 17); }
inline uint64_t HistoryBytes(unsigned memory) { return (256ull << 10) << memory; }

template <class S>
class Model {
 public:
  static constexpr int K = S::contexts;
  static constexpr int W = S::width;
  static constexpr int kPlain = S::compound ? K - 16 : K;  // contexts before the compound ones

  explicit Model(unsigned memory);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Codes one byte: io.Code(y, p16) codes bit y (encoder) or returns the
  // decoded bit (decoder, y ignored).  Returns the byte coded.
  template <class Io>
  uint8_t CodeByte(Io& io, uint8_t byte);

 private:
  // One decision; inlined into the byte's loop, which keeps its registers.
  // coded(y) runs as soon as the bit is known, before the model learns it.
  template <class Io, class Coded>
  [[gnu::always_inline]] int Decide(Io& io, int y, uint32_t offset, bool match_input_on,
                                    int16_t match_input, int node, uint32_t* apm_row, bool flag,
                                    Coded&& coded);
  template <class Io>
  uint32_t FastPath(Io& io, uint32_t code_in);
  // Base indexes of the byte's contexts; each block's first line (the first
  // half-byte's nodes and the byte flag) is fetched at once.  The plain
  // contexts need only coded bytes, the compound ones the match model too.
  // When the last byte came out as predicted, the look-ahead already
  // computed this byte's plain bases.
  void ComputePlainBases() {
    if (bases_ahead_) {
      for (int i = 0; i < kPlain; ++i) base_[i] = next_bases_[i];
    } else {
      PlainBases(Recent(), text_, base_);
    }
  }
  void PlainBases(const RecentCodes& r, const TextSummary& text, uint64_t* bases) const;
  void ComputeCompoundBases();
  // Look-ahead: the next byte's plain blocks, as they will be if this byte
  // comes out as predicted, start loading while this byte is coded.  A
  // byte costs about one memory round trip per fetch round; on a run of
  // predicted bytes this overlaps the next byte's round with this one's.
  void PrefetchPredictedNext(uint32_t predicted_code);
  void EndByte(uint32_t code);
  // The 15 nodes of a code's second half-byte lie in one or two other cache
  // lines of each context's block: fetch them once the first half is known.
  // (Fetching every line the second half might use at the byte's start, or
  // after its first bit, was slower: memory handles only so many lines at
  // once.)
  void PrefetchSecondHalf(uint32_t v) {
    const uint32_t o = tables_.node_offset[v];
    const bool two_lines = (o >> 6) != ((o + 14) >> 6);  // XOR keeps lines apart or together
    uint8_t* const table = model_table_.data();
    ForEachLane<K>([&](int i) {
      __builtin_prefetch(table + (base_[i] ^ o));
      if (two_lines) __builtin_prefetch(table + (base_[i] ^ (o + 14)));
    });
  }
  RecentCodes Recent() const;

  const Tables& tables_ = GetTables();
  const uint16_t* const squash_ = zelbin::Squash12Table;
  const int16_t* const stretch_ = zelbin::Stretch12Table;
  const unsigned memory_;
  const TableLayout layout_;
  TableMemory model_table_;               ///< bit-history states
  TableMemory match_memory_;              ///< the match model's block
  AlignedBuffer<int16_t> weights_;
  AlignedBuffer<int16_t> byte_weights_;   ///< level 16 only
  AlignedBuffer<int16_t> final_weights_;  ///< level 16 only
  AlignedBuffer<uint32_t> bit_apm_;
  AlignedBuffer<uint32_t> flag_apm_;
  AlignedBuffer<uint8_t> history_;        ///< ring of codes
  AlignedBuffer<uint32_t> fast_probs_;    ///< binary fast path
  zelbin::MatchModel match_;
  TextState text_;
  CompoundState compound_;
  const int32_t* rate_;
  const uint8_t* class_of_;
  uint64_t history_mask_;
  uint64_t count_ = 0;          ///< bytes coded
  uint64_t class_history_ = 0;
  uint32_t prev_class_ = 0;
  int bit_loss_ = 0;            ///< bl: how badly the last decision was predicted
  uint64_t no_match_run_ = 0;   ///< binary: bytes in a row without a prediction
  uint64_t base_[K];            ///< base indexes of the current byte
  // The look-ahead's results for the next byte, valid when this byte turns
  // out to be next_code_: the text summary after it and the plain bases.
  TextSummary next_text_;
  uint64_t next_bases_[K];
  uint32_t next_code_ = 0;
  bool next_ready_ = false;     ///< the look-ahead ran for this byte
  bool bases_ahead_ = false;    ///< base_ comes from the look-ahead
  uint64_t selector_ = 0;       ///< weight-set selector's upper part
  int match_length_ = 0;        ///< L: the match length at the byte's start
};

template <class S>
Model<S>::Model(unsigned memory)
    : memory_(memory),
      layout_(MakeLayout(S::text, memory)),
      rate_(S::text ? tables_.text_rate : tables_.binary_rate),
      class_of_(S::text ? tables_.text_class : tables_.binary_class) {
  text_.Reset(S::text, S::text && S::tier == 2, S::text && S::tier == 2);
  const uint64_t sets = 1ull << (memory + 12);
  weights_.Allocate(sets * W);
  for (uint64_t s = 0; s < sets; ++s)
    for (int i = 0; i < S::input_lanes; ++i) weights_[s * W + i] = S::initial_weight;
  if constexpr (S::compound) {
    byte_weights_.Allocate(uint64_t{kByteMixerSets} * W);
    for (uint64_t s = 0; s < kByteMixerSets; ++s)
      for (int i = 0; i < S::input_lanes; ++i) byte_weights_[s * W + i] = S::initial_weight;
    final_weights_.Allocate(kFinalMixerSets * 8);
    for (int s = 0; s < kFinalMixerSets; ++s) final_weights_[s * 8] = final_weights_[s * 8 + 1] = 4096;
    compound_.Reset();
  }
  bit_apm_.Allocate(kBitApmRows * kApmPoints);
  flag_apm_.Allocate(kFlagApmRows * kApmPoints);
  for (int i = 0; i < kBitApmRows * kApmPoints; ++i) bit_apm_[i] = tables_.apm_init[i % kApmPoints];
  for (int i = 0; i < kFlagApmRows * kApmPoints; ++i) flag_apm_[i] = tables_.apm_init[i % kApmPoints];
  model_table_.Allocate(HashedBytes(memory) + kModelTableExtra);
  history_.Allocate(HistoryBytes(memory));
  history_mask_ = HistoryBytes(memory) - 1;
  const uint64_t match_tables = MatchTableBytes(memory);
  match_memory_.Allocate(zelbin::MatchModel::BlockBytes(match_tables));
  zelbin::MatchModel::Params params;
  params.mode = S::text ? 1 : 0;  // text: recovery pointer rules; binary: keep-going rule
  params.window = HistoryBytes(memory);
  params.bounded = 0;
  params.table_size = match_tables;
  params.stretch = stretch_;
  match_.Reset(params, match_memory_.data());
  if constexpr (!S::text) {
    fast_probs_.Allocate(4096);
    for (int i = 0; i < 4096; ++i) fast_probs_[i] = 0x20000000u;
  }
}

template <class S>
RecentCodes Model<S>::Recent() const {
  RecentCodes r;
  r.c[0] = 0;
  for (int k = 1; k <= 6; ++k) r.c[k] = history_[(count_ - k) & history_mask_];
  return r;
}

template <class S>
void Model<S>::PlainBases(const RecentCodes& r, const TextSummary& text, uint64_t* bases) const {
  uint32_t chain[7] = {};
  OrderChain(r, chain);
  uint8_t* const table = model_table_.data();
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((I < static_cast<size_t>(kPlain)
          ? (bases[I] = ContextBase<S::text, (S::ids[I] < 100 ? S::ids[I] : 1)>(layout_, r, text,
                                                                                chain),
             __builtin_prefetch(table + bases[I]), 0)
          : 0),
     ...);
  }(std::make_index_sequence<K>{});
}

template <class S>
void Model<S>::PrefetchPredictedNext(uint32_t predicted_code) {
  RecentCodes r;
  r.c[0] = 0;
  r.c[1] = predicted_code;
  for (int k = 2; k <= 6; ++k) r.c[k] = history_[(count_ + 1 - k) & history_mask_];
  const uint8_t byte = S::text ? tables_.byte_of_code[predicted_code]
                               : static_cast<uint8_t>(predicted_code);
  next_text_ = text_.Peek(byte);
  PlainBases(r, next_text_, next_bases_);
  next_code_ = predicted_code;
  next_ready_ = true;
}

template <class S>
void Model<S>::ComputeCompoundBases() {
  uint8_t* const table = model_table_.data();
  uint64_t values[16];
  CompoundValues(S::text, compound_, values);
  for (int i = 0; i < 16; ++i) {
    base_[kPlain + i] = CompoundBase(layout_, i, values[i]);
    __builtin_prefetch(table + base_[kPlain + i]);
  }
}

template <class S>
template <class Io, class Coded>
inline int Model<S>::Decide(Io& io, int y, uint32_t offset, bool match_input_on,
                            int16_t match_input, int node, uint32_t* apm_row, bool flag,
                            Coded&& coded) {
  // Stage 1: every context's state byte and its stretch.  Lane 0 is read
  // even when it sits out (context 1 gives way to the text family's match
  // input, and to nothing on a binary byte flag); it then keeps its state.
  uint8_t* const table = model_table_.data();
  uint8_t* states[K];
  const bool first_sits_out = (S::text && match_input_on) || (!S::text && flag);
  ForEachLane<K>([&](int i) { states[i] = table + (base_[i] ^ offset); });
  uint64_t packed[W / 4] = {};
  ForEachLane<K>([&](int i) {
    const int16_t stretch = kHistoryStates[*states[i]].stretch;
    if (i == 0 && first_sits_out) {
      PutLane(packed, 0, S::text ? match_input : 0);
    } else {
      PutLane(packed, i, stretch);
    }
  });
  if constexpr (!S::text) PutLane(packed, S::match_lane, match_input_on ? match_input : 0);
  PutLane(packed, S::bias_lane, 256);
  const Lanes<W> inputs = PackLanes<W>(packed);
  // Stage 2: the mixers.
  const uint32_t node_index = tables_.node_index[node];
  int16_t* const w1 = weights_.data() + (selector_ | node_index) * W;
  const int32_t s1 = WeightDot<W>(w1, inputs) >> 13;
  int32_t mixed = s1;
  int16_t* w2 = nullptr;
  int16_t* wf = nullptr;
  int32_t s2 = 0;
  Lanes<8> final_inputs{};
  if constexpr (S::compound) {
    const uint32_t prev_code = history_[(count_ - 1) & history_mask_];
    const uint32_t matched = match_length_ > 0 ? 1 : 0;
    w2 = byte_weights_.data() + ((prev_code << 9) | (matched << 8) | node_index) * W;
    s2 = WeightDot<W>(w2, inputs) >> 13;
    uint64_t final_packed[2] = {};
    PutLane(final_packed, 0, static_cast<int16_t>(s1 < -2047 ? -2047 : (s1 > 2047 ? 2047 : s1)));
    PutLane(final_packed, 1, static_cast<int16_t>(s2 < -2047 ? -2047 : (s2 > 2047 ? 2047 : s2)));
    PutLane(final_packed, 2, 256);
    final_inputs = PackLanes<8>(final_packed);
    wf = final_weights_.data() + ((matched << 9) | (flag ? 256u : 0u) | node_index) * 8;
    mixed = WeightDot<8>(wf, final_inputs) >> 13;
  }
  // Stage 3: refinement, coding, training.
  const int u = RefinePosition(mixed);
  const uint32_t p16 = RefineProbability(apm_row, u);
  y = io.Code(y, p16);
  coded(y);
  bit_loss_ = static_cast<int>(((p16 ^ (y ? 0xFFFFu : 0u)) & 0xFFFF) >> 14);
  const int32_t e1 = MixerError(y, squash_[static_cast<uint16_t>(s1)], rate_[CountByte(w1, W)]);
  if (Learns(e1)) WeightTrain<W>(w1, inputs, TrainingStep(e1));
  bool states_learn = Learns(e1);
  if constexpr (S::compound) {
    const int32_t e2 = MixerError(y, squash_[static_cast<uint16_t>(s2)], rate_[CountByte(w2, W)]);
    if (Learns(e2)) WeightTrain<W>(w2, inputs, TrainingStep(e2));
    states_learn = states_learn || Learns(e2);
    const int32_t ef =
        MixerError(y, squash_[static_cast<uint16_t>(mixed)], rate_[CountByte(wf, 8)]);
    if (Learns(ef)) WeightTrain<8>(wf, final_inputs, TrainingStep(ef));
  }
  // Stage 4: the states learn the bit when a mixer did.  Colliding
  // contexts share a byte, which then steps once per context: read it anew.
  if (states_learn) {
    ForEachLane<K - 1>([&](int i) { *states[i + 1] = kHistoryStates[*states[i + 1]].Next(y); });
    if (!first_sits_out) *states[0] = kHistoryStates[*states[0]].Next(y);
  }
  RefineUpdate(apm_row, u, y);
  return y;
}

template <class S>
template <class Io>
uint32_t Model<S>::FastPath(Io& io, uint32_t code_in) {
  uint8_t* const table = model_table_.data();
  const uint64_t c1 = history_[(count_ - 1) & history_mask_];
  const uint64_t c2 = history_[(count_ - 2) & history_mask_];
  const uint64_t b2 = layout_.order2 + (c2 * 256 + c1) * 512;
  const uint64_t b1 = layout_.order1 + c1 * 512;
  const uint64_t b0 = layout_.order0;
  __builtin_prefetch(table + b2);
  uint32_t v = 1;
  for (int i = 7; i >= 0; --i) {
    const uint32_t o = tables_.node_offset[v];
    uint8_t* const s2 = table + (b2 ^ o);
    uint8_t* const s1 = table + (b1 ^ o);
    uint8_t* const s0 = table + (b0 ^ o);
    uint32_t& p = fast_probs_[kStateQuant[*s2] * 256u + kStateQuant[*s1] * 16u + kStateQuant[*s0]];
    uint32_t p12 = p >> 18;
    if (p12 == 0) p12 = 1;
    const int y = io.Code(static_cast<int>((code_in >> i) & 1), p12 * 16);
    p = p + static_cast<uint32_t>(y) * 1048575u - (p >> 10);
    for (uint8_t* s : {s2, s1, s0}) *s = y ? kHistoryStates[*s].next1 : kHistoryStates[*s].next0;
    v = v * 2 + static_cast<uint32_t>(y);
    if (v >= 16 && v < 32) {
      const uint32_t next = tables_.node_offset[v];
      __builtin_prefetch(table + (b2 ^ next));
      __builtin_prefetch(table + (b2 ^ (next + 14)));
    }
  }
  return v - 256;
}

template <class S>
void Model<S>::EndByte(uint32_t code) {
  const uint8_t byte = S::text ? tables_.byte_of_code[code] : static_cast<uint8_t>(code);
  history_[count_ & history_mask_] = static_cast<uint8_t>(code);
  count_ += 1;
  bases_ahead_ = next_ready_ && code == next_code_;
  next_ready_ = false;
  if (bases_ahead_) {
    text_.Accept(byte, next_text_);
  } else {
    text_.Update(byte);
  }
  if constexpr (S::compound) {
    if constexpr (S::text) {
      compound_.UpdateText(byte);
    } else {
      compound_.UpdateBinary(byte);
    }
  }
  const uint32_t cls = class_of_[byte];
  class_history_ = S::text ? class_history_ * 8 + cls : (class_history_ << 4) | cls;
  prev_class_ = cls;
}

template <class S>
template <class Io>
uint8_t Model<S>::CodeByte(Io& io, uint8_t byte) {
  const uint32_t code_in = S::text ? tables_.code_of_byte[byte] : byte;
  // Stage 1: the plain contexts' blocks start loading while the match model
  // steps, unless the binary fast path may take this byte.
  const bool fast_path_possible = !S::text && no_match_run_ + 1 >= kFastPathRun;
  if (!fast_path_possible) ComputePlainBases();
  // Stage 2: the match model's prediction; the fast path.
  match_.ByteStep(history_.data(), history_mask_, count_, static_cast<int>(prev_class_));
  const int length = match_.len;
  match_length_ = length;
  if constexpr (S::compound) {
    compound_.match_byte = length > 0 ? static_cast<uint32_t>(match_.expected) : 256;
    compound_.match_bucket = length == 0 ? 0 : (length < 16 ? 1 : (length < 32 ? 2 : 3));
  }
  if constexpr (!S::text) {
    no_match_run_ = length == 0 ? no_match_run_ + 1 : 0;
    if (length == 0 && no_match_run_ >= kFastPathRun) {
      const uint32_t code = FastPath(io, code_in);
      EndByte(code);
      return static_cast<uint8_t>(code);
    }
  }
  if (length > 0) {
    const uint32_t predicted = static_cast<uint32_t>(match_.expected);
    PrefetchPredictedNext(predicted);
    // Without the byte flag the byte is coded bit by bit: its second
    // half-byte's lines, as the prediction has them, start loading too.
    if (!match_.shortcut) PrefetchSecondHalf(16 + (predicted >> 4));
  }
  if (fast_path_possible) ComputePlainBases();
  if constexpr (S::compound) ComputeCompoundBases();
  // Stage 3: the byte flag, then the eight bits.
  const unsigned class_bits = S::text ? memory_ + 3 : memory_ + 2;
  selector_ = ((class_history_ & ((1ull << class_bits) - 1)) << 9) | (length > 0 ? 256u : 0u);
  const int g = length < 8 ? 1 : (length < 16 ? 3 : (length < 32 ? 5 : 7));
  if (length > 0 && match_.shortcut) {
    const uint32_t predicted = static_cast<uint32_t>(match_.expected);
    const int16_t flag_input = stretch_[*match_.confidence >> 20];
    const int y = Decide(io, code_in == predicted, tables_.node_offset[256 + predicted], true,
                         flag_input, 1, flag_apm_.data() + length * kApmPoints, true,
                         [](int) {});
    if (y) {
      EndByte(predicted);
      return S::text ? tables_.byte_of_code[predicted] : static_cast<uint8_t>(predicted);
    }
    match_.EnterNotEqual();
  }
  uint32_t v = 1;
  for (int i = 7; i >= 0; --i) {
    const bool on_match = match_.len > 0;
    const int eb = on_match ? static_cast<int>(match_.expected_bits >> 31) : 0;
    const int16_t match_input = on_match ? stretch_[match_.counters[eb] >> 20] : 0;
    const uint32_t node_index = tables_.node_index[v];
    const uint32_t row = on_match ? (bit_loss_ + 4 * (g + eb)) * 256 + node_index
                                  : bit_loss_ * 256 + node_index;
    // The first half-byte's last bit names the second half's lines: fetch
    // them before this decision's learning.
    const auto coded = [&](int bit) {
      if (i == 4) PrefetchSecondHalf(v * 2 + static_cast<uint32_t>(bit));
    };
    const int y = Decide(io, static_cast<int>((code_in >> i) & 1), tables_.node_offset[v],
                         on_match, match_input, static_cast<int>(v),
                         bit_apm_.data() + uint64_t{row} * kApmPoints, false, coded);
    if (on_match) match_.BitStep(y);
    v = v * 2 + static_cast<uint32_t>(y);
  }
  const uint32_t code = v - 256;
  EndByte(code);
  return S::text ? tables_.byte_of_code[code] : static_cast<uint8_t>(code);
}

}  // namespace zelcm
