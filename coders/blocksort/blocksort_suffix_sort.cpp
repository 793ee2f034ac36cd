// \file
// \brief Suffix sorting by induced sorting, in place: the suffix array of a
// byte or int string, or straight away its Burrows-Wheeler transform.
//
// Memory beyond the caller's n (+ fs) int32 is a 1 KiB bucket table for
// bytes and, for the reduced strings of the recursion, a bucket table of one
// int32 per name, taken from the free space behind the output when it fits
// and from the heap otherwise.  Suffix types are never stored: they are read
// off the string (and, in the right-to-left scans, off the bucket pointers),
// and each reduced string lives at the end of the free space while its
// suffixes are sorted into the front of the array.
//
// Order: unsigned symbols, a suffix that is a prefix of another sorts first.
#include <algorithm>

#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

constexpr int32_t kFlag = INT32_MIN;

enum class Output { kSuffixArray, kBwt, kBwtSampled };

// Samples asked for by the sampled transform: rows of suffixes 0, r, 2r...
struct Samples {
  int shift = 31;           ///< log2 of the step
  int32_t* rows = nullptr;  ///< rows[p >> shift] = slot + 1
  void Record(int32_t p, int32_t slot) const {
    if (rows && (p & ((1 << shift) - 1)) == 0) rows[p >> shift] = slot + 1;
  }
};

constexpr int kPrefetchAhead = 32;

// A read prefetch the compiler cannot drop: GCC 12 deletes a
// __builtin_prefetch whose address comes from a load under the range check
// below, which left every scan of this file without its prefetches.
inline void PrefetchRead(const void* p) { asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p))); }

// Prefetches the symbols the scan will read for entry sa[i] soon.
template <typename Sym>
inline void PrefetchSymbols(const Sym* t, const int32_t* sa, int i, int n) {
  if (i >= 0 && i < n) {
    const int32_t j = sa[i] & ~kFlag;
    if (j > 0) PrefetchRead(t + j - 1);
  }
}

// How often each of t's k symbols occurs.
template <typename Sym>
void CountSymbols(const Sym* t, int n, int32_t* counts, int k) {
  std::fill(counts, counts + k, 0);
  for (int i = 0; i < n; ++i) ++counts[t[i]];
}

// The symbol counts of one level, kept beside the bucket table when there is
// room (always for bytes), so that each of the level's six bucket fills need
// not count the string again.
template <typename Sym>
struct SymbolCounts {
  const Sym* t;
  int n;
  int k;
  int32_t* counts;  ///< null: every fill counts for itself

  void Recount() const {
    if (counts) CountSymbols(t, n, counts, k);
  }
};

// Bucket starts (ends == false) or ends (one past the last slot) of t's symbols.
template <typename Sym>
void FillBuckets(const SymbolCounts<Sym>& sc, int32_t* bkt, bool ends) {
  const int32_t* counts = sc.counts;
  if (!counts) {
    CountSymbols(sc.t, sc.n, bkt, sc.k);
    counts = bkt;
  }
  int32_t sum = 0;
  for (int c = 0; c < sc.k; ++c) {
    const int32_t count = counts[c];
    sum += count;
    bkt[c] = ends ? sum : sum - count;
  }
}

// Puts every LMS position at the end of its bucket; returns how many there are
// (and the last one found in *one).
template <typename Sym>
int SeedLms(const SymbolCounts<Sym>& sc, int32_t* sa, int32_t* bkt, int32_t* one) {
  const Sym* const t = sc.t;
  const int n = sc.n;
  FillBuckets(sc, bkt, true);
  int m = 0;
  bool next_s = false;  // type of position i + 1 (n - 1 is L)
  for (int i = n - 2; i >= 0; --i) {
    const bool s = t[i] < t[i + 1] || (t[i] == t[i + 1] && next_s);
    if (next_s && !s) {
      sa[--bkt[t[i + 1]]] = i + 1;
      *one = i + 1;
      ++m;
    }
    next_s = s;
  }
  return m;
}

// Writes the LMS positions in ascending order to dst[0..m).
template <typename Sym>
void GatherLms(const Sym* t, int n, int32_t* dst, int m) {
  bool next_s = false;
  int w = m;
  for (int i = n - 2; i >= 0; --i) {
    const bool s = t[i] < t[i + 1] || (t[i] == t[i + 1] && next_s);
    if (next_s && !s) dst[--w] = i + 1;
    next_s = s;
  }
}

