// \file
// \brief The inverse of the image2 kind (one of MC2's decoding sources,
// compiled once per build).
//
// Streams "s": one per activity bucket (residuals of the samples whose two
// rows above have that activity), then the tail bytes.  Samples are rebuilt
// in chunks of at most W - 2: the activity of a sample reads nothing later
// than sample j - W + 2, so a chunk's buckets are all known before its first
// residual is taken.  Run mode codes bucket 0 as (residual, zero-run length)
// pairs after an initial run.  All sample arithmetic is 32-bit with wrap.
#include <algorithm>
#include <cstring>
#include <functional>

#include "mc2/decoder/mc2_huge_pages.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace m2 {
MC2_UNIT_BEGIN

namespace {

constexpr size_t kActivityBlock = 4096;

[[noreturn]] void past_stream() { raise_runtime_error("image2: bucket past its stream"); }

inline uint32_t abs_difference(int32_t a, int32_t b) {
  const uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  const uint32_t sign = 0u - (d >> 31);
  return (d ^ sign) - sign;
}

// Buckets of samples [first, end); `x` points at sample 0 with at least
// 2W + 2 zeros before it.  The activity of sample i is four horizontal
// differences of the row above (h[i-2..i+1]) and three vertical ones between
// the two rows above (v[i-1..i+1]); both are formed once per chunk and summed
// as sliding windows.
void bucket_indices(const int32_t* x, size_t first, size_t end, size_t w, const mcvec<uint8_t>& table,
                    uint8_t* out) {
  // Rounded up to whole groups of eight, which the compiler turns into
  // vector operations; the differences past the chunk read samples that
  // exist (the row above and the chunk itself) and are never used.
  constexpr size_t kGroup = 8;
  uint32_t h[kActivityBlock + 3 + kGroup], v[kActivityBlock + 2 + kGroup], a[kActivityBlock + kGroup];
  const size_t n = end - first;
  // The row above sample first, shifted back by two and by one, and two rows
  // above shifted by one, so that every index below is unsigned and in range.
  const int32_t* up_2 = x + first - w - 2;
  const int32_t* up_1 = x + first - w - 1;
  const int32_t* up2_1 = x + first - 2 * w - 1;
  for (size_t k = 0; k < n + 3; k += kGroup) {
#pragma GCC unroll 8
    for (size_t j = 0; j < kGroup; ++j) h[k + j] = abs_difference(up_2[k + j], up_1[k + j]);  // h[i - 2] at i
  }
  for (size_t k = 0; k < n + 2; k += kGroup) {
#pragma GCC unroll 8
    for (size_t j = 0; j < kGroup; ++j) v[k + j] = abs_difference(up_1[k + j], up2_1[k + j]);  // v[i - 1] at i
  }
  for (size_t i = 0; i < n; i += kGroup) {
#pragma GCC unroll 8
    for (size_t j = 0; j < kGroup; ++j) {
      const size_t k = i + j;
      a[k] = h[k] + h[k + 1] + h[k + 2] + h[k + 3] + v[k] + v[k + 1] + v[k + 2];
    }
  }
  const uint32_t last = static_cast<uint32_t>(table.size() - 1);
  const uint8_t* lookup = table.data();
  uint32_t high = 0;
  for (size_t i = 0; i < n; ++i) {
    high |= a[i];
    out[i] = lookup[std::min(a[i], last)];
  }
  if (high > INT32_MAX) raise_index_out_of_range();  // a sum that turned negative
}

template <uint32_t kPredictor>
inline int32_t predict(int32_t left, int32_t up, int32_t up_left) {
  auto add = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); };
  auto sub = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); };
  if constexpr (kPredictor == 0) return left;
  if constexpr (kPredictor == 1) return up;
  if constexpr (kPredictor == 2) return add(left, up) >> 1;
  if constexpr (kPredictor == 3) return sub(add(left, up), up_left);
  // Median edge: the median of left, up and left + up - up-left (exact in
  // 64 bits, so the wrap of the 32-bit sum never picks another branch).
  const int64_t a = left, b = up, g = a + b - up_left;
  return static_cast<int32_t>(std::max(std::min(a, b), std::min(std::max(a, b), g)));
}

// Each bucket's stream as a read cursor, with bucket 0's run counter in run
// mode (its stream: the first run, then pairs of a residual and the next
// run).
struct Residuals {
  mcvec<const long*> at;
  mcvec<const long*> end;
  mcvec<uint32_t> bias;
  int64_t run = 0;

  Residuals(const mcvec<mcvec<long>>& streams, const FI2& p) {
    for (size_t u = 0; u < streams.size(); ++u) {
      at.push_back(streams[u].data());
      end.push_back(streams[u].data() + streams[u].size());
      bias.push_back(p.biases.empty() ? 0 : static_cast<uint32_t>(p.biases[u]));
    }
    if ((p.flags & 2) && at[0] != end[0]) run = *at[0]++;
  }

  template <bool kRunMode>
  inline int32_t next(uint8_t u) {
    if (kRunMode && u == 0) {
      if (run != 0) {
        --run;
        return 0;
      }
      if (end[0] - at[0] < 2) past_stream();
      const uint32_t r = static_cast<uint32_t>(at[0][0]) + bias[0];
      run = at[0][1];
      at[0] += 2;
      return static_cast<int32_t>(r);
    }
    if (at.data()[u] == end.data()[u]) past_stream();
    return static_cast<int32_t>(static_cast<uint32_t>(*at.data()[u]++) + bias.data()[u]);
  }
};

