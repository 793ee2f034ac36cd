// \file
// \brief zlib's deflate as the re-creation engine of embedded deflate
// streams: re-deflation with stored parameters, the search for parameters
// that reproduce a stream, and the bounded inflation the stream finders use.
//
// Archives hold only the parameters, so they depend on the linked zlib
// giving the same bytes for the same input and parameters forever: the
// build links one pinned zlib (scripts/deps.env) statically, whatever libz
// the system loads, and the tests pin its output with golden hashes.  Everything here is reentrant
// and keeps no state between calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "rebuild/deflate/deflate_params.hpp"

namespace kzel {

using DeflateSink = std::function<bool(const uint8_t*, size_t)>;

// Deflates data[0, size) with params (default strategy) and hands the output
// to sink in pieces of at most pieceSize bytes, in order.  True only when
// zlib reached the end of the stream and no piece was refused; false at once
// for size above 1 GiB or parameters zlib refuses.
bool DeflateWith(const uint8_t* data, size_t size, const DeflateParams& params,
                 const DeflateSink& sink, size_t pieceSize);
// The same in 65,536-byte pieces: the form extraction uses.
bool DeflateWith(const uint8_t* data, size_t size, const DeflateParams& params, DeflateSink& sink);

// Inflates the one stream that starts at data (raw deflate, or inside a zlib
// header and trailer).  out receives the decoded bytes (its old content is
// dropped) and consumed the input bytes the stream took; bytes after the
// stream are left alone.  True only at the end of the stream.
// expectedSize only sizes the first buffer.
bool Inflate(const uint8_t* data, size_t size, bool zlibWrapper, size_t expectedSize,
             std::vector<uint8_t>* out, size_t* consumed);
// The same with a hard limit on the decoded size (1 to 1 GiB) and a cancel
// flag read before every step of at most 65,536 decoded bytes.
bool Inflate(const uint8_t* data, size_t size, bool zlibWrapper, std::vector<uint8_t>* out,
             size_t* consumed, size_t maxOutput, const std::atomic<bool>* cancel);

// The parameter sets MatchParams tries, in order: the hint first, then
// levels 6, 9, 1, 5, 7, 8, 4, 3, 2 each with memory level 8 and 9 at
// windowBits, leaving out the one equal to the hint (19 or 18 sets).
std::vector<DeflateParams> ParamTrials(const DeflateParams& hint, bool zlibWrapper, uint8_t windowBits);

// Finds parameters with which DeflateWith turns raw[0, rawSize) into
// exactly deflated[0, deflatedSize); writes them to out and returns true,
// else leaves out alone.  A wrong set costs little: the comparison stops at
// the first differing 1,024-byte piece, and a set whose memory level does
// not fit the stream's first block is not run at all.
bool MatchParams(const uint8_t* raw, size_t rawSize, const uint8_t* deflated, size_t deflatedSize,
                 bool zlibWrapper, const DeflateParams& hint, DeflateParams* out, uint8_t windowBits);
// The 1-based position in ParamTrials of the set that matched, or 0.
size_t MatchingTrial(const uint8_t* raw, size_t rawSize, const uint8_t* deflated,
                     size_t deflatedSize, bool zlibWrapper, const DeflateParams& hint,
                     DeflateParams* out, uint8_t windowBits);

}  // namespace kzel