// Sorts the seeded LMS positions by their LMS substrings into sa[0..m).
template <typename Sym>
void SortLmsSubstrings(const SymbolCounts<Sym>& sc, int32_t* sa, int32_t* bkt) {
  const Sym* const t = sc.t;
  const int n = sc.n;
  // Left to right: L suffixes from the seeds and from suffix n - 1.
  FillBuckets(sc, bkt, false);
  sa[bkt[t[n - 1]]++] = n - 1;
  for (int i = 0; i < n; ++i) {
    PrefetchSymbols(t, sa, i + kPrefetchAhead, n);
    const int32_t j = sa[i];
    if (j > 0 && t[j - 1] >= t[j]) sa[bkt[t[j - 1]]++] = j - 1;
  }
  // Right to left: S suffixes; an entry at or past its bucket's pointer is S.
  FillBuckets(sc, bkt, true);
  for (int i = n - 1; i >= 0; --i) {
    PrefetchSymbols(t, sa, i - kPrefetchAhead, n);
    const int32_t j = sa[i] & ~kFlag;
    if (j <= 0) continue;
    const Sym c = t[j], p = t[j - 1];
    if (p < c || (p == c && i >= bkt[c])) {
      const int32_t q = j - 1;
      const bool lms = q > 0 && t[q - 1] > t[q];
      sa[--bkt[p]] = lms ? (q | kFlag) : q;
    }
  }
  // Compacts the flagged entries to the front without a branch on the flag
  // (about one entry in three is flagged, in no pattern); w never passes i.
  int w = 0;
  for (int i = 0; i < n; ++i) {
    const int32_t v = sa[i];
    sa[w] = v & ~kFlag;
    w += v < 0;
  }
}

// Whether a[0..len) equals b[0..len); bytes are compared 8 at a time.
template <typename Sym>
inline bool SameSymbols(const Sym* a, const Sym* b, int32_t len) {
  int32_t d = 0;
  if constexpr (sizeof(Sym) == 1) {
    for (; d + 8 <= len; d += 8) {
      if (kzel::LoadLe64(a + d) != kzel::LoadLe64(b + d)) return false;
    }
  }
  for (; d < len; ++d) {
    if (a[d] != b[d]) return false;
  }
  return true;
}

// Names the sorted LMS substrings in sa[0..m); the names (1-based) land in
// sa[m + p / 2].  Returns the number of distinct names.
template <typename Sym>
int NameLmsSubstrings(const Sym* t, int32_t* sa, int n, int m) {
  std::fill(sa + m, sa + n, 0);
  // Lengths of the LMS substrings (to the next LMS position, both included).
  bool next_s = false;
  int32_t next_lms = n;
  for (int i = n - 2; i >= 0; --i) {
    const bool s = t[i] < t[i + 1] || (t[i] == t[i + 1] && next_s);
    if (next_s && !s) {
      sa[m + ((i + 1) >> 1)] = next_lms - (i + 1) + 1;
      next_lms = i + 1;
    }
    next_s = s;
  }
  int names = 0;
  int32_t prev = -1, prev_len = 0;
  for (int i = 0; i < m; ++i) {
    if (i + kPrefetchAhead < m) {
      const int32_t ahead = sa[i + kPrefetchAhead];
      PrefetchRead(t + ahead);
      PrefetchRead(sa + m + (ahead >> 1));
    }
    const int32_t j = sa[i];
    const int32_t len = sa[m + (j >> 1)];
    const bool same = prev >= 0 && len == prev_len && j + len <= n && prev + prev_len <= n &&
                      SameSymbols(t + j, t + prev, len);
    if (!same) ++names;
    prev = j;
    prev_len = len;
    sa[m + (j >> 1)] = names;
  }
  return names;
}

template <typename Sym, Output kOut>
int InduceFinal(const SymbolCounts<Sym>& sc, int32_t* sa, int32_t* bkt, const Samples& samples);

int32_t* TakeBuckets(int32_t* sa, int n, int fs, int k, int32_t* local, bool* heap);

// Room for the level's symbol counts: beside the local byte table, or behind
// a bucket table taken from the free space; null when there is none.
int32_t* TakeCounts(int32_t* sa, int n, int fs, int k, int32_t* local) {
  if (k <= 256) return local;
  if (fs >= 2 * static_cast<int64_t>(k)) return sa + n + k;
  return nullptr;
}

