// \file
// \brief The compound state of the level-16 shapes and the sixteen compound
// context values built from it.
//
// A second per-byte record beside the text state: the last 16 bytes, three
// class histories, what followed the previous occurrences of the last byte
// and byte pair (through a 4 MiB ring), the match model's prediction, and a
// family step: word, line, punctuation and bracket facts for text, the x86
// instruction tracker (always in x64 mode) for binary data.  Fields a family does not maintain stay at their
// reset value.  Updated with the real byte after the text state.
#pragma once

#include <cstdint>
#include <vector>

#include "coders/zelbin/zelbin_x86_tracker.hpp"

namespace zelcm {

struct CompoundState {
  static constexpr uint32_t kRingBytes = 4194304;
  static constexpr uint32_t kRingMask = kRingBytes - 1;
  static constexpr int kMaxDepth = 32;

  uint64_t recent_low = 0;    ///< c1 in bits 0-7 .. c8 in bits 56-63
  uint64_t recent_high = 0;   ///< c9 .. c16
  uint64_t coarse_history = 0;
  uint64_t middle_history = 0;
  uint64_t follow1 = 0;
  uint64_t follow2 = 0;
  uint32_t fine_history = 0;
  uint32_t position = 0;      ///< bytes given to the update since the reset
  uint32_t match_byte = 256;  ///< predicted code, or 256 without a prediction
  uint32_t match_bucket = 0;  ///< 0 none, 1 length 1-15, 2 16-31, 3 32+
  uint64_t word_hash = 0;
  uint64_t prev_word_hash = 0;
  uint64_t shape = 0;
  uint64_t prev_shape = 0;
  uint64_t line_start = 0;
  uint64_t prev_line_start = 0;
  uint32_t column = 0;
  uint32_t space_run = 0;
  uint32_t letter_run = 0;
  uint32_t above = 0;
  uint32_t last_punct = 0;
  uint32_t since_punct = 0;
  uint8_t line_first = 0;
  uint8_t bracket_open[kMaxDepth] = {};
  uint8_t bracket_first[kMaxDepth] = {};
  uint32_t bracket_count[kMaxDepth] = {};
  int32_t depth = 0;
  zelbin::X86State x86{.x64 = true};
  std::vector<uint8_t> ring;    ///< byte of position p at p & kRingMask
  std::vector<uint32_t> last1;  ///< per byte: 1 + position of its latest follower
  std::vector<uint32_t> last2;  ///< per byte pair

  void Reset();
  void UpdateText(uint8_t b);
  void UpdateBinary(uint8_t b);

 private:
  void Begin(uint8_t b);
  void End(uint8_t b, uint8_t c1_before, uint8_t c2_before);
  void TextStep(uint8_t b, uint32_t p);
  void BracketStep(uint8_t b);
  uint64_t FollowerBits(uint32_t d, uint32_t p) const;
};

uint8_t CoarseClass(uint8_t b);
uint8_t MiddleClass(uint8_t b);
uint8_t FineClass(uint8_t b);

// The 64-bit value of compound context 100 + i (i = 0..15) of a family.
uint64_t CompoundValue(bool text_family, int i, const CompoundState& s);
// All sixteen at once (values[i] == CompoundValue(text_family, i, s)),
// without a switch per atom: the model's per-byte form.
void CompoundValues(bool text_family, const CompoundState& s, uint64_t values[16]);
// The value of one atom kind (0..39; others give 0).
uint64_t AtomValue(int kind, const CompoundState& s);

}  // namespace zelcm
