// \file
// \brief The line-wrap text transform in front of the zelcm coder.
//
// Encode side: reads the whole text (at most 32 MiB; texts over 1 MiB are
// first probed on their first MiB) and, when its cost estimates say so,
// replaces every line break between two words by one space, recording in a
// range-coded side information which spaces were breaks.  Otherwise, and for
// every text above 32 MiB, it passes the text through behind one 0 byte.
// Stream: flag (0 or 1); when 1: wrap width W (16..255), mode (1 CRLF, 0 LF),
// LEB128 side-information length, the side information (32-bit words), then
// the transformed text.
//
// Decode side: passes a 0-flagged stream straight through; otherwise buffers
// the whole stream (refusing, by failing the write and producing no output,
// one larger than the encode side can make) and rebuilds the text at Finish.
// A short or malformed transformed stream produces no output at all.
#pragma once

#include <cstdint>
#include <vector>

#include "coders/zelcm/zelcm_coder.hpp"

namespace zelcm {

class LineWrapFilter final : public Layer {
 public:
  static constexpr uint64_t kLimit = 33554432;  // largest text analysed (32 MiB)
  // Largest transformed stream the encode side makes from kLimit bytes of
  // text: the text, its side information (under 7/32 of it) and the header.
  static constexpr uint64_t kMaxPending = kLimit + kLimit / 4 + 64;

  // Encode side, reading source.
  explicit LineWrapFilter(kzel::ByteSource* source) : source_(source) {}
  // Decode side, writing sink.
  explicit LineWrapFilter(kzel::ByteSink* sink) : sink_(sink) {}

  size_t Read(void* dst, size_t n) override;
  uint64_t BytesRead() const override { return bytes_read_; }
  bool Finish() override;
  bool Write(const void* src, size_t n) override;

 private:
  void Prepare();
  bool Rebuild();

  kzel::ByteSource* source_ = nullptr;  ///< encode side: the text (not owned)
  kzel::ByteSink* sink_ = nullptr;      ///< decode side: the text (not owned)
  bool source_ended_ = false;           ///< encode side: a read of source_ came back short
  bool prepared_ = false;             ///< encode side has built out_bytes_
  bool finished_ = false;             ///< Finish has run
  bool passthrough_ = false;          ///< the rest passes unchanged
  bool refused_ = false;              ///< decode side: stream too large, no output
  std::vector<uint8_t> out_bytes_;    ///< encode side output
  std::vector<uint8_t> pending_;      ///< decode side buffered stream
  uint64_t out_pos_ = 0;              ///< handed out of out_bytes_
  uint64_t bytes_read_ = 0;
};

// The line-wrap model's helpers, shared by its two directions.
constexpr int kMinWidth = 16, kMaxWidth = 255, kBands = 17;
constexpr uint32_t kMaxReach = 1073741824;

inline bool IsWhite(uint8_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

inline int Band(uint64_t reach, int width) {
  int64_t d = static_cast<int64_t>(reach) - width;
  d = d < -8 ? -8 : (d > 8 ? 8 : d);
  return static_cast<int>(d) + 8;
}

// Base-2 logarithm of x >= 1 with 30 fraction bits, truncated.
uint64_t Log2q(uint64_t x);

// Adaptive probability of a line break per band, shared by both sides.
class BandModel {
 public:
  // Probability of a break in band k, 12 bits (1..4095).
  uint64_t BreakProbability(int k) const {
    const uint64_t br = breaks_[k], sp = spaces_[k];
    uint64_t p = ((2 * br + 1) * 4096) / (2 * (sp + br) + 2);
    return p < 1 ? 1 : (p > 4095 ? 4095 : p);
  }
  void Count(int k, bool is_break) {
    (is_break ? breaks_[k] : spaces_[k]) += 1;
    if (spaces_[k] + breaks_[k] > 1023) {
      spaces_[k] = (spaces_[k] + 1) >> 1;
      breaks_[k] = (breaks_[k] + 1) >> 1;
    }
  }

 private:
  uint32_t spaces_[kBands] = {};
  uint32_t breaks_[kBands] = {};
};

// Length of the word starting at i: bytes up to a space, TAB, CR, LF or end.
inline uint64_t WordLength(const uint8_t* text, uint64_t n, uint64_t i) {
  uint64_t j = i;
  while (j < n && !IsWhite(text[j])) ++j;
  return j - i;
}

}  // namespace zelcm
