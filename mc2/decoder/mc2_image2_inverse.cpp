// \file
// \brief The inverse of the image2 kind.
//
// Streams "s": one per activity bucket (residuals of the samples whose two
// rows above have that activity), then the tail bytes.  Samples are rebuilt
// in chunks of at most W - 2: the activity of a sample reads nothing later
// than sample j - W + 2, so a chunk's buckets are all known before its first
// residual is taken.  Run mode codes bucket 0 as (residual, zero-run length)
// pairs after an initial run.  All sample arithmetic is 32-bit with wrap,
// so residual streams are read as 32-bit words.
//
// The hot parts: activities eight samples at a time, the bucket of an
// activity by comparisons when the program has few edges, and one pass per
// sample that takes its residual and adds the prediction.  With few edges
// (and no run mode) the residuals are taken by rank within stretches whose
// streams are checked once, not one end test per sample.  With the decode
// fast paths off, buckets come from the table whatever the edges and every
// residual is read with its test, which the tests compare against.
#include <algorithm>
#include <cstring>

#include <immintrin.h>

#include "mc2/decoder/mc2_huge_pages.hpp"
#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_rans.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace mc2 {

namespace {

constexpr size_t kActivityBlock = 4096;
// Samples rebuilt between two slides of the window (whole chunks of W - 2,
// at least one).
constexpr size_t kWindowSpan = 16384;
// Edges compared one by one instead of looked up (up to this many, all but
// the last edge of the program).
constexpr size_t kComparedEdges = 8;

[[noreturn]] void PastStream() { RaiseRuntimeError("image2: bucket past its stream"); }

// Activity a selects the bucket of the number of edges below a; activities
// past the last edge are clamped to it.  So the last edge never counts, and
// with few edges the bucket is a sum of comparisons with the others (padded
// with INT32_MAX, which no activity passes); else a table over 0..last edge.
struct BucketMap {
  CheckedVector<uint8_t> table;
  int32_t compared[kComparedEdges];
  bool by_comparison = false;

