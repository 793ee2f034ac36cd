// \file
// \brief The Reed-Solomon erasure kit behind the recovery record: its call
// shapes, result codes and work-buffer counts.
//
// A group of k data pieces gets r recovery pieces (1 <= r <= k <= 32768);
// every piece holds the same number of bytes, a multiple of 64.  The code is
// maximum-distance separable: any r lost pieces, data or recovery, can be
// rebuilt from the others.  Within each 64-byte block of a piece the bytes
// 0-31 are the low bytes and 32-63 the high bytes of 32 GF(2^16) symbols.
// Callers hand over addresses of pieces; buffers should start on a 64-byte
// boundary (the kit also accepts others) and work buffers need not be zeroed.
#pragma once

#include <cstdint>

namespace kzel::rs {

// The version leo_init expects.
constexpr int kKitVersion = 2;
// The largest group the kit codes: the data and recovery positions must fit
// in the field's 65536 points.
constexpr unsigned kMaxDataPieces = 32768;

enum KitResult : int {
  kKitOk = 0,
  kKitBadVersion = 1,    ///< leo_init was asked for another version
  kKitNoProcessor = 2,   ///< the processor lacks instructions the build uses
  kKitNotReady = 3,      ///< encode or decode before a successful leo_init
  kKitBadArguments = 4,  ///< counts, piece size or work count out of range
  kKitTooManyLost = 5,   ///< more lost pieces than recovery pieces
};

// Builds the field tables; 0 when the kit is usable for the rest of the
// process.  Safe to call from several threads and more than once.
int leo_init(int version);

// P-byte work buffers Encode needs: r when k = 1, 1 when r = 1, else twice
// the smallest power of two not below r.
unsigned EncodeWorkCount(unsigned k, unsigned r);

// Computes the r recovery pieces of the k data pieces at data[0..k): on
// success recovery piece j is in work[j], j < r.
int Encode(uint64_t piece_bytes, unsigned k, unsigned r, unsigned work_count, const void* const* data,
           void* const* work);

// P-byte work buffers Decode needs: k when k = 1 or r = 1, else the
// smallest power of two not below (the smallest power of two not below r) + k.
unsigned DecodeWorkCount(unsigned k, unsigned r);

// Rebuilds the lost data pieces: data[i] is null for each lost data piece
// and recovery[j] null for each lost recovery piece.  On success lost data
// piece i is in work[i]; the other work buffers hold scratch.
int Decode(uint64_t piece_bytes, unsigned k, unsigned r, unsigned work_count, const void* const* data,
           const void* const* recovery, void* const* work);

}  // namespace kzel::rs