// One level of the recursion: sorts t[0..n) (n >= 2) into sa; sa has fs
// free entries behind its n.  In the transform outputs returns the slot of
// suffix 0; otherwise 0, or -2 when a bucket table cannot be had.
template <typename Sym, Output kOut>
int SortLevel(const Sym* t, int32_t* sa, int n, int k, int fs, const Samples& samples) {
  int32_t local[256];
  int32_t local_counts[256];
  bool heap = false;
  int32_t* bkt = TakeBuckets(sa, n, fs, k, local, &heap);
  if (!bkt) return kBlockSortNoMemory;
  // Free space past the bucket table is reused below (the reduced string,
  // the recursion), so the counts are taken again before the final scans.
  const SymbolCounts<Sym> sc{t, n, k, heap ? nullptr : TakeCounts(sa, n, fs, k, local_counts)};
  sc.Recount();
  std::fill(sa, sa + n, 0);
  int32_t one = 0;
  const int m = SeedLms(sc, sa, bkt, &one);
  if (m >= 2) {
    SortLmsSubstrings(sc, sa, bkt);
    const int names = NameLmsSubstrings(t, sa, n, m);
    // The reduced string goes to the end of the free space.
    int32_t* const reduced = sa + n + fs - m;
    // Without a branch on the entry (names fill about half the slots, in
    // no pattern); w never falls below i.
    for (int i = n - 1, w = n + fs - 1; i >= m; --i) {
      const int32_t v = sa[i];
      sa[w] = v - 1;
      w -= v != 0;
    }
    if (names < m) {
      if (heap) BlockSortFree(bkt);
      const int result = SortLevel<int32_t, Output::kSuffixArray>(reduced, sa, m, names, n + fs - 2 * m,
                                                                   Samples());
      if (result < 0) return result;
      bkt = TakeBuckets(sa, n, fs, k, local, &heap);
      if (!bkt) return kBlockSortNoMemory;
    } else {
      for (int i = 0; i < m; ++i) sa[reduced[i]] = i;
    }
    GatherLms(t, n, reduced, m);
    for (int i = 0; i < m; ++i) sa[i] = reduced[sa[i]];
  } else if (m == 1) {
    sa[0] = one;
  }
  // Sorted LMS suffixes to the ends of their buckets.
  if (m >= 2) sc.Recount();
  if (m > 0) {
    std::fill(sa + m, sa + n, 0);
    FillBuckets(sc, bkt, true);
    for (int i = m - 1; i >= 0; --i) {
      const int32_t j = sa[i];
      sa[i] = 0;
      sa[--bkt[t[j]]] = j;
    }
  } else {
    std::fill(sa, sa + n, 0);
  }
  const int result = InduceFinal<Sym, kOut>(sc, sa, bkt, samples);
  if (heap) BlockSortFree(bkt);
  return result;
}

int32_t* TakeBuckets(int32_t* sa, int n, int fs, int k, int32_t* local, bool* heap) {
  *heap = false;
  if (k <= 256) return local;
  if (fs >= k) return sa + n;
  *heap = true;
  return static_cast<int32_t*>(BlockSortAlloc(sizeof(int32_t) * static_cast<size_t>(k)));
}

// Final induction from the placed LMS suffixes.  In the transform outputs an
// entry that has induced its predecessor (or whose predecessor is known to
// need nothing more) becomes kFlag | the preceding byte.
template <typename Sym, Output kOut>
int InduceFinal(const SymbolCounts<Sym>& sc, int32_t* sa, int32_t* bkt, const Samples& samples) {
  constexpr bool kBwt = kOut != Output::kSuffixArray;
  const Sym* const t = sc.t;
  const int n = sc.n;
  FillBuckets(sc, bkt, false);
  {
    const int32_t slot = bkt[t[n - 1]]++;
    sa[slot] = n - 1;
    if constexpr (kOut == Output::kBwtSampled) samples.Record(n - 1, slot);
  }
  // Left to right: every L suffix.
  for (int i = 0; i < n; ++i) {
    if (sa[i] <= 0) continue;  // hot path below: most entries are live
    PrefetchSymbols(t, sa, i + kPrefetchAhead, n);
    const int32_t j = sa[i];
    const Sym p = t[j - 1];
    if (p >= t[j]) {
      const int32_t slot = bkt[p]++;
      sa[slot] = j - 1;
      if constexpr (kOut == Output::kBwtSampled) samples.Record(j - 1, slot);
      if constexpr (kBwt) sa[i] = kFlag | static_cast<int32_t>(p);
    }
  }
  // Right to left: every S suffix, over the LMS placements.
  FillBuckets(sc, bkt, true);
  int primary = 0;
  for (int i = n - 1; i >= 0; --i) {
    PrefetchSymbols(t, sa, i - kPrefetchAhead, n);
    const int32_t j = sa[i];
    if (j < 0) continue;
    if (j == 0) {
      primary = i;
      continue;
    }
    const Sym c = t[j], p = t[j - 1];
    if (p < c || (p == c && i >= bkt[c])) {
      const int32_t slot = --bkt[p];
      sa[slot] = j - 1;
      if constexpr (kOut == Output::kBwtSampled) samples.Record(j - 1, slot);
    }
    if constexpr (kBwt) sa[i] = kFlag | static_cast<int32_t>(p);
  }
  return kBwt ? primary : 0;
}