  explicit BucketMap(const CheckedVector<unsigned long>& edges) {
    const uint64_t last_edge = edges.empty() ? 0 : edges.back();
    const size_t counted = edges.empty() ? 0 : edges.size() - 1;
    by_comparison = counted <= kComparedEdges && DecodeFastPaths();
    for (size_t e = 0; e < kComparedEdges; ++e) compared[e] = e < counted ? static_cast<int32_t>(edges[e]) : INT32_MAX;
    if (by_comparison) return;
    table.resize(last_edge + 1);
    for (size_t a = 0, e = 0; a < table.size(); ++a) {
      while (e < edges.size() && edges[e] < a) ++e;
      table[a] = static_cast<uint8_t>(e);
    }
  }
};

// Eight lanes of 32 bits, in the compiler's vector extension: the activity
// and bucket loops are written for it directly, since at -O2 the compiler
// does not vectorize them on its own.
using U32x8 = uint32_t __attribute__((vector_size(32)));
using I32x8 = int32_t __attribute__((vector_size(32)));

inline U32x8 Load8(const int32_t* p) {
  U32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// |a - b| of the wrapped 32-bit difference (the absolute value of -2^31 is
// itself), in one instruction: the compiler spells it as three.
inline U32x8 AbsDifference8(U32x8 a, U32x8 b) { return (U32x8)_mm256_abs_epi32((__m256i)(a - b)); }

// Buckets of samples [first, end); `x` points at sample 0 with at least
// 2W + 2 zeros before it.  The activity of sample i is four horizontal
// differences of the row above (around i-2..i+2) and three vertical ones
// between the two rows above (i-1..i+1), with 32-bit wrap.  Formed eight
// samples at a time: the activities past the chunk read samples that exist
// (the row above and the window's slack) and are never used.
void BucketIndices(const int32_t* x, size_t first, size_t end, size_t w, const BucketMap& map, uint32_t* out) {
  constexpr size_t kGroup = 8;
  uint32_t a[kActivityBlock];
  const size_t n = end - first;
  const int32_t* up = x + first - w;
  const int32_t* up2 = x + first - 2 * w;
  const I32x8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
  U32x8 high = {};
  for (size_t k = 0; k < n; k += kGroup) {
    const int32_t* u = up + k;
    const int32_t* v = up2 + k;
    const U32x8 activity = AbsDifference8(Load8(u - 2), Load8(u - 1)) + AbsDifference8(Load8(u - 1), Load8(u)) +
                           AbsDifference8(Load8(u), Load8(u + 1)) + AbsDifference8(Load8(u + 1), Load8(u + 2)) +
                           AbsDifference8(Load8(u - 1), Load8(v - 1)) + AbsDifference8(Load8(u), Load8(v)) +
                           AbsDifference8(Load8(u + 1), Load8(v + 1));
    const I32x8 in_chunk = lane < static_cast<int32_t>(n - k);
    high |= activity & reinterpret_cast<U32x8>(in_chunk);
    std::memcpy(a + k, &activity, sizeof activity);
  }
  for (size_t j = 0; j < kGroup; ++j) {
    if (high[j] > INT32_MAX) RaiseIndexOutOfRange();  // a sum that turned negative
  }
  if (map.by_comparison) {
    I32x8 edges[kComparedEdges];
    for (size_t e = 0; e < kComparedEdges; ++e) edges[e] = I32x8{} + map.compared[e];
    for (size_t k = 0; k < n; k += kGroup) {
      const I32x8 activity = reinterpret_cast<I32x8>(Load8(reinterpret_cast<const int32_t*>(a + k)));
      I32x8 bucket = {};
      // Unrolled, so that the edges stay in registers.
#pragma GCC unroll 8
      for (size_t e = 0; e < kComparedEdges; ++e) bucket -= activity > edges[e];  // a true lane is -1
      std::memcpy(out + k, &bucket, sizeof bucket);
    }
    return;
  }
  const uint32_t last = static_cast<uint32_t>(map.table.size() - 1);
  const uint8_t* lookup = map.table.data();
  for (size_t i = 0; i < n; ++i) out[i] = lookup[std::min(a[i], last)];
}

// Median edge: the median of left, up and left + up - up-left, exact in 64
// bits (so the wrap of the 32-bit sum never picks another one), is left
// plus the median of 0, up - left and up - up-left: a clamp of `step`
// (up - left) between 0 and `gradient` (up - up-left), bounds known before
// left is.  So the chain from one sample to the next is a subtraction, the
// clamp and an addition.  The clamp is selects, not branches: which of left
// and up is lower follows the picture, no pattern a branch predictor could
// learn.
inline int64_t MedianOffset(int64_t step, int64_t gradient) {
  // min(0, gradient) and max(0, gradient) by a mask: written as min and max
  // against 0 they become branches.
  const int64_t low = gradient & (gradient >> 63), high = gradient - low;
  // Both comparisons read step alone, so they run side by side: the clamp
  // costs one comparison and two selects in the chain.
  const int64_t below_high = step > high ? high : step;
  return step < low ? low : below_high;
}

template <uint32_t kPredictor>
inline int32_t Predict(int32_t left, int32_t up, int32_t up_left) {
  auto add = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); };
  auto sub = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); };
  if constexpr (kPredictor == 0) return left;
  if constexpr (kPredictor == 1) return up;
  if constexpr (kPredictor == 2) return add(left, up) >> 1;
  if constexpr (kPredictor == 3) return sub(add(left, up), up_left);
  return static_cast<int32_t>(left + MedianOffset(int64_t{up} - left, int64_t{up} - up_left));
}

// The bucket streams.  Residuals add to the prediction mod 2^32, so only
// their low 32 bits are kept; bucket 0's stream in run mode keeps its 64-bit
// values, for its run lengths.
struct BucketStreams {
  CheckedVector<CheckedVector<uint32_t>> words;
  CheckedVector<long> runs;

  BucketStreams(const Image2Program& p, StreamReader& reader) : words(p.edges.size() + 1) {
    for (size_t u = 0; u < words.size(); ++u) {
      if (u == 0 && (p.flags & 2)) {
        DecodeStreams(runs, reader, "s");
      } else {
        reader.ReadWords(words[u], "s");
      }
    }
  }

