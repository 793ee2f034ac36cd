// \file
// \brief Detectors a caller may run on a block before compressing it
// (segment boundaries, record size, context direction) and the in-place
// rearrangements they suggest (reversal, record reordering and back).
//
// The detectors price a table of counts by its empirical entropy in 16.16
// fixed point; they read only the block (or 48 samples of 24 KiB of a
// block over 1,152 KiB when features bit 0 is set) and allocate their
// tables through the coder's hooks (-2 when that fails, data unchanged).
#include <algorithm>
#include <cmath>

#include "coders/blocksort/blocksort_stages.hpp"

namespace blocksort {
namespace {

constexpr int kMinSegment = 24576;                  ///< 0x6000
constexpr int kSampleLimit = 1179648;               ///< 0x120000
constexpr int kSamplePieces = 48;
constexpr size_t kSplitWork = 526336;               ///< 0x80800: two sides of totals and counts

// floor(log2(x) * 65536) for x below 4096, and E(x + 1) - E(x).
struct LogTables {
  uint32_t log2[4096];
  int64_t delta[4096];
  LogTables();
};

const LogTables& Logs() {
  static const LogTables tables;
  return tables;
}

uint32_t Log2Fixed(uint32_t x) {
  const uint32_t* const t = Logs().log2;
  if (x < 4096) return t[x];
  if (x < (1u << 20)) return t[x >> 8] + 0x80000;
  if (x < (1u << 28)) return t[x >> 16] + 0x100000;
  return t[x >> 20] + 0x140000;
}

int64_t Entropy(uint32_t x) { return static_cast<int64_t>(x) * Log2Fixed(x); }

LogTables::LogTables() {
  log2[0] = 0;
  for (uint32_t x = 1; x < 4096; ++x) {
    log2[x] = static_cast<uint32_t>(std::floor(std::log2(static_cast<long double>(x)) * 65536.0L));
  }
  for (uint32_t x = 0; x < 4096; ++x) {
    const int64_t next = x + 1 < 4096 ? static_cast<int64_t>(x + 1) * log2[x + 1] : int64_t{4096} * 786432;
    delta[x] = next - static_cast<int64_t>(x) * log2[x];
  }
}

// E(x + 1) - E(x).
int64_t EntropyStep(uint32_t x) { return x < 4096 ? Logs().delta[x] : Entropy(x + 1) - Entropy(x); }

// Bits (x 65536) a static coder needs for the counts c[0..m) with total t.
int64_t TableCost(const uint32_t* c, int m, uint32_t t) {
  int64_t cost = Entropy(t);
  for (int i = 0; i < m; ++i) cost -= Entropy(c[i]);
  return cost;
}

// Samples a large block into buffer (kSampleLimit bytes) when allowed.
const uint8_t* MaybeSample(const uint8_t* data, int* n, int features, uint8_t** buffer) {
  *buffer = nullptr;
  if (*n <= kSampleLimit || !(features & 1)) return data;
  *buffer = static_cast<uint8_t*>(BlockSortAlloc(kSampleLimit));
  if (!*buffer) return nullptr;
  const int64_t step = kMinSegment + 48 * ((static_cast<int64_t>(*n) - kSampleLimit) / 2304);
  for (int j = 0; j < kSamplePieces; ++j) std::memcpy(*buffer + j * kMinSegment, data + j * step, kMinSegment);
  *n = kSampleLimit;
  return *buffer;
}

// Side of the split search: per context a total and 256 counts.
struct SplitSide {
  uint32_t* totals;  ///< [256]
  uint32_t* counts;  ///< [256][256]
};

}  // namespace

int BlockSortBestSplit(void* work, const uint8_t* data, int n) {
  uint32_t* const w = static_cast<uint32_t*>(work);
  std::memset(w, 0, kSplitWork);
  const SplitSide left = {w, w + 256};
  const SplitSide right = {w + 256 + 65536, w + 512 + 65536};
  uint32_t h = 0;
  for (int i = 0; i < n; ++i) {
    ++right.totals[h];
    ++right.counts[h * 256 + data[i]];
    h = ((h << 5) ^ data[i]) & 0xFF;
  }
  int64_t score = 0;
  for (int c = 0; c < 256; ++c) score += TableCost(right.counts + c * 256, 256, right.totals[c]);
  int64_t best = score - (score >> 5) - 0x30000000;
  int where = n;
  h = 0;
  for (int i = 0; i < n; ++i) {
    if (score < best) {
      best = score;
      where = i;
    }
    const uint32_t k = h * 256 + data[i];
    // Byte i leaves the right side and joins the left one.
    score -= EntropyStep(right.totals[h] - 1);
    score += EntropyStep(right.counts[k] - 1);
    score += EntropyStep(left.totals[h]);
    score -= EntropyStep(left.counts[k]);
    --right.totals[h];
    --right.counts[k];
    ++left.totals[h];
    ++left.counts[k];
    h = ((h << 5) ^ data[i]) & 0xFF;
  }
  return where;
}

namespace {

int SplitRecursive(void* work, const uint8_t* data, int n, int* segments, int k) {
  if (n < kMinSegment || k == 1) {
    segments[0] = n;
    return 1;
  }
  const int p = BlockSortBestSplit(work, data, n);
  if (p >= n) {
    segments[0] = n;
    return 1;
  }
  int d = 1;
  if (p < kMinSegment || k == 2) {
    segments[0] = p;
  } else {
    d = SplitRecursive(work, data, p, segments, k - 1);
    if (d < 0) return d;
  }
  if (n - p < kMinSegment || k - d == 1) {
    segments[d] = n - p;
    return d + 1;
  }
  const int e = SplitRecursive(work, data + p, n - p, segments + d, k - d);
  return e < 0 ? e : d + e;
}

}  // namespace

int BlockSortDetectSegmentsIn(void* work, void*, const uint8_t* data, int n, int* segments, int k, int) {
  return SplitRecursive(work, data, n, segments, k);
}

int BlockSortDetectSegments(const uint8_t* data, int n, int* segments, int k, int features) {
  if (n < kMinSegment || k <= 1) {
    segments[0] = n;
    return 1;
  }
  void* const work = BlockSortAlloc(kSplitWork);
  void* const work2 = BlockSortAlloc(kSplitWork);
  int result = kBlockSortNoMemory;
  if (work && work2) result = BlockSortDetectSegmentsIn(work, work2, data, n, segments, k, features);
  if (work) BlockSortFree(work);
  if (work2) BlockSortFree(work2);
  return result;
}

int BlockSortDetectRecordSize(const uint8_t* data, int n, int features) {
  if (n < 48) return 1;
  uint8_t* sample = nullptr;
  data = MaybeSample(data, &n, features, &sample);
  if (!data) return kBlockSortNoMemory;
  uint32_t* const counts = static_cast<uint32_t*>(BlockSortAlloc(sizeof(uint32_t) * 4 * 65536));
  if (!counts) {
    if (sample) BlockSortFree(sample);
    return kBlockSortNoMemory;
  }
  const int used = n / 48 * 48;
  int64_t cost[5] = {};
  for (int r = 1; r <= 4; ++r) {
    std::fill(counts, counts + 4 * 65536, 0u);
    for (int j = 0; j < used; ++j) {
      const uint32_t ctx = j >= r ? data[j - r] : 0;
      ++counts[(j % r) * 65536 + ctx * 256 + data[j]];
    }
    for (int ch = 0; ch < r; ++ch) {
      for (int ctx = 0; ctx < 256; ++ctx) {
        const uint32_t* const row = counts + ch * 65536 + ctx * 256;
        uint32_t total = 0;
        for (int c = 0; c < 256; ++c) total += row[c];
        cost[r] += TableCost(row, 256, total) + static_cast<int64_t>(std::min<uint32_t>(total, 256)) * (1 << 19);
      }
    }
  }
  BlockSortFree(counts);
  if (sample) BlockSortFree(sample);
  // A record size above 1 has to save 1/16 of the single channel's cost plus 8,192 bits.
  const int64_t e = std::min(cost[1], cost[1] - (cost[1] >> 4) - 0x20000000);
  int64_t f = std::min(cost[2], e);
  int answer;
  if (cost[3] < f) {
    answer = 3;
    f = cost[3];
  } else {
    answer = cost[2] < e ? 2 : 1;
  }
  if (cost[4] < f) answer = 4;
  return answer;
}

namespace {

// Cost of a context-sorted sequence coded as ranks 0, 1 (the last two
// distinct bytes) or 2 (any other), by the last four ranks.
int64_t RankCost(const uint8_t* seq, int n) {
  uint32_t counts[256][3] = {};
  unsigned a = 0, b = 1, s = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned x = seq[i];
    const unsigned rank = x == a ? 0 : (x == b ? 1 : 2);
    ++counts[s][rank];
    s = ((s << 2) | rank) & 0xFF;
    if (x != a) {
      b = a;
      a = x;
    }
  }
  int64_t cost = 0;
  for (auto& row : counts) cost += TableCost(row, 3, row[0] + row[1] + row[2]);
  return cost;
}

}  // namespace

