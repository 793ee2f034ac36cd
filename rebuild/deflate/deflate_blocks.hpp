// \file
// \brief A look at a deflate stream's first block without inflating the
// stream: how many symbols (literals and matches) it holds.
//
// zlib ends a block that is not the last exactly when its symbol buffer is
// full, 2^(memLevel + 6) - 1 symbols, so the first block of a longer stream
// tells which memory level can have made it.  The parameter search uses
// this to skip trials that cannot match.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzel {

// The number of symbols of the first block of the raw deflate stream
// data[0, size) (its end-of-block code not counted), or 0 when the first
// block is the last one, a stored block, or cannot be read.
uint64_t FirstBlockSymbols(const uint8_t* data, size_t size);

}  // namespace kzel