  uint64_t Values() const {
    uint64_t total = runs.size();
    for (const CheckedVector<uint32_t>& s : words) total += s.size();
    return total;
  }
};

// Each bucket's stream as a read cursor, with bucket 0's run counter in run
// mode (its stream: the first run, then pairs of a residual and the next
// run).
struct Residuals {
  CheckedVector<const uint32_t*> at;
  CheckedVector<const uint32_t*> end;
  CheckedVector<uint32_t> bias;
  const long* runs_at = nullptr;
  const long* runs_end = nullptr;
  int64_t run = 0;

  Residuals(const BucketStreams& streams, const Image2Program& p)
      : runs_at(streams.runs.data()), runs_end(runs_at + streams.runs.size()) {
    for (size_t u = 0; u < streams.words.size(); ++u) {
      at.push_back(streams.words[u].data());
      end.push_back(streams.words[u].data() + streams.words[u].size());
      bias.push_back(p.biases.empty() ? 0 : static_cast<uint32_t>(p.biases[u]));
    }
    if ((p.flags & 2) && runs_at != runs_end) run = *runs_at++;
  }

  template <bool kRunMode>
  inline int32_t Next(uint32_t u) {
    if (kRunMode && u == 0) {
      if (run != 0) {
        --run;
        return 0;
      }
      if (runs_end - runs_at < 2) PastStream();
      const uint32_t r = static_cast<uint32_t>(runs_at[0]) + bias[0];
      run = runs_at[1];
      runs_at += 2;
      return static_cast<int32_t>(r);
    }
    if (at.data()[u] == end.data()[u]) PastStream();
    return static_cast<int32_t>(*at.data()[u]++ + bias.data()[u]);
  }
};

// Residuals of a stretch of at most 127 samples whose buckets are all below
// nine, read without a test per sample.  A sample finds its residual at its
// rank among the stretch's samples of its bucket, counted in seven-bit
// fields of one word: a count in a register, where cursors in memory would
// chain every sample to the last one of its bucket.  Before the stretch,
// each stream is checked to hold what the stretch may take: its length when
// every stream holds that many, else the counts of its buckets.
constexpr size_t kCountedStretch = 127;
constexpr size_t kCountedBuckets = kComparedEdges + 1;
static_assert(7 * kCountedBuckets <= 64 && kCountedStretch < 128);

struct CountedStretch {
  const uint32_t* start[kCountedBuckets];
  uint32_t bias[kCountedBuckets];
  size_t streams;
  uint64_t counts = 0;

  // The last bucket's stream is never read (activities are clamped to the
  // last edge, which no activity passes), and it is not checked either: a
  // short one would send every stretch to the counts.
  CountedStretch(const Residuals& residuals, const uint32_t* buckets, size_t n)
      : streams(std::min(kCountedBuckets, std::max<size_t>(1, residuals.at.size() - 1))) {
    bool all_hold_n = true;
    for (size_t u = 0; u < streams; ++u) {
      start[u] = residuals.at[u];
      bias[u] = residuals.bias[u];
      all_hold_n &= static_cast<size_t>(residuals.end[u] - start[u]) >= n;
    }
    if (all_hold_n) return;
    uint64_t needed = 0;
    for (size_t i = 0; i < n; ++i) needed += uint64_t{1} << (7 * buckets[i]);
    for (size_t u = 0; u < streams; ++u) {
      if (static_cast<size_t>(residuals.end[u] - start[u]) < ((needed >> (7 * u)) & 127)) PastStream();
    }
  }

  // The residual of the stretch's next sample, of bucket u.
  int32_t Next(uint32_t u) {
    const unsigned shift = 7 * u;
    const size_t rank = (counts >> shift) & 127;
    counts += uint64_t{1} << shift;
    return static_cast<int32_t>(start[u][rank] + bias[u]);
  }

  // Moves the streams' cursors past what the stretch took.
  void Finish(Residuals& residuals) const {
    for (size_t u = 0; u < streams; ++u) residuals.at[u] += (counts >> (7 * u)) & 127;
  }
};

