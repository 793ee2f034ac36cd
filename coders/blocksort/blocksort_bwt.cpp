// \file
// \brief The Burrows-Wheeler transform of a block with sampled suffix ranks,
// and its inverse.
//
// Forward: the suffix sorter's final scans write the transformed bytes into
// a work array of n int32; samples are the ranks of suffixes r, 2r, ... so
// the inverse can decode 8 to 16 chunks side by side.  Inverse: a successor
// array P of n + 1 uint32 (the row of the suffix one byte further on) is
// filled completely, so a wrong but in-range primary index or sample only
// yields wrong bytes (caught by the frame's checksum), never an access
// outside the tables.
#include <algorithm>

#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

constexpr int kMaxChunksTogether = 8;

// Tables of one inverse: successor rows and the first byte of every row.
// Below 2^24 bytes one word per row holds both (successor << 8 | byte), so
// a step costs one load; larger blocks look the byte up by row range.
struct InverseTables {
  uint32_t* next = nullptr;     ///< n + 1 entries
  uint8_t* row_byte = nullptr;  ///< first byte of the rows in block (row >> shift)
  int shift = 0;
  bool packed = false;
  int32_t ends[256] = {};       ///< one past the last row of each first byte

  uint8_t ByteOf(uint32_t row) const {
    unsigned c = row_byte[row >> shift];
    while (c < 255 && static_cast<uint32_t>(ends[c]) <= row) ++c;
    return static_cast<uint8_t>(c);
  }
};

// Fills the tables from the transform u of n bytes with its primary row.
void BuildInverse(const uint8_t* u, int n, int primary, InverseTables* tables) {
  int32_t start[256] = {};
  for (int i = 0; i < n; ++i) ++start[u[i]];
  int32_t row = 1;
  for (int c = 0; c < 256; ++c) {
    const int32_t count = start[c];
    start[c] = row;
    row += count;
    tables->ends[c] = row;
  }
  // Row j's preceding byte leads to the row of the suffix one byte earlier,
  // whose successor is j.  Row 0 (the empty suffix) is followed by suffix 0.
  uint32_t* const next = tables->next;
  next[0] = static_cast<uint32_t>(primary);
  for (int j = 0; j <= n; ++j) {
    if (j == primary) continue;
    const uint8_t c = j < primary ? u[j] : u[j - 1];
    next[start[c]++] = static_cast<uint32_t>(j);
  }
  if (tables->packed) {
    next[0] <<= 8;
    for (int c = 0, p = 1; c < 256; ++c) {
      for (; p < tables->ends[c]; ++p) next[p] = next[p] << 8 | static_cast<uint32_t>(c);
    }
    return;
  }
  // Which byte starts each block of rows.
  const int blocks = (n >> tables->shift) + 1;
  for (int b = 0, c = 0; b < blocks; ++b) {
    const int32_t first_row = b << tables->shift;
    while (c < 255 && tables->ends[c] <= first_row) ++c;
    tables->row_byte[b] = static_cast<uint8_t>(c);
  }
}

// Decodes `count` chunks together: chunk g writes len[g] bytes at out[g]
// from row rows[g].  Interleaving lets their cache misses overlap.
template <bool kPacked>
void DecodeChunks(const InverseTables& tables, uint8_t* const* out, const int* len, uint32_t* rows, int count) {
  const uint32_t* const next = tables.next;
  const auto step = [&](uint32_t& row) -> uint8_t {
    if constexpr (kPacked) {
      const uint32_t e = next[row];
      row = e >> 8;
      return static_cast<uint8_t>(e);
    } else {
      const uint8_t c = tables.ByteOf(row);
      row = next[row];
      return c;
    }
  };
  int common = len[0];
  for (int g = 1; g < count; ++g) common = std::min(common, len[g]);
  if (count == kMaxChunksTogether) {
    uint32_t r0 = rows[0], r1 = rows[1], r2 = rows[2], r3 = rows[3];
    uint32_t r4 = rows[4], r5 = rows[5], r6 = rows[6], r7 = rows[7];
    // Local copies: byte stores may alias anything, so out[] would be reloaded.
    uint8_t* const o0 = out[0];
    uint8_t* const o1 = out[1];
    uint8_t* const o2 = out[2];
    uint8_t* const o3 = out[3];
    uint8_t* const o4 = out[4];
    uint8_t* const o5 = out[5];
    uint8_t* const o6 = out[6];
    uint8_t* const o7 = out[7];
    for (int s = 0; s < common; ++s) {
      const uint8_t b0 = step(r0), b1 = step(r1), b2 = step(r2), b3 = step(r3);
      const uint8_t b4 = step(r4), b5 = step(r5), b6 = step(r6), b7 = step(r7);
      o0[s] = b0, o1[s] = b1, o2[s] = b2, o3[s] = b3;
      o4[s] = b4, o5[s] = b5, o6[s] = b6, o7[s] = b7;
    }
    rows[0] = r0, rows[1] = r1, rows[2] = r2, rows[3] = r3;
    rows[4] = r4, rows[5] = r5, rows[6] = r6, rows[7] = r7;
  } else {
    for (int s = 0; s < common; ++s) {
      for (int g = 0; g < count; ++g) out[g][s] = step(rows[g]);
    }
  }
  for (int g = 0; g < count; ++g) {
    for (int s = common; s < len[g]; ++s) out[g][s] = step(rows[g]);
  }
}

}  // namespace

