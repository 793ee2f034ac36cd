// \file
// \brief The encoder's round-trip check, the twin of DecodeBlock (mc2.hpp).
// It never throws and keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mc2/mc2.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The decode of DecodeBlock with the external blocks taken from `ext_raw`
// (two vectors indexed by slot) when it is given, else unpacked with `codecs`
// when they are given (neither: a block with external blocks fails).  On a
// std::exception, *msg (when not null) is replaced by "check: " and the
// exception's text; any other failure leaves *msg untouched.
bool CheckDecodeBlock(const uint8_t* block, size_t n, uint8_t* out, size_t raw, const CheckedVector<uint8_t>* ext_raw,
                      std::string* msg, const ExternalCodecs* codecs = nullptr);

}  // namespace mc2
