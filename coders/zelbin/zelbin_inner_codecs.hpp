// \file
// \brief The inner codecs of the zelbin container ("store", "o1", "cm") and
// the record every inner encode call receives.
//
// An encoder appends one coded block to `out`; a decoder fills exactly `raw`
// bytes at `dst` from `packed` bytes at `src`.  Failures are exceptions whose
// message begins "zelbin: ".  Each block coder owns its tables, so blocks
// may be coded on different threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "coders/zelbin/zelbin_hooks.hpp"
#include "coders/zelbin/zelbin_knobs.hpp"

namespace zelbin {

/// Settings handed to every inner encode call; each block gets its own copy.
struct ZelBinCodecParams {
  int32_t x86_32 = 0;               ///< 1: treat the data as 32-bit x86 code
  int32_t level = 0;                ///< 0..2
  int32_t context = 0;              ///< 0: x86 contexts, 1: word contexts
  const ZelHooks* hooks = nullptr;  ///< may be null
  const ZelBinKnobs* knobs = nullptr;  ///< developer overrides; null: none
};

void store_encode(const uint8_t* src, size_t n, const ZelBinCodecParams* params,
                  std::vector<uint8_t>* out);
void store_decode(const uint8_t* src, size_t packed, uint8_t* dst, size_t raw,
                  const ZelHooks* hooks, const ZelBinKnobs* knobs = nullptr);

/// Order-1 bitwise binary arithmetic coder; neither direction reports
/// progress or checks for cancellation.  The decoder reads zero words past
/// the end of its input and reports nothing: damage is found by the
/// container's own checks.
void o1_encode(const uint8_t* src, size_t n, const ZelBinCodecParams* params,
               std::vector<uint8_t>* out);
void o1_decode(const uint8_t* src, size_t packed, uint8_t* dst, size_t raw,
               const ZelHooks* hooks, const ZelBinKnobs* knobs = nullptr);

/// Context-mixing coder with a self-describing stream header; the knobs'
/// tuning (null: none) applies to the decoder too.
void cm_encode(const uint8_t* src, size_t n, const ZelBinCodecParams* params,
               std::vector<uint8_t>* out);
void cm_decode(const uint8_t* src, size_t packed, uint8_t* dst, size_t raw,
               const ZelHooks* hooks, const ZelBinKnobs* knobs = nullptr);

}  // namespace zelbin
