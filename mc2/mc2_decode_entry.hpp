// \file
// \brief The two decoding entries of MC2, defined by the decoder unit
// (mc2/decoder/): the codec layer's decode and the encoder's round-trip
// check.  Both drain the unit's clean-up list and reset its stage-reader
// memory before and after the block, and never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mc2/mc2_external_codecs.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

// Decodes one MC2 block into exactly `raw` bytes; false on any failure.  The
// external blocks are unpacked with `codecs` (the engine's codec registry).
bool mc2_decode(const uint8_t* block, size_t n, uint8_t* out, size_t raw, const ExternalCodecs& codecs);

// The same decode with the external blocks taken from `ext_raw` (two
// vectors indexed by slot) when it is given, else unpacked with `codecs`
// when they are given (neither: a block with external blocks fails).  On a
// std::exception, *msg (when not null) is replaced by "check: " and the
// exception's text; any other failure leaves *msg untouched.
bool mc2_check_decode(const uint8_t* block, size_t n, uint8_t* out, size_t raw,
                      const mcvec<uint8_t>* ext_raw, std::string* msg, const ExternalCodecs* codecs = nullptr);

}  // namespace m2
