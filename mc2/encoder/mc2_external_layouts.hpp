// \file
// \brief Value streams moved out of the payload into an external block:
// where each goes (ExtRoute), how its values are laid out as bytes, and how
// small a back end would make them.
//
// Layouts of a stream of n values, z being the zigzag code of a value:
//   0  one byte per value, the value's low 8 bits (values 0..255 only)
//   1  z as a LEB128 varint
//   2  z in w bytes, least significant first
//   3  byte planes: byte k of value i at k x n + i
//   4  z in w bytes, most significant first
// An external block holds its routed streams back to back in stream order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "mc2/mc2_external_back_ends.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The route of one value stream: block -1 keeps it in the payload.
struct ExtRoute {
  int32_t block = -1;
  int32_t layout = 0;
  int32_t width = 1;  ///< bytes per value of layouts 2 to 4
};

// Appends the values in the layout (bytes of z above the width dropped).
void SerializeValues(const CheckedVector<long>& values, int layout, int width, CheckedVector<uint8_t>& out);

// Bytes the stream takes in a layout.
uint64_t SerializedSize(const CheckedVector<long>& values, int layout, int width);

struct LayoutEstimate {
  int32_t layout = 0;
  int32_t width = 1;
  uint64_t estimate = UINT64_MAX;  ///< 1/65536 bits: 2^19 a byte
};

// Packs a prefix of about `sample` bytes of the stream in each candidate
// (layout, width) with `back_end` and scales the packed size up to the
// whole stream; the smallest estimate wins (the first on ties).  Adds the
// bytes serialised to `sampled`; appends " f<layout>.<width>:<bytes>" per
// candidate to `trace` when given.
LayoutEstimate ProbeExtLayout(const CheckedVector<long>& values,
                              const CheckedVector<std::pair<int32_t, int32_t>>& candidates, uint64_t sample,
                              const ExternalBackEnds& back_ends, ExternalBackEnd back_end, uint64_t& sampled,
                              std::string* trace);

}  // namespace mc2
