// \file
// \brief The encoder's round-trip check, the twin of mc2_decode (mc2.hpp).
// It never throws and keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mc2/mc2.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

// The decode of mc2_decode with the external blocks taken from `ext_raw`
// (two vectors indexed by slot) when it is given, else unpacked with `codecs`
// when they are given (neither: a block with external blocks fails).  On a
// std::exception, *msg (when not null) is replaced by "check: " and the
// exception's text; any other failure leaves *msg untouched.
bool mc2_check_decode(const uint8_t* block, size_t n, uint8_t* out, size_t raw,
                      const mcvec<uint8_t>* ext_raw, std::string* msg, const ExternalCodecs* codecs = nullptr);

}  // namespace m2
