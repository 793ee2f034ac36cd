// \file
// \brief Record chains: runs of binary records that follow one another
// without gaps, each a key, a length field, extra bytes that depend on the
// key, the payload the length field counts, and padding to an alignment.
//
// The layout search proposes the key width, length field and alignment of the
// chain that covers most of a segment's first MiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/kinds/mc2_record_chain.hpp"
#include "mc2/mc2_tuple_program.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Chains are listed by the tuple kind's own walk (WalkRecordChain), so a
// chain discovery accepts is byte for byte the chain the region codes.
struct ChainLayout {
  uint64_t start = 0;
  uint64_t end = 0;
  int32_t key_width = 0;
  int32_t length_width = 1;
  int32_t big_endian = 0;
  uint64_t alignment = 1;
  uint64_t count = 0;
};

// Tries key widths 0..8, length fields of 1 byte and 2 bytes in either order,
// alignments 1, 2 and 4, and keeps the chain covering the most bytes (ties:
// the smaller key width, then the smaller alignment, then the earlier
// start).  `layout` is overwritten only when some chain was found; true
// when the best covers at least 90 % of n.
bool FindRecordChainLayout(const uint8_t* bytes, size_t n, ChainLayout& layout);

}  // namespace mc2
