// \file
// \brief Record chains: runs of binary records that follow one another
// without gaps, each a key, a length field, extra bytes that depend on the
// key, the payload the length field counts, and padding to an alignment.
//
// The walk is the one definition of a chain: the tuple kind's forward,
// tuple discovery and the tuple attempt all list records with it, so a chain
// that discovery accepts is byte for byte the chain the region codes.  The
// layout search proposes the key width, length field and alignment of the
// chain that covers most of a segment's first MiB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_tuple_program.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2::dtx {

struct ChainRecord {
  uint64_t start = 0;
  uint64_t end = 0;     ///< after the extra bytes and the padding
  uint64_t length = 0;  ///< the length field's value
  uint64_t extra = 0;   ///< extra bytes of the record's key
};

// Lists the records of the chain that starts at bytes[0], reading only
// [0, n); `end` gets the end of the last record listed, 0 when none.  A zero
// length field, or a record that would pass n, ends the chain before it.
void walk_record_chain(const FTu& layout, const uint8_t* bytes, size_t n, mcvec<ChainRecord>& records,
                       uint64_t& end);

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
bool find_record_chain_layout(const uint8_t* bytes, size_t n, ChainLayout& layout);

}  // namespace m2::dtx
