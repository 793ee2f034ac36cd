// \file
// \brief The cm model shared by the cm encoder and decoder: N context kinds
// (1..8), each with a table of 16-byte nibble slots (a check byte and the
// bit-history states of the nibble's 15 tree nodes), a match model, an x86
// instruction tracker and a gated int16 linear mixer.
//
// Per byte each kind forms a context value, hashes it to 64 bits and takes
// the slot of the byte's first nibble (top table_bits bits of the hash);
// after four bits it takes the second-nibble slot in the other half of the
// same 32-slot group.  Kinds 1 and 107 may use directly indexed tables.
// A slot whose check byte differs is taken over (states cleared).  Encoder
// and decoder run the same steps on the same values, so their models stay
// identical bit for bit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coders/zelbin/zelbin_cm_settings.hpp"
#include "coders/zelbin/zelbin_knobs.hpp"
#include "coders/zelbin/zelbin_large_block.hpp"
#include "coders/zelbin/zelbin_match_model.hpp"
#include "coders/zelbin/zelbin_prob_tables.hpp"
#include "coders/zelbin/zelbin_x86_tracker.hpp"

namespace zelbin {

extern const uint8_t StateNext[256][2];
extern const int16_t StateStretch[256];

constexpr uint32_t kCmSlotBytes = 16;
constexpr int16_t kCmInitialWeight = 2457;
constexpr int16_t kCmBiasInput = 256;
constexpr int kCmErrorGate = 256;

/// Largest table_bits a block of `size` bytes allows: clamp(ceil(log2 size), 10, 30) + 1.
uint32_t cm_table_cap(uint64_t size);

struct CmTableShape {
  uint32_t bits;          ///< log2 of the slot count
  bool direct;            ///< indexed directly, not hashed
  uint32_t nibble2_base;  ///< direct tables: where the second-nibble slots begin
};

/// Table size rule of one kind.
CmTableShape cm_table_shape(uint32_t kind, uint32_t cap, int32_t header_bits, bool direct_flag);

/// The 64-bit context value of a kind for the byte at `pos` (see the
/// source for each kind's formula).
uint64_t cm_context_value(uint32_t kind, uint64_t history, const X86State& x86, uint64_t pos,
                          const uint8_t* data, int match_len, int expected, uint8_t match_miss);

inline uint64_t cm_context_hash(uint32_t kind, uint64_t value) {
  return ((uint64_t(kind) + 1) * 0x100000001B3ull + value) * 0x9E3779B97F4A7C15ull;
}

template <int N>
class CmModel {
 public:
  static constexpr int kLanes = N <= 6 ? 8 : 16;
  static_assert(N >= 1 && N <= 8);

  uint8_t* data = nullptr;      ///< the block: input (encoding) or output so far (decoding)
  bool store_bytes = false;     ///< decoding: finished bytes go to data[pos]
  int32_t lr = 20;
  int32_t mixsel = 0;
  bool primed = false;          ///< contexts and first-nibble slots of the byte at pos ready
  uint32_t mixer_select = 0;
  uint64_t pos = 0;             ///< bytes coded so far
  uint64_t history = 0;         ///< last 8 bytes, newest low
  X86State x86;
  uint32_t c0 = 1;              ///< current byte's bits behind a leading 1
  uint32_t node = 1;            ///< node in the current nibble, 1..15
  int32_t bit_index = 0;        ///< bits of the byte coded, 0..7
  uint32_t kinds[N] = {};
  uint32_t table_bits[N] = {};
  uint8_t* tables[N] = {};
  uint8_t* slots[N] = {};
  uint32_t slot_index[N] = {};
  uint32_t nibble2_base[N] = {};
  uint32_t direct_index[N] = {};
  uint32_t direct_nibble2_base[N] = {};
  bool direct[N] = {};
  int32_t pf = 3;
  bool claim[N] = {};
  bool pfn = false;
  uint64_t ctx_hash[N] = {};
  std::vector<int16_t> weights;
  int16_t* weight_row = nullptr;
  alignas(32) int16_t inputs[kLanes] = {};
  const int16_t* state_stretch = StateStretch;
  const uint8_t (*state_next)[2] = StateNext;
  uint32_t p = 32768;           ///< last mixed probability of a 1, 16 bits
  LargeBlock table_mem[N];
  LargeBlock match_mem;
  MatchModel match;
  uint64_t window_mask = 0;
  bool match_active = false;
  int32_t match_len = 0;
  uint8_t match_miss = 0;

