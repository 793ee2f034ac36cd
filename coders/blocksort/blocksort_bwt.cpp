// \file
// \brief The Burrows-Wheeler transform of a block with sampled suffix ranks,
// and its inverse.
//
// Forward: the suffix sorter's final scans write the transformed bytes into
// a work array of n int32; samples are the ranks of suffixes r, 2r, ... so
// the inverse can decode its 9 to 16 chunks side by side.  Inverse: two
// bytes per step through P (n + 1 uint32, the row of the suffix two bytes
// on) and a table of byte pairs.  Building P writes every entry but two,
// which are set to 0, and every row reached lies in 0..n, so a wrong but
// in-range primary index or sample only yields wrong bytes (caught by the
// frame's checksum), never an access outside the tables.
#include <algorithm>

#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

// All chunks of a sampled block (at most 16) are decoded together: each step
// of a chunk is a cache miss in P, and decoding them side by side overlaps
// the misses.  (Dated 2026-12-14: the 9 chunks of 36 MB of code took 1.6 s
// user as 8 + 1, 1.2 s all together.)
constexpr int kMaxChunksTogether = 16;

// Tables of one inverse, which decodes two bytes per step: P (the row of
// the suffix two bytes further on), the pair table (after building: one
// past the last row of the suffixes that begin with each byte pair) and a
// lookup from row >> shift to the lowest pair whose rows reach there.
struct InverseTables {
  uint32_t* next = nullptr;   ///< P: n + 1 entries
  uint32_t* pairs = nullptr;  ///< 65,536 entries
  uint16_t* lookup = nullptr; ///< (n >> shift) + 1 entries
  int shift = 0;

  // The pair of bytes that begins the suffix of row p (0 <= p <= n).
  uint32_t PairOf(uint32_t p) const {
    uint32_t code = lookup[p >> shift];
    while (pairs[code] <= p && code < 65535) ++code;
    return code;
  }
};

// Fills the tables from the transform u of n bytes with its primary row.
void BuildInverse(const uint8_t* u, int n, int primary, InverseTables* tables) {
  const auto preceding = [u, primary](int row) { return row < primary ? u[row] : u[row - 1]; };
  int32_t count[256] = {};
  for (int i = 0; i < n; ++i) ++count[u[i]];
  int32_t start[256];
  for (int c = 0, row = 1; c < 256; ++c) {
    start[c] = row;
    row += count[c];
  }
  // Pairs of adjacent bytes: the preceding byte of each row, then its first byte.
  uint32_t* const pairs = tables->pairs;
  std::fill(pairs, pairs + 65536, 0u);
  for (int c = 0; c < 256; ++c) {
    for (int row = start[c]; row < start[c] + count[c]; ++row) {
      if (row != primary) ++pairs[preceding(row) << 8 | c];
    }
  }
  // First row of every pair; the one-byte suffix at the block's end starts none.
  uint32_t h = 1;
  uint32_t filled = 0, last_code = 0;
  tables->next[0] = 0;
  for (uint32_t x = 0; x < 256; ++x) {
    if (x == u[0]) tables->next[h++] = 0;
    for (uint32_t y = 0; y < 256; ++y) {
      const uint32_t code = x << 8 | y;
      const uint32_t pair_count = pairs[code];
      pairs[code] = h;
      h += pair_count;
      if (pair_count) {
        for (; filled <= ((h - 1) >> tables->shift); ++filled) tables->lookup[filled] = static_cast<uint16_t>(code);
        last_code = code;
      }
    }
  }
  for (; filled <= (static_cast<uint32_t>(n) >> tables->shift); ++filled) {
    tables->lookup[filled] = static_cast<uint16_t>(last_code);
  }
  // P: row j's suffix is two bytes after the suffix that begins with the
  // pair (preceding byte of LF(j), preceding byte of j).  The rows r0 run
  // over 1..n once each, the same rows the pair counts were taken from, so
  // the writes fill exactly the slots counted above: 1..n but the one
  // skipped for u[0], whatever the primary index.
  for (int j = 0; j <= n; ++j) {
    if (j == primary) continue;
    const uint8_t m = preceding(j);
    const int r0 = start[m]++;
    if (r0 == primary) continue;
    tables->next[pairs[preceding(r0) << 8 | m]++] = static_cast<uint32_t>(j);
  }
}

