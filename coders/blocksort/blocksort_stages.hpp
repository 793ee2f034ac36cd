// \file
// \brief The stages the block-sorting frame runs, shared inside this folder:
// LZP, suffix sorting, the Burrows-Wheeler transform and its inverse, the sort
// transform and the QLFC framing, plus small helpers (piece classes, aligned
// allocations, little-endian words).
//
// Every decoder here takes the room it may write and the bytes it may read:
// a crafted block gives a negative result, never an access outside them.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/byte_order.hpp"
#include "base/huge_pages.hpp"
#include "coders/blocksort/blocksort_api.hpp"

namespace blocksort {

// --- helpers ---------------------------------------------------------------


// Allocation aligned to `alignment` (64 or 4096) through the hooks; the
// signed 16-bit distance back to the allocation's start sits in the two
// bytes before the returned address.
void* BlockSortAlignedAlloc(size_t size, size_t alignment, bool zeroed);
void BlockSortAlignedFree(void* p);


// Number of pieces the LZP and QLFC stages cut a block of n bytes into.
int BlockSortPieceCount(int n);

constexpr int kBlockSortPieceEntry = 8;  ///< piece table entry: raw size, stored size (int32 LE)

// Reads the pieces of an LZP or QLFC block in[0..in_size) into out (room
// bytes): a count byte, for more than one piece a table of (raw, stored)
// sizes, then the pieces.  A piece whose sizes are equal is copied; any
// other goes to decode(stream, stream size, out, raw size), which must
// return exactly its raw size.  Returns the bytes written or an error.
template <class DecodeFn>
int BlockSortDecodePieces(const uint8_t* in, int in_size, uint8_t* out, int room, const DecodeFn& decode) {
  if (in_size < 1) return kBlockSortUnexpectedEob;
  const int count = in[0];
  if (count == 0) return 0;
  if (count == 1) return decode(in + 1, in_size - 1, out, room);
  int64_t in_pos = 1 + static_cast<int64_t>(kBlockSortPieceEntry) * count;
  if (in_pos > in_size) return kBlockSortUnexpectedEob;
  int64_t out_pos = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t raw = static_cast<int32_t>(kzel::LoadLe32(in + 1 + kBlockSortPieceEntry * i));
    const int32_t stored = static_cast<int32_t>(kzel::LoadLe32(in + 5 + kBlockSortPieceEntry * i));
    if (raw < 0 || stored < 0 || stored > in_size - in_pos || raw > room - out_pos) {
      return kBlockSortDataCorrupt;
    }
    if (stored == raw) {
      if (raw > 0) std::memcpy(out + out_pos, in + in_pos, static_cast<size_t>(raw));  // out may be null for 0
    } else {
      const int got = decode(in + in_pos, stored, out + out_pos, raw);
      if (got < 0) return got;
      if (got != raw) return kBlockSortDataCorrupt;
    }
    in_pos += stored;
    out_pos += raw;
  }
  return static_cast<int>(out_pos);
}

// --- LZP -------------------------------------------------------------------

int LzpCompress(const uint8_t* in, uint8_t* out, int n, int hash_size, int min_len, int features);
// Decodes an m-byte LZP block into out, writing at most room bytes.
int LzpDecompress(const uint8_t* in, uint8_t* out, int m, int room, int hash_size, int min_len,
                  int features);

// --- suffix sorting and the Burrows-Wheeler transform ----------------------

// Suffix array of n bytes into sa (n + fs entries).
int SuffixSortBytes(const uint8_t* t, int32_t* sa, int n, int fs, int32_t* freq);
// Suffix array of an int string over 0..k-1.
int SuffixSortInts(const int32_t* t, int32_t* sa, int n, int k, int fs);
// Transform of t into u (may be t) with the work array a of n + fs entries;
// returns the primary index.
int SuffixSortBwt(const uint8_t* t, uint8_t* u, int32_t* a, int n, int fs, int32_t* freq);
// Same with the rows of suffixes 0, r, 2r, ... in rows[] (rows[0] is the primary index).
int SuffixSortBwtSampled(const uint8_t* t, uint8_t* u, int32_t* a, int n, int fs, int32_t* freq, int r,
                         int32_t* rows);

// Longest common prefixes: plcp[p] against the suffix before p in sa, and
// lcp[i] = plcp[sa[i]].
int SuffixSortPlcp(const uint8_t* t, const int32_t* sa, int32_t* plcp, int n);
int SuffixSortPlcpInts(const int32_t* t, const int32_t* sa, int32_t* plcp, int n);
int SuffixSortLcp(const int32_t* plcp, const int32_t* sa, int32_t* lcp, int n);

// Step of the sampled ranks for n bytes (1 below 16).
int BwtSampleStep(int n);
int BlockSortBwtInit(int features);  // nothing to prepare; 0
int BlockSortBwtEncode(uint8_t* data, int n, uint8_t* num_indexes, int32_t* indexes, int features);
int BlockSortBwtDecode(uint8_t* data, int n, int primary_index, uint8_t num_indexes,
                       const int32_t* indexes, int features);

// --- sort transform --------------------------------------------------------

int SortTransformInit(int features);  // nothing to prepare; 0
// data must have room for n + 28 bytes.
int SortTransformForward(uint8_t* data, int n, int order, int features);
int SortTransformInverse(uint8_t* data, int n, int order, int primary_index, int features);

// --- QLFC ------------------------------------------------------------------

int BlockSortCoderInit(int features);
// Codes n bytes into out (capacity bytes of room) with coder kind 1, 2 or 3.
int BlockSortCoderEncode(const uint8_t* in, uint8_t* out, int n, int capacity, int kind);
// Decodes the coded block in[0..in_size) into out, writing at most room bytes.
int BlockSortCoderDecode(const uint8_t* in, int in_size, uint8_t* out, int room, int kind);
void BlockSortCoderSplit(const uint8_t* in, int n, int k, int* starts, int* sizes);

// --- detectors ---------------------------------------------------------------

// Best single split of n bytes by context statistics (n when none saves enough).
int BlockSortBestSplit(void* work, const uint8_t* data, int n);
// Segments with caller-supplied work areas of 526,336 bytes each.
int BlockSortDetectSegmentsIn(void* work, void* work2, const uint8_t* data, int n, int* segments, int k,
                              int features);

}  // namespace blocksort