  CmModel() = default;
  CmModel(const CmModel&) = delete;
  CmModel& operator=(const CmModel&) = delete;
  ~CmModel() { Release(); }

  /// Sets the model up for a block of `size` bytes; ends with the first
  /// byte primed.  Releases everything when it throws.
  void Init(uint8_t* block, bool store, uint64_t size, const CmSettings& s,
            const uint8_t* kind_bytes, const CmTuning& tuning);
  void Release();

  uint64_t ContextHash(uint32_t i, uint64_t h, const X86State& x, uint64_t at) const {
    return cm_context_hash(kinds[i], cm_context_value(kinds[i], h, x, at, data, match_len,
                                                      match.expected, match_miss));
  }

  void PrimeByte();
  void EnterNibble2();
  void EndByte(uint8_t byte);

  /// Byte shortcut: offered when the match model asks for it.
  bool ShortcutOffered() const { return match.shortcut && match.len > 0; }
  /// 14-bit probability that the byte equals the match model's expected byte.
  uint32_t ShortcutProbability() const {
    return 4u * uint32_t(squash12(match.stretch[*match.confidence >> 20]));
  }

  /// Mixes the inputs of the current bit; returns q, the 14-bit
  /// probability of a 1 (1..16383).
  uint32_t Mix() {
    for (int i = 0; i < N; ++i) inputs[i] = state_stretch[slots[i][node]];
    const MatchModel::Prediction m = match.Predict();
    match_active = match.len > 0;
    inputs[N] = m.input;
    const uint32_t set = mixsel == 0 ? uint32_t(m.cls) : uint32_t(m.cls) + 4 * mixer_select;
    weight_row = weights.data() + (size_t(set) * 256 + c0) * kLanes;
    if (bit_index <= 6) {
      __builtin_prefetch(weights.data() + (size_t(set) * 256 + 2 * c0) * kLanes);
    }
    int32_t dot = 0;
    for (int k = 0; k < kLanes; ++k) dot += int32_t(inputs[k]) * weight_row[k];
    const int32_t t = std::clamp(dot >> 13, -2047, 2047);
    p = squash16(t);
    if (bit_index == 7 && pfn) PrefetchNextByte();
    const uint32_t q = p >> 2;
    return q == 0 ? 1 : q;
  }

  /// Learns from the coded bit y and moves to the next bit (ending the
  /// byte after the eighth).
  void Learn(int y) {
    const int32_t err = y * 65536 - int32_t(p);
    if (err < -kCmErrorGate || err > kCmErrorGate) {
      const int32_t step = ((err * lr) >> 7) * 2;
      for (int k = 0; k < kLanes; ++k) {
        int32_t d = (int32_t(inputs[k]) * step) >> 16;
        d = (d + 1) >> 1;
        weight_row[k] = int16_t(std::clamp(int32_t(weight_row[k]) + d, -32768, 32767));
      }
      for (int i = 0; i < N; ++i) slots[i][node] = state_next[slots[i][node]][y];
    }
    if (match_active) match.BitStep(y);
    c0 = 2 * c0 + uint32_t(y);
    node = 2 * node + uint32_t(y);
    ++bit_index;
    if (bit_index == pf) PrefetchNibble2();
    if (bit_index == 4) {
      EnterNibble2();
    } else if (bit_index == 8) {
      EndByte(uint8_t(c0));
    }
  }

 private:
  void TakeSlot(int i, uint32_t check);
  void PrefetchNibble2() const;
  void PrefetchNextByte() const;
};

}  // namespace zelbin