// Decodes `count` chunks together, `steps` two-byte steps each: chunk g
// writes at out[g] from row rows[g].  Interleaving lets their cache misses
// overlap.
void DecodeChunks(const InverseTables& tables, uint8_t* const* out, int steps, uint32_t* rows, int count) {
  const uint32_t* const next = tables.next;
  // Local copies: byte stores may alias anything, so out[] and rows[] would
  // be reloaded after every store.
  uint32_t row[kMaxChunksTogether];
  uint8_t* dst[kMaxChunksTogether];
  for (int g = 0; g < count; ++g) row[g] = rows[g], dst[g] = out[g];
  for (int s = 0; s < steps; ++s) {
    for (int g = 0; g < count; ++g) {
      const uint32_t code = tables.PairOf(row[g]);
      row[g] = next[row[g]];
      const uint16_t bytes = static_cast<uint16_t>(code >> 8 | code << 8);  // first byte at dst[0]
      std::memcpy(dst[g], &bytes, 2);
      dst[g] += 2;
    }
  }
  for (int g = 0; g < count; ++g) rows[g] = row[g];
}

}  // namespace

int BlockSortBwtInit(int) { return 0; }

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
  while ((n >> tables.shift) > (1 << 17)) ++tables.shift;
  const size_t lookup_size = (static_cast<size_t>(n) >> tables.shift) + 1;
  tables.next = static_cast<uint32_t*>(BlockSortAlloc(sizeof(uint32_t) * (static_cast<size_t>(n) + 1)));
  tables.pairs = static_cast<uint32_t*>(BlockSortAlignedAlloc(sizeof(uint32_t) * 65536, 4096, false));
  tables.lookup = static_cast<uint16_t*>(BlockSortAlignedAlloc(sizeof(uint16_t) * lookup_size, 4096, false));
  int result = kBlockSortNoMemory;
  if (tables.next && tables.pairs && tables.lookup) {
    // Dated 2026-12-14, 40 MB of text: 0.53 s user on 2 MiB pages, 1.28 s without.
    kzel::AdviseHugePages(tables.next, sizeof(uint32_t) * (static_cast<size_t>(n) + 1));
    const uint8_t last = u[0];
    BuildInverse(u, n, rows[0], &tables);
    // Chunk t holds T[t*r ..]; the last one rem bytes.  An odd block's last
    // byte comes from the transform's first byte.
    const int rem = n - r * (chunks - 1);
    for (int first = 0; first < chunks; first += kMaxChunksTogether) {
      const int count = std::min(kMaxChunksTogether, chunks - first);
      uint8_t* out[kMaxChunksTogether];
      uint32_t cur[kMaxChunksTogether];
      for (int g = 0; g < count; ++g) {
        out[g] = t + static_cast<int64_t>(first + g) * r;
        cur[g] = static_cast<uint32_t>(rows[first + g]);
      }
      const bool has_last = first + count == chunks;
      DecodeChunks(tables, out, (has_last ? rem : r) / 2, cur, count);
      if (has_last && count > 1) {
        // The full chunks of the last group go on past the short one.
        for (int g = 0; g < count - 1; ++g) out[g] += 2 * (rem / 2);
        DecodeChunks(tables, out, r / 2 - rem / 2, cur, count - 1);
      }
    }
    t[n - 1] = last;
    result = 0;
  }
  if (tables.next) BlockSortFree(tables.next);
  BlockSortAlignedFree(tables.pairs);
  BlockSortAlignedFree(tables.lookup);
  return result;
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