// Writes rebuilt samples as 8-bit, or 16-bit in their byte order, eight at
// a time (narrowed in vector registers: byte stores one by one cost more
// than the rest of a sample's output), the last few one by one.
using U8x8 = uint8_t __attribute__((vector_size(8)));
using U16x8 = uint16_t __attribute__((vector_size(16)));

struct SampleWriter {
  uint8_t* out;
  size_t sample_bytes;
  bool big_endian;

  void operator()(const int32_t* x, size_t pos, size_t n) const {
    constexpr size_t kGroup = 8;
    const size_t grouped = n - n % kGroup;
    if (sample_bytes == 1) {
      uint8_t* o = out + pos;
      for (size_t i = 0; i < grouped; i += kGroup) {
        const U8x8 bytes = __builtin_convertvector(Load8(x + i), U8x8);
        std::memcpy(o + i, &bytes, sizeof bytes);
      }
      for (size_t i = grouped; i < n; ++i) o[i] = static_cast<uint8_t>(x[i]);
      return;
    }
    uint8_t* o = out + 2 * pos;
    for (size_t i = 0; i < grouped; i += kGroup) {
      U16x8 words = __builtin_convertvector(Load8(x + i), U16x8);
      if (big_endian) words = (words << 8) | (words >> 8);
      std::memcpy(o + 2 * i, &words, sizeof words);
    }
    const size_t high = big_endian ? 0 : 1;
    for (size_t i = grouped; i < n; ++i) {
      o[2 * i + 1 - high] = static_cast<uint8_t>(x[i]);
      o[2 * i + high] = static_cast<uint8_t>(x[i] >> 8);
    }
  }
};

// A sample from its residual and its neighbours, mod 2^32.
template <uint32_t kPredictor>
inline int32_t Rebuild(int32_t residual, int32_t left, const int32_t* up, size_t j) {
  return static_cast<int32_t>(static_cast<uint32_t>(residual) + static_cast<uint32_t>(Predict<kPredictor>(
                                                                    left, up[j], up[static_cast<ptrdiff_t>(j) - 1])));
}

// Rebuilds x[first..end) from their buckets; `up` is x - W, indexed by j:
// the sample above x[j].  Without run mode and with at most nine buckets the
// residuals are read a counted stretch at a time, else one by one.
template <uint32_t kPredictor, bool kRunMode>
void RebuildBlock(int32_t* x, size_t first, size_t end, const int32_t* up, const uint32_t* buckets, bool counted,
                  Residuals& residuals) {
  int32_t left = x[static_cast<ptrdiff_t>(first) - 1];  // kept in a register, not reloaded
  if (kRunMode || !counted) {
    for (size_t j = first; j < end; ++j) {
      left = Rebuild<kPredictor>(residuals.Next<kRunMode>(buckets[j - first]), left, up, j);
      x[j] = left;
    }
    return;
  }
  for (size_t from = first; from < end; from += kCountedStretch) {
    const size_t to = std::min(end, from + kCountedStretch);
    const uint32_t* const stretch_buckets = buckets + (from - first);
    CountedStretch stretch(residuals, stretch_buckets, to - from);
    if constexpr (kPredictor == 4) {
      // left + 2^31, unsigned: the 64-bit value of a 32-bit result comes
      // without an instruction, and less 2^31 it is left's signed value, so
      // no sign extension stands in the chain.  The residual and the offset
      // add to it as they add to left.
      constexpr uint32_t kFlip = 0x80000000u;
      uint32_t flipped = static_cast<uint32_t>(left) ^ kFlip;
      for (size_t j = from; j < to; ++j) {
        const int64_t step = (int64_t{up[j]} + kFlip) - int64_t{flipped};
        const int64_t offset = MedianOffset(step, int64_t{up[j]} - up[static_cast<ptrdiff_t>(j) - 1]);
        flipped += static_cast<uint32_t>(stretch.Next(stretch_buckets[j - from])) + static_cast<uint32_t>(offset);
        x[j] = static_cast<int32_t>(flipped ^ kFlip);
      }
      left = static_cast<int32_t>(flipped ^ kFlip);
    } else {
      for (size_t j = from; j < to; ++j) {
        left = Rebuild<kPredictor>(stretch.Next(stretch_buckets[j - from]), left, up, j);
        x[j] = left;
      }
    }
    stretch.Finish(residuals);
  }
}

