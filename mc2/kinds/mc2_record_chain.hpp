// \file
// \brief WalkRecordChain: the records of a tuple region laid end to end.
//
// A record is its key bytes, a length field L, the extra bytes its key
// asks for, a body of L bytes and padding up to the next multiple of the
// alignment (counted from the start of the bytes).  A zero length, or a
// record that would end past the bytes, ends the chain.  The tuple forward
// and anything that looks for tuple layouts walk chains with this one
// function, so a chain found is, byte for byte, the chain that is coded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_tuple_program.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct ChainRecord {
  uint64_t start = 0;
  uint64_t end = 0;     ///< after the extra bytes, the body and the padding
  uint64_t length = 0;  ///< the length field's value L
  uint64_t extra = 0;   ///< extra bytes after the length field
};

// Lists the chain's records over bytes [0, n) (`records` emptied first);
// `end` gets the last record's end, 0 when none.  Never fails and reads
// nothing outside the bytes.
void WalkRecordChain(const TupleProgram& layout, const uint8_t* bytes, size_t n, CheckedVector<ChainRecord>& records,
                     uint64_t& end);

}  // namespace mc2
