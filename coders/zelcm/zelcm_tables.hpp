// \file
// \brief Constant tables of the zelcm model, shared by every shape.
//
// Probability units: stretch values in 1/256 within -2047..2047, squashed
// probabilities of 12 bits (1..4095); the squash and stretch tables are the
// shared ones of the zelbin coders (zelbin_prob_tables.hpp).  The tables here
// are built once per process on first use (thread-safe) and only read
// afterwards.
#pragma once

#include <cstdint>

namespace zelcm {

struct HistoryState {
  uint8_t next0;    ///< state after a 0
  uint8_t next1;    ///< state after a 1
  int16_t stretch;  ///< the state's mixer input
  uint8_t Next(int y) const { return y ? next1 : next0; }
};

extern const HistoryState kHistoryStates[256];
extern const uint8_t kFlagOffsets[256];
extern const uint8_t kStateQuant[256];

// Sizes shared by the model-table layout of both families.
constexpr uint64_t kOrder2RegionBytes = 33554432;  // 65536 blocks of 512
constexpr uint64_t kModelTableExtra = 34079232;    // order-2 + 512 + 4 x 128 KiB

// Hashed-range size n for a memory setting: min(2 MiB << memory, 2 GiB).
inline uint64_t HashedBytes(unsigned memory) {
  const uint64_t n = (2ull << 20) << memory;
  return n < (2ull << 30) ? n : (2ull << 30);
}

struct Tables {
  uint16_t node_offset[512];    ///< node V (1..255) or 256 + code: offset in a block
  uint16_t node_index[256];     ///< node V: 0..254
  uint8_t code_of_byte[256];    ///< text family symbol codes
  uint8_t byte_of_code[256];
  uint8_t text_class[256];      ///< 8 text byte classes
  uint8_t binary_class[256];    ///< 16 binary byte classes
  int32_t text_rate[256];       ///< learning rate by update count, text
  int32_t binary_rate[256];     ///< the same, binary
  uint32_t apm_init[16];        ///< initial refinement points
};

const Tables& GetTables();

}  // namespace zelcm