int BwtSampleStep(int n) {
  uint32_t x = (static_cast<uint32_t>(n) >> 3) | (static_cast<uint32_t>(n) >> 4);
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  return static_cast<int>((x >> 1) + 1);
}

// Inverse with step r and the rows rows[0..(n-1)/r] of suffixes 0, r, 2r...
int BwtInvertSampled(const uint8_t* u, uint8_t* t, int n, int r, const int32_t* rows) {
  if (!u || !t || !rows || n < 0) return kBlockSortBadParameter;
  if (r != n && (r < 2 || (r & (r - 1)))) return kBlockSortBadParameter;
  if (n <= 1) {
    if (rows[0] != n) return kBlockSortBadParameter;
    if (n == 1) t[0] = u[0];
    return 0;
  }
  const int chunks = 1 + (n - 1) / r;
  for (int c = 0; c < chunks; ++c) {
    if (rows[c] < 1 || rows[c] > n) return kBlockSortBadParameter;
  }
  InverseTables tables;
  tables.packed = n < (1 << 24);
  while ((n >> tables.shift) > (1 << 17)) ++tables.shift;
  tables.next = static_cast<uint32_t*>(BlockSortAlloc(sizeof(uint32_t) * (static_cast<size_t>(n) + 1)));
  tables.row_byte = static_cast<uint8_t*>(BlockSortAlloc(static_cast<size_t>(n >> tables.shift) + 1));
  if (!tables.next || !tables.row_byte) {
    if (tables.next) BlockSortFree(tables.next);
    if (tables.row_byte) BlockSortFree(tables.row_byte);
    return kBlockSortNoMemory;
  }
  BuildInverse(u, n, rows[0], &tables);
  for (int first = 0; first < chunks; first += kMaxChunksTogether) {
    const int count = std::min(kMaxChunksTogether, chunks - first);
    uint8_t* out[kMaxChunksTogether];
    int len[kMaxChunksTogether];
    uint32_t cur[kMaxChunksTogether];
    for (int g = 0; g < count; ++g) {
      const int64_t begin = static_cast<int64_t>(first + g) * r;
      out[g] = t + begin;
      len[g] = static_cast<int>(std::min<int64_t>(r, n - begin));
      cur[g] = static_cast<uint32_t>(rows[first + g]);
    }
    if (tables.packed) {
      DecodeChunks<true>(tables, out, len, cur, count);
    } else {
      DecodeChunks<false>(tables, out, len, cur, count);
    }
  }
  BlockSortFree(tables.next);
  BlockSortFree(tables.row_byte);
  return 0;
}

int BlockSortBwtEncode(uint8_t* data, int n, uint8_t* num_indexes, int32_t* indexes, int) {
  if (!data || n < 0) return kBlockSortBadParameter;
  const bool sampled = num_indexes && indexes;
  if (sampled && n < 16) return kBlockSortBadParameter;
  int32_t* const work = static_cast<int32_t*>(BlockSortAlloc(sizeof(int32_t) * std::max<size_t>(n, 1)));
  if (!work) return kBlockSortNoMemory;
  int result;
  if (sampled) {
    const int r = BwtSampleStep(n);
    int32_t rows[256];
    result = SuffixSortBwtSampled(data, data, work, n, 0, nullptr, r, rows);
    if (result == 0) {
      const int k = (n - 1) / r;
      *num_indexes = static_cast<uint8_t>(k);
      for (int t = 1; t <= k; ++t) indexes[t - 1] = rows[t] - 1;
      result = rows[0];
    }
  } else {
    result = SuffixSortBwt(data, data, work, n, 0, nullptr);
  }
  BlockSortFree(work);
  return result;
}

int BlockSortBwtDecode(uint8_t* data, int n, int primary_index, uint8_t num_indexes,
                       const int32_t* indexes, int) {
  if (!data || n < 0 || primary_index <= 0 || primary_index > n) return kBlockSortBadParameter;
  if (n == 1) return 0;
  const int r = BwtSampleStep(n);
  int32_t rows[256];
  rows[0] = primary_index;
  if (indexes && num_indexes == static_cast<uint8_t>((n - 1) / r)) {
    for (int t = 1; t <= num_indexes; ++t) {
      if (indexes[t - 1] < 0 || indexes[t - 1] >= n) return kBlockSortBadParameter;
      rows[t] = indexes[t - 1] + 1;
    }
    return BwtInvertSampled(data, data, n, r, rows);
  }
  return BwtInvertSampled(data, data, n, n, rows);
}

}  // namespace blocksort
