// \file
// \brief The zelcm profile and the stream header.
//
// A zelcm stream is: memory (0..14), level (14, 15 or 16), version 1, flags
// (bit 6 line wrap, bits 0-5 zero, bit 7 not examined), kind (0 text, 1
// binary), a reserved LEB128 value always written as 500000 (A0 C2 1E) whose
// form alone is checked, then the LEB128 count of coded bytes and the range
// coder's words (the count and words are the zelcm codec's framing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "coders/zelcm/zelcm_coder.hpp"

namespace zelcm {

struct Profile {
  uint8_t memory = 0;     ///< model table scale, 0..14
  uint8_t level = 0;      ///< 14, 15 or 16
  uint8_t kind = 0;       ///< 0 text, 1 binary
  uint8_t line_wrap = 0;  ///< 1 when the line-wrap transform is in front
  uint8_t valid = 0;      ///< 1 when the profile may be used
};

// Inputs below this size are coded at level 15 when level 16 is asked for.
constexpr uint64_t kLevel16MinInput = 4194304;
constexpr uint8_t kHeaderVersion = 1;
constexpr uint8_t kLineWrapFlag = 0x40;

Profile MakeProfile(uint8_t level, uint8_t memory, uint8_t kind);
// Lowers level 16 to 15 for inputs under 4 MiB.
void FitProfile(Profile* profile, uint64_t input_size);
// Writes the five header bytes one Write each, then A0 C2 1E in one Write;
// false when out refuses one.
bool WriteHeader(const Profile& profile, kzel::ByteSink& out);
// Reads the header one byte per Read; a short or malformed header gives a
// profile with valid = 0.
void ReadHeader(Profile* profile, kzel::ByteSource& in);
// Whether the first n (at most 5) header bytes hold what a valid profile
// holds there: memory 0..14, a known level, version 1, no flag but line
// wrap, kind 0 or 1.  Lets a caller judge a header from its first bytes
// alone.
bool HeaderFieldsValid(const uint8_t* f, size_t n);

}  // namespace zelcm
