// \file
// \brief The sort transform of order k: rotations sorted by their first k
// bytes only (ties by position), output the byte before each rotation.
//
// Forward (orders 3 to 6): k stable counting-sort passes over the context
// bytes, least significant first; the 28 bytes behind the data are
// overwritten with the data's first bytes so that contexts read across the
// end.  Inverse (orders 3 to 8): the group boundaries of the (k-1)-byte
// contexts are found level by level from the transform alone, each k-byte
// group's rows are chained to a head holding the group's last unused row,
// and the block is decoded backwards from the primary row.  A wrong primary
// index only yields wrong bytes: every stored row stays inside the block.
#include <algorithm>

#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

constexpr int kCopiedBehind = 28;
constexpr uint32_t kReference = 0x80000000u;

int ForwardOrder(uint8_t* data, int n, int order) {
  uint32_t* const rows = static_cast<uint32_t*>(BlockSortAlloc(sizeof(uint32_t) * static_cast<size_t>(n)));
  uint32_t* const spare = static_cast<uint32_t*>(BlockSortAlloc(sizeof(uint32_t) * static_cast<size_t>(n)));
  if (!rows || !spare) {
    if (rows) BlockSortFree(rows);
    if (spare) BlockSortFree(spare);
    return kBlockSortNoMemory;
  }
  for (int i = 0; i < kCopiedBehind; ++i) data[n + i] = data[i % n];
  uint32_t* cur = rows;
  uint32_t* nxt = spare;
  for (int i = 0; i < n; ++i) cur[i] = static_cast<uint32_t>(i);
  // Stable passes from the context's last byte to its first.
  for (int d = order - 1; d >= 0; --d) {
    int32_t start[257] = {};
    for (int i = 0; i < n; ++i) ++start[data[i + d] + 1];
    for (int c = 0; c < 256; ++c) start[c + 1] += start[c];
    for (int r = 0; r < n; ++r) nxt[start[data[cur[r] + d]]++] = cur[r];
    std::swap(cur, nxt);
  }
  const uint8_t last = data[n - 1];
  int primary = 0;
  for (int r = 0; r < n; ++r) {
    const uint32_t i = cur[r];
    if (i == 0) primary = r;
    nxt[r] = i == 0 ? last : data[i - 1];
  }
  for (int r = 0; r < n; ++r) data[r] = static_cast<uint8_t>(nxt[r]);
  BlockSortFree(rows);
  BlockSortFree(spare);
  return primary;
}

// Marks in `next_starts` the rows that start a group of one more context byte,
// given the starts of the current level.
void RefineGroups(const uint8_t* t, int n, const int32_t* first, const uint8_t* starts, uint8_t* next_starts) {
  int32_t next[256];
  int32_t last_group[256];
  std::copy(first, first + 256, next);
  std::fill(last_group, last_group + 256, -1);
  std::fill(next_starts, next_starts + n, 0);
  int32_t group = -1;
  for (int m = 0; m < n; ++m) {
    if (starts[m]) group = m;
    const uint8_t x = t[m];
    if (last_group[x] != group) {
      next_starts[next[x]] = 1;
      last_group[x] = group;
    }
    ++next[x];
  }
}

}  // namespace

int SortTransformInit(int) { return 0; }

int SortTransformForward(uint8_t* data, int n, int order, int) {
  if (!data || n < 0 || order < 3 || order > 8) return kBlockSortBadParameter;
  if (n < 2) return 0;
  if (order > 6) return kBlockSortNotSupported;
  return ForwardOrder(data, n, order);
}

int SortTransformInverse(uint8_t* data, int n, int order, int primary_index, int) {
  if (!data || n < 0 || primary_index < 0 || order < 3 || order > 8) return kBlockSortBadParameter;
  if (n < 2) return 0;
  if (primary_index >= n) return kBlockSortBadParameter;
  uint8_t* const t = static_cast<uint8_t*>(BlockSortAlloc(static_cast<size_t>(n)));
  uint8_t* const starts = static_cast<uint8_t*>(BlockSortAlloc(2 * static_cast<size_t>(n)));
  uint32_t* const entry = static_cast<uint32_t*>(BlockSortAlloc(sizeof(uint32_t) * static_cast<size_t>(n)));
  if (!t || !starts || !entry) {
    if (t) BlockSortFree(t);
    if (starts) BlockSortFree(starts);
    if (entry) BlockSortFree(entry);
    return kBlockSortNoMemory;
  }
  std::memcpy(t, data, static_cast<size_t>(n));
  int32_t first[256] = {};
  for (int i = 0; i < n; ++i) ++first[t[i]];
  for (int c = 0, sum = 0; c < 256; ++c) {
    const int32_t count = first[c];
    first[c] = sum;
    sum += count;
  }
  // Groups of one context byte, then of 2 .. order - 1 bytes.
  uint8_t* level = starts;
  uint8_t* spare = starts + n;
  std::fill(level, level + n, 0);
  for (int c = 0; c < 256; ++c) {
    if (first[c] < n && (c == 255 || first[c + 1] > first[c])) level[first[c]] = 1;
  }
  for (int j = 1; j < order - 1; ++j) {
    RefineGroups(t, n, first, level, spare);
    std::swap(level, spare);
  }
  // Chain each k-byte group's rows to its head, which ends up holding the
  // group's last row.
  int32_t next[256], head[256];
  std::copy(first, first + 256, next);
  std::fill(head, head + 256, -1);
  int32_t group = 0;
  for (int m = 0; m < n; ++m) {
    if (level[m]) group = m;
    const uint8_t x = t[m];
    if (head[x] < group) {
      entry[m] = static_cast<uint32_t>(next[x]);
      head[x] = m;
    } else {
      entry[m] = kReference | static_cast<uint32_t>(head[x]);
      ++entry[head[x]];
    }
    ++next[x];
  }
  // Backwards from the primary row: each step takes its group's last unused row.
  uint32_t row = static_cast<uint32_t>(primary_index);
  for (int pos = n - 1; pos >= 0; --pos) {
    data[pos] = t[row];
    const uint32_t h = entry[row] & kReference ? entry[row] & ~kReference : row;
    const uint32_t next_row = entry[h];
    // A sound block never takes more rows from a group than it has; a wrong
    // primary index may, and then keeps taking its first row.
    if (next_row > 0) --entry[h];
    row = next_row;
  }
  BlockSortFree(t);
  BlockSortFree(starts);
  BlockSortFree(entry);
  return 0;
}

}  // namespace blocksort
