// \file
// \brief The decoding side of the column coder: frequency tables and the
// rANS decoder (see tables_column_coder.hpp).
//
// Refuses a table whose symbols pass 255 or whose frequencies pass 4096,
// initial states outside [0x800000, 0x80000000), a context without a table,
// a payload that runs out, and any payload not used up exactly with every
// state back at 0x800000.
#include <algorithm>
#include <cstring>

#include "engine/codecs/tables_column_coder.hpp"
#include "engine/codecs/tables_format.hpp"

namespace kzel::tables {
namespace {

// One slot of a decoding table: symbol in bits 24-31, frequency - 1 in bits
// 12-23, offset from the symbol's start in bits 0-11.
void FillSlots(const uint16_t freq[256], uint32_t* slots) {
  uint32_t at = 0;
  for (uint32_t s = 0; s < 256; ++s) {
    for (uint32_t k = 0; k < freq[s]; ++k) slots[at++] = (s << 24) | ((freq[s] - 1u) << 12) | k;
  }
}

}  // namespace

bool ReadFrequencies(const uint8_t** cursor, const uint8_t* end, uint16_t freq[256]) {
  std::fill(freq, freq + 256, 0);
  const uint8_t* p = *cursor;
  if (p == end) return false;
  const size_t k = size_t{*p++} + 1;
  if (static_cast<size_t>(end - p) < k) return false;
  int symbols[256];
  symbols[0] = *p++;
  for (size_t i = 1; i < k; ++i) {
    symbols[i] = symbols[i - 1] + *p++ + 1;
    if (symbols[i] > 255) return false;
  }
  if (k == 1) {
    freq[symbols[0]] = kFreqTotal;
  } else {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < k; ++i) {
      uint64_t v = 0;
      if (!ReadLeb128(&p, end, false, &v) || v > kFreqTotal - 1) return false;
      freq[symbols[i]] = static_cast<uint16_t>(v + 1);
      sum += static_cast<uint32_t>(v + 1);
      if (sum > kFreqTotal - 1) return false;
    }
    freq[symbols[k - 1]] = static_cast<uint16_t>(kFreqTotal - sum);
  }
  *cursor = p;
  return true;
}

uint64_t RansDecodeMemory(const uint8_t* payload, size_t packed_length, bool order1) {
  uint64_t tables_minus_1 = 0;
  if (order1 && !ReadLeb128(&payload, payload + packed_length, false, &tables_minus_1)) return 0;
  return (std::min<uint64_t>(tables_minus_1, 255) + 1) * kFreqTotal * sizeof(uint32_t);
}

bool RansDecode(const uint8_t* payload, size_t packed_length, bool order1, uint8_t* dst,
                size_t n) {
  if (n == 0) return packed_length == 0;
  const uint8_t* p = payload;
  const uint8_t* const end = payload + packed_length;
  int table_of[256];
  std::fill(table_of, table_of + 256, -1);
  std::vector<uint32_t> slots;
  uint16_t freq[256];
  if (order1) {
    uint64_t tables_minus_1 = 0;
    if (!ReadLeb128(&p, end, false, &tables_minus_1) || tables_minus_1 > 255) return false;
    slots.reserve((tables_minus_1 + 1) * kFreqTotal);
    int context = -1;
    for (uint64_t t = 0; t <= tables_minus_1; ++t) {
      if (p == end) return false;
      context += *p++ + 1;
      if (context > 255 || !ReadFrequencies(&p, end, freq)) return false;
      table_of[context] = static_cast<int>(t);
      slots.resize((t + 1) * kFreqTotal);
      FillSlots(freq, &slots[t * kFreqTotal]);
    }
  } else {
    if (!ReadFrequencies(&p, end, freq)) return false;
    table_of[0] = 0;
    slots.resize(kFreqTotal);
    FillSlots(freq, slots.data());
  }
  const size_t s = RansStates(n);
  if (static_cast<size_t>(end - p) < 4 * s) return false;
  uint32_t state[8];
  for (size_t j = 0; j < s; ++j, p += 4) {
    state[j] = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    if (state[j] < kRansLow || state[j] >= kRansHigh) return false;
  }
  uint8_t previous = 0;
  for (size_t i = 0; i < n; ++i) {
    const int table = table_of[order1 ? previous : 0];
    if (table < 0) return false;
    uint32_t x = state[i % s];
    const uint32_t slot = x & (kFreqTotal - 1);
    const uint32_t entry = slots[size_t(table) * kFreqTotal + slot];
    const uint32_t f = ((entry >> 12) & 0xFFF) + 1;
    x = f * (x >> kFreqBits) + (entry & 0xFFF);
    while (x < kRansLow) {
      if (p == end) return false;
      x = (x << 8) | *p++;
    }
    state[i % s] = x;
    previous = static_cast<uint8_t>(entry >> 24);
    dst[i] = previous;
  }
  for (size_t j = 0; j < s; ++j) {
    if (state[j] != kRansLow) return false;
  }
  return p == end;
}

}  // namespace kzel::tables