// Rebuilds the samples of one chunk (at most W - 2, so its activities read
// nothing of the chunk itself) at x[0..n).
template <uint32_t kPredictor, bool kRunMode>
void DecodeChunk(int32_t* x, size_t n, size_t w, const BucketMap& map, Residuals& residuals) {
  uint32_t buckets[kActivityBlock];  // a multiple of 8
  for (size_t first = 0; first < n; first += kActivityBlock) {
    const size_t end = std::min(n, first + kActivityBlock);
    BucketIndices(x, first, end, w, map, buckets);
    // Buckets by comparison are below nine, and they are formed only with
    // the fast paths on.
    RebuildBlock<kPredictor, kRunMode>(x, first, end, x - w, buckets, map.by_comparison, residuals);
  }
}

// The samples are rebuilt in a window: the 2W + 2 samples before the span
// (zeros before sample 0), then a span of whole chunks.  After each span its
// bytes are written out and the window slides by the span, so the samples
// never need a buffer of the region's size.
template <uint32_t kPredictor, bool kRunMode>
void DecodeSamples(size_t samples, size_t w, const BucketMap& map, Residuals& residuals, const SampleWriter& emit) {
  const size_t history = 2 * w + 2;
  const size_t chunk = w - 2;
  const size_t span = std::max<size_t>(1, kWindowSpan / chunk) * chunk;
  // Slack for the activities computed past a chunk's end.
  constexpr size_t kSlack = 16;
  CheckedVector<int32_t> window;
  ResizeLarge(window, history + span + kSlack);
  int32_t* const x = window.data() + history;
  size_t pos = 0;
  while (pos < samples) {
    const size_t filled = std::min(span, samples - pos);
    for (size_t at = 0; at < filled; at += chunk) {
      DecodeChunk<kPredictor, kRunMode>(x + at, std::min(chunk, filled - at), w, map, residuals);
    }
    emit(x, pos, filled);
    std::memmove(window.data(), window.data() + filled, history * sizeof(int32_t));
    pos += filled;
  }
}

template <bool kRunMode>
void DecodeSamples(uint32_t predictor, size_t samples, size_t w, const BucketMap& map, Residuals& residuals,
                   const SampleWriter& emit) {
  switch (predictor) {
    case 0:
      return DecodeSamples<0, kRunMode>(samples, w, map, residuals, emit);
    case 1:
      return DecodeSamples<1, kRunMode>(samples, w, map, residuals, emit);
    case 2:
      return DecodeSamples<2, kRunMode>(samples, w, map, residuals, emit);
    case 3:
      return DecodeSamples<3, kRunMode>(samples, w, map, residuals, emit);
    default:
      return DecodeSamples<4, kRunMode>(samples, w, map, residuals, emit);
  }
}

}  // namespace

void KindImage2::Inverse(const RegionProgram& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const Image2Program& p = static_cast<const Image2Program&>(program);
  const size_t sw = p.sample_bytes;
  const size_t samples = len / sw;
  const BucketStreams streams(p, reader);
  if ((p.flags & 2) == 0 && streams.Values() != samples) RaiseRuntimeError("image2 length");
  const BucketMap map(p.edges);
  // Rows wider than the samples read only zeros above: a narrower row gives
  // the same samples without sizing anything by the program's width.
  const size_t w = static_cast<size_t>(std::min<uint64_t>(p.width, samples + 3));
  const SampleWriter emit{out, sw, p.byte_order != 0};
  Residuals residuals(streams, p);
  if (p.flags & 2) {
    DecodeSamples<true>(p.predictor, samples, w, map, residuals, emit);
  } else {
    DecodeSamples<false>(p.predictor, samples, w, map, residuals, emit);
  }
  CheckedVector<long> tail;
  DecodeStreams(tail, reader, "s");
  if (tail.size() != len % sw) RaiseRuntimeError("tail length");
  for (size_t k = 0; k < tail.size(); ++k) out[samples * sw + k] = static_cast<uint8_t>(tail[k]);
}

}  // namespace mc2