// Lays out the transform from the work array: U[0] = T[n-1], then the bytes
// of the rows before and after the primary one.
void WriteTransform(const uint8_t* t, uint8_t* u, const int32_t* a, int n, int primary_row) {
  const uint8_t last = t[n - 1];
  for (int i = 0; i < primary_row - 1; ++i) u[i + 1] = static_cast<uint8_t>(a[i]);
  for (int i = primary_row; i < n; ++i) u[i] = static_cast<uint8_t>(a[i]);
  u[0] = last;
}

void CountBytes(const uint8_t* t, int n, int32_t* freq) {
  if (!freq) return;
  std::fill(freq, freq + 256, 0);
  for (int i = 0; i < n; ++i) ++freq[t[i]];
}

int CapFree(int n, int fs) { return static_cast<int>(std::min<int64_t>(fs, INT32_MAX - int64_t{n})); }

}  // namespace

int SuffixSortBytes(const uint8_t* t, int32_t* sa, int n, int fs, int32_t* freq) {
  if (!t || !sa || n < 0 || fs < 0) return kBlockSortBadParameter;
  CountBytes(t, n, freq);
  if (n <= 1) {
    if (n == 1) sa[0] = 0;
    return 0;
  }
  return SortLevel<uint8_t, Output::kSuffixArray>(t, sa, n, 256, CapFree(n, fs), Samples());
}

int SuffixSortInts(const int32_t* t, int32_t* sa, int n, int k, int fs) {
  if (!t || !sa || n < 0 || fs < 0 || k < 1) return kBlockSortBadParameter;
  if (n <= 1) {
    if (n == 1) sa[0] = 0;
    return 0;
  }
  return SortLevel<int32_t, Output::kSuffixArray>(t, sa, n, k, CapFree(n, fs), Samples());
}

int SuffixSortBwt(const uint8_t* t, uint8_t* u, int32_t* a, int n, int fs, int32_t* freq) {
  if (!t || !u || !a || n < 0 || fs < 0) return kBlockSortBadParameter;
  CountBytes(t, n, freq);
  if (n <= 1) {
    if (n == 1) u[0] = t[0];
    return n;
  }
  const int slot = SortLevel<uint8_t, Output::kBwt>(t, a, n, 256, CapFree(n, fs), Samples());
  if (slot < 0) return slot;
  WriteTransform(t, u, a, n, slot + 1);
  return slot + 1;
}

int SuffixSortBwtSampled(const uint8_t* t, uint8_t* u, int32_t* a, int n, int fs, int32_t* freq, int r,
                         int32_t* rows) {
  if (!t || !u || !a || !rows || n < 0 || fs < 0 || r < 2 || (r & (r - 1))) {
    return kBlockSortBadParameter;
  }
  CountBytes(t, n, freq);
  if (n <= 1) {
    if (n == 1) u[0] = t[0];
    rows[0] = n;
    return 0;
  }
  Samples samples;
  samples.shift = __builtin_ctz(static_cast<unsigned>(r));
  samples.rows = rows;
  const int slot = SortLevel<uint8_t, Output::kBwtSampled>(t, a, n, 256, CapFree(n, fs), samples);
  if (slot < 0) return slot;
  WriteTransform(t, u, a, n, slot + 1);
  return 0;
}

namespace {

// Permuted longest-common-prefix array: plcp[p] is the common prefix of
// suffix p and the suffix just before it in sa (0 for the smallest).
template <typename Sym>
int PermutedLcp(const Sym* t, const int32_t* sa, int32_t* plcp, int n) {
  if (!t || !sa || !plcp || n < 0) return kBlockSortBadParameter;
  if (n == 0) return 0;
  plcp[sa[0]] = n;
  for (int i = 1; i < n; ++i) plcp[sa[i]] = sa[i - 1];
  int l = 0;
  for (int i = 0; i < n; ++i) {
    const int j = plcp[i];
    while (l < n - std::max(i, j) && t[i + l] == t[j + l]) ++l;
    plcp[i] = l;
    if (l > 0) --l;
  }
  return 0;
}

}  // namespace

int SuffixSortPlcp(const uint8_t* t, const int32_t* sa, int32_t* plcp, int n) {
  return PermutedLcp(t, sa, plcp, n);
}

int SuffixSortPlcpInts(const int32_t* t, const int32_t* sa, int32_t* plcp, int n) {
  return PermutedLcp(t, sa, plcp, n);
}

int SuffixSortLcp(const int32_t* plcp, const int32_t* sa, int32_t* lcp, int n) {
  if (!plcp || !sa || !lcp || n < 0) return kBlockSortBadParameter;
  for (int i = 0; i < n; ++i) lcp[i] = plcp[sa[i]];
  return 0;
}

}  // namespace blocksort