int BlockSortDetectContextsOrder(const uint8_t* data, int n, int features) {
  uint8_t* sample = nullptr;
  data = MaybeSample(data, &n, features, &sample);
  if (!data) return kBlockSortNoMemory;
  uint8_t* const sorted = static_cast<uint8_t*>(BlockSortAlloc(std::max(n, 1)));
  uint32_t* const following = static_cast<uint32_t*>(BlockSortZeroAlloc(sizeof(uint32_t) * 65536));
  uint32_t* const preceding = static_cast<uint32_t*>(BlockSortZeroAlloc(sizeof(uint32_t) * 65536));
  int result = kBlockSortNoMemory;
  if (sorted && following && preceding) {
    const auto at = [data, n](int64_t i) { return static_cast<uint32_t>(data[((i % n) + n) % n]); };
    for (int i = 0; i < n; ++i) {
      ++following[at(i - 1) << 8 | at(i)];
      ++preceding[at(i) << 8 | at(i - 1)];
    }
    const auto starts = [](uint32_t* table) {
      for (uint32_t i = 0, sum = 0; i < 65536; ++i) {
        const uint32_t c = table[i];
        table[i] = sum;
        sum += c;
      }
    };
    starts(following);
    for (int i = 0; i < n; ++i) sorted[following[at(i - 1) << 8 | at(i)]++] = static_cast<uint8_t>(at(i - 2));
    const int64_t score_a = RankCost(sorted, n);
    starts(preceding);
    for (int j = n - 1; j >= 0; --j) sorted[preceding[at(j + 1) << 8 | at(j)]++] = static_cast<uint8_t>(at(j + 2));
    const int64_t score_b = RankCost(sorted, n);
    result = score_b < score_a ? 2 : 1;
  }
  if (sorted) BlockSortFree(sorted);
  if (following) BlockSortFree(following);
  if (preceding) BlockSortFree(preceding);
  if (sample) BlockSortFree(sample);
  return result;
}

int BlockSortReverse(uint8_t* data, int n) {
  if (n > 1) std::reverse(data, data + n);
  return 0;
}

namespace {

int Reorder(uint8_t* data, int n, int r, bool forward) {
  if (r < 1) return kBlockSortBadParameter;
  if (r == 1 || n < r) return 0;
  uint8_t* const copy = static_cast<uint8_t*>(BlockSortAlloc(static_cast<size_t>(n)));
  if (!copy) return kBlockSortNoMemory;
  std::memcpy(copy, data, static_cast<size_t>(n));
  const int m = n / r;
  for (int i = 0; i < m; ++i) {
    for (int c = 0; c < r; ++c) {
      if (forward) {
        data[c * m + i] = copy[i * r + c];
      } else {
        data[i * r + c] = copy[c * m + i];
      }
    }
  }
  BlockSortFree(copy);
  return 0;
}

}  // namespace

int BlockSortReorderForward(uint8_t* data, int n, int record_size) { return Reorder(data, n, record_size, true); }
int BlockSortReorderReverse(uint8_t* data, int n, int record_size) { return Reorder(data, n, record_size, false); }

}  // namespace blocksort