// The samples are rebuilt in a window: the 2W + 2 samples before the chunk
// (zeros before sample 0), then the chunk of at most W - 2 samples, whose
// activities read nothing of the chunk itself.  After each chunk its bytes
// are written out and the window slides by the chunk, so the samples never
// need a buffer of the region's size.
template <uint32_t kPredictor, bool kRunMode>
void decode_samples(size_t samples, size_t w, const mcvec<uint8_t>& table, Residuals& residuals,
                    const std::function<void(const int32_t*, size_t, size_t)>& emit) {
  const size_t history = 2 * w + 2;
  mcvec<int32_t> window;
  resize_large(window, history + (w - 2) + 16);
  int32_t* const x = window.data() + history;
  uint8_t buckets[kActivityBlock];
  size_t pos = 0;
  while (pos < samples) {
    const size_t chunk = std::min(w - 2, samples - pos);
    for (size_t first = 0; first < chunk; first += kActivityBlock) {
      const size_t end = std::min(chunk, first + kActivityBlock);
      bucket_indices(x, first, end, w, table, buckets);
      int32_t left = x[static_cast<ptrdiff_t>(first) - 1];  // kept in a register, not reloaded
      const int32_t* const up = x - w;  // indexed by j: the sample above x[j]
      for (size_t j = first; j < end; ++j) {
        const int32_t r = residuals.next<kRunMode>(buckets[j - first]);
        left = static_cast<int32_t>(static_cast<uint32_t>(r) +
                                    static_cast<uint32_t>(predict<kPredictor>(left, up[j], up[static_cast<ptrdiff_t>(j) - 1])));
        x[j] = left;
      }
    }
    emit(x, pos, chunk);
    std::memmove(window.data(), window.data() + chunk, history * sizeof(int32_t));
    pos += chunk;
  }
}

template <bool kRunMode>
void decode_samples(uint32_t predictor, size_t samples, size_t w, const mcvec<uint8_t>& table,
                    Residuals& residuals, const std::function<void(const int32_t*, size_t, size_t)>& emit) {
  switch (predictor) {
    case 0: return decode_samples<0, kRunMode>(samples, w, table, residuals, emit);
    case 1: return decode_samples<1, kRunMode>(samples, w, table, residuals, emit);
    case 2: return decode_samples<2, kRunMode>(samples, w, table, residuals, emit);
    case 3: return decode_samples<3, kRunMode>(samples, w, table, residuals, emit);
    default: return decode_samples<4, kRunMode>(samples, w, table, residuals, emit);
  }
}

}  // namespace

void KindImage2::inverse(const FP& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const FI2& p = static_cast<const FI2&>(program);
  const size_t sw = p.sample_bytes;
  const size_t samples = len / sw;
  mcvec<mcvec<long>> streams(p.edges.size() + 1);
  uint64_t total = 0;
  for (mcvec<long>& s : streams) {
    decode_streams(s, reader, "s");
    total += s.size();
  }
  if ((p.flags & 2) == 0 && total != samples) raise_runtime_error("image2 length");
  // Activity a selects the bucket of the number of edges below a; activities
  // past the last edge are clamped to it.
  const uint64_t last_edge = p.edges.empty() ? 0 : p.edges.back();
  mcvec<uint8_t> table(last_edge + 1);
  for (size_t a = 0, e = 0; a < table.size(); ++a) {
    while (e < p.edges.size() && p.edges[e] < a) ++e;
    table[a] = static_cast<uint8_t>(e);
  }
  // Rows wider than the samples read only zeros above: a narrower row gives
  // the same samples without sizing anything by the program's width.
  const size_t w = static_cast<size_t>(std::min<uint64_t>(p.width, samples + 3));
  // Samples are written as 8-bit, or 16-bit in their byte order.
  const bool big = p.byte_order != 0;
  const std::function<void(const int32_t*, size_t, size_t)> emit = [&](const int32_t* x, size_t pos, size_t n) {
    if (sw == 1) {
      for (size_t i = 0; i < n; ++i) out[pos + i] = static_cast<uint8_t>(x[i]);
      return;
    }
    uint8_t* o = out + 2 * pos;
    for (size_t i = 0; i < n; ++i) {
      o[2 * i + (big ? 1 : 0)] = static_cast<uint8_t>(x[i]);
      o[2 * i + (big ? 0 : 1)] = static_cast<uint8_t>(x[i] >> 8);
    }
  };
  Residuals residuals(streams, p);
  if (p.flags & 2) {
    decode_samples<true>(p.predictor, samples, w, table, residuals, emit);
  } else {
    decode_samples<false>(p.predictor, samples, w, table, residuals, emit);
  }
  mcvec<long> tail;
  decode_streams(tail, reader, "s");
  if (tail.size() != len % sw) raise_runtime_error("tail length");
  for (size_t k = 0; k < tail.size(); ++k) out[samples * sw + k] = static_cast<uint8_t>(tail[k]);
}

MC2_UNIT_END
}  // namespace m2
