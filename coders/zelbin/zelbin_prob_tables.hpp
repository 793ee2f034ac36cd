// \file
// \brief Probability tables of the context-mixing coders, built once before
// main and read-only afterwards (shared by every coder thread).
//
// - Squash12Table: 65,536 entries indexed by the 16-bit two's-complement
//   pattern of a stretched value x; the 12-bit probability 4096/(1+e^(-x/256)),
//   clamped to 1..4095.
// - Stretch12Table: 4,096 entries indexed by a 12-bit probability p; the
//   stretched value 256*ln(p/(4096-p)), clamped to -2047..2047.  It is
//   stored directly after Squash12Table in one block.
// - Squash16Table: 4,096 entries indexed by x + 2048 for x in -2048..2047;
//   the 16-bit probability squash(x), clamped to 32..65504.
#pragma once

#include <cstdint>

namespace zelbin {

struct SquashStretch12Block {
  uint16_t squash[65536];
  int16_t stretch[4096];
};

extern const SquashStretch12Block& kSquashStretch12;
extern const uint16_t* const Squash12Table;
extern const int16_t* const Stretch12Table;
extern const uint16_t* const Squash16Table;

/// 12-bit probability of a stretched value (any int16 pattern).
inline int squash12(int x) { return Squash12Table[uint16_t(x)]; }

/// 16-bit probability of a stretched value in -2048..2047.
inline int squash16(int x) { return Squash16Table[x + 2048]; }

}  // namespace zelbin
