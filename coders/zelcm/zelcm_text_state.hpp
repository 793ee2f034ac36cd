// \file
// \brief The text state: a per-byte summary of what has been coded (last
// bytes, words with case folding and suffix stripping, a bracket stack, word
// shapes, three byte-class histories, line indentation and the byte above in
// the previous line) that the model's contexts read.
//
// Updated after every coded byte with the real byte, identically on both
// sides.  The 4 MiB line history exists only at tier 2 (levels 15, 16);
// without it `column` stays 0.
#pragma once

#include <cstdint>
#include <vector>

namespace zelcm {

// The fields the contexts read.  Trivially copyable: the model advances a
// copy by a predicted byte to find the next byte's contexts early.
struct TextSummary {
  uint64_t bytes = 0;          ///< last eight bytes, newest low
  uint64_t word_hash = 0;      ///< hash of the current word's letters, 0 outside
  uint8_t word_model = 0;      ///< switch of the word fields
  uint8_t stemming = 0;        ///< switch of suffix stripping and the word pair
  uint8_t after_word = 0;      ///< the last byte ended a word with a space or LF
  uint32_t letters = 0;        ///< letters in the current word
  uint64_t prefix_hash[4] = {0, 0, 0, 0};  ///< [k & 3]: hash of the first k letters
  uint64_t last_word = 0;      ///< stem hash of the last finished word
  uint64_t word_before = 0;    ///< the last_word before it
  uint8_t brackets[16] = {};   ///< stack of opening bytes, oldest first
  uint8_t depth = 0;           ///< entries on the stack, 0..16
  uint8_t since_bracket = 0;   ///< bytes since the last push or close, max 255
  uint32_t byte_count = 0;     ///< bytes passed to Update
  uint64_t shape = 0;          ///< last eight word-shape symbols, newest low
  uint8_t indent = 0;          ///< indentation of the current line
  uint8_t first_char = 0;      ///< first non-blank byte of the line, 0 until one
  uint32_t line_start = 0;     ///< byte_count at which the line began
  uint32_t prev_line_start = 0;
  uint64_t class_a = 0;        ///< table-1 class codes of the last 12 bytes
  uint32_t class_b = 0;        ///< table-2 class codes of the last 8 bytes
  uint32_t class_c = 0;        ///< table-3 class codes of the last 8 bytes
  uint64_t column = 0;         ///< byte | above << 12 | column bucket << 8

  static constexpr uint32_t kLineHistoryBytes = 4194304;

  // One byte on; `lines` is the line history (bytes before c; null without
  // one), which this does not write.
  void Advance(uint8_t c, const uint8_t* lines);
  bool operator==(const TextSummary&) const = default;
};

struct TextState : TextSummary {
  std::vector<uint8_t> line_history;  ///< empty or 4 MiB: byte i at i & 0x3FFFFF

  // Sets every field to 0 and the switches as given; allocates the line
  // history when asked.
  void Reset(bool word_model_on, bool stemming_on, bool line_history_on);
  void Update(uint8_t c);
  // The summary Update(c) would give, without changing this state.
  TextSummary Peek(uint8_t c) const;
  // Update(c) when Peek(c) already gave `next`.
  void Accept(uint8_t c, const TextSummary& next);
};

// The three 4-bit class codes of a byte (tables 1, 2 and 3).
uint8_t TextClassA(uint8_t c);
uint8_t TextClassB(uint8_t c);
uint8_t TextClassC(uint8_t c);

}  // namespace zelcm
