// \file
// \brief The column coder of the packed tables: picks the cheapest stored
// form of one column (raw, constant, rANS order 0 or 1, zstd, block-sorting)
// and the rANS coder with 12-bit frequencies and 1, 4 or 8 interleaved
// states.
//
// rANS payload: the frequency table(s); the initial states, 4 bytes each,
// big-endian; then the renormalisation bytes.  A frequency table is: count
// of present symbols minus 1; the first symbol; the gap minus 1 to each
// further symbol; LEB128 (frequency - 1) of every present symbol but the
// last, whose frequency makes the sum 4096.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzel::tables {

enum class ColumnMode : uint32_t {
  kRaw = 0,
  kRansOrder0 = 1,
  kRansOrder1 = 2,
  kBsc = 3,
  kConstant = 4,
  kZstd = 5,
};

// One column as the encoder holds it.
struct Column {
  std::string name;
  std::vector<uint8_t> raw;      ///< the column's content
  ColumnMode mode = ColumnMode::kRaw;
  std::vector<uint8_t> payload;  ///< the coded content
};

// What the coder needs of the writer's settings.
struct CoderSettings {
  int bsc_penalty = 0;          ///< percent added to a block-sorting payload's cost
  uint64_t bsc_minimum = 48;    ///< smallest column tried with block-sorting
};

constexpr int kFreqBits = 12;
constexpr uint32_t kFreqTotal = 1u << kFreqBits;
constexpr uint32_t kRansLow = 0x800000;        // states stay at or above this
constexpr uint32_t kRansHigh = 0x80000000u;    // and below this

// Number of interleaved states for n symbols.
inline size_t RansStates(size_t n) { return n <= 511 ? 1 : (n <= 4095 ? 4 : 8); }

// Sets column->mode and column->payload; never fails (raw is always possible).
void EncodeColumn(const CoderSettings& settings, Column* column);

// Appends the rANS payload of data[0..n) (nothing for n = 0).
void RansEncode(const uint8_t* data, size_t n, bool order1, std::vector<uint8_t>* out);
// Appends one frequency table.
void WriteFrequencies(const uint16_t freq[256], std::vector<uint8_t>* out);

// Reads one frequency table (freq cleared first) and advances *cursor.
bool ReadFrequencies(const uint8_t** cursor, const uint8_t* end, uint16_t freq[256]);
// Decodes exactly n bytes; true only for a valid payload used up exactly.
bool RansDecode(const uint8_t* payload, size_t packed_length, bool order1, uint8_t* dst, size_t n);
// The most RansDecode holds while it decodes the payload: its decoding
// tables, one per context the payload names.
uint64_t RansDecodeMemory(const uint8_t* payload, size_t packed_length, bool order1);

}  // namespace kzel::tables
