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
#include <utility>

#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace m2 {
MC2_UNIT_BEGIN

namespace {

constexpr size_t kActivityBlock = 4096;

struct Bucket {
  mcvec<long> values;
  size_t pos = 0;
};

[[noreturn]] void past_stream() { raise_runtime_error("image2: bucket past its stream"); }

uint32_t abs_difference(int32_t a, int32_t b) {
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  return d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
}

// Buckets of samples [first, end); `x` points at sample 0 with at least
// 2W + 2 zeros before it.
void bucket_indices(const int32_t* x, size_t first, size_t end, size_t w, const mcvec<uint8_t>& table,
                    uint8_t* out) {
  const uint32_t last = static_cast<uint32_t>(table.size() - 1);
  for (size_t j = first; j < end; ++j) {
    const int32_t* u = x + j - w;      // row above
    const int32_t* v = x + j - 2 * w;  // two rows above
    const uint32_t activity = abs_difference(u[-2], u[-1]) + abs_difference(u[-1], u[0]) +
                              abs_difference(u[0], u[1]) + abs_difference(u[1], u[2]) +
                              abs_difference(u[-1], v[-1]) + abs_difference(u[0], v[0]) +
                              abs_difference(u[1], v[1]);
    if (activity > INT32_MAX) raise_index_out_of_range();
    out[j - first] = table.data()[std::min(activity, last)];
  }
}

int32_t predict(uint32_t predictor, int32_t left, int32_t up, int32_t up_left) {
  auto add = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); };
  auto sub = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); };
  switch (predictor) {
    case 0: return left;
    case 1: return up;
    case 2: return add(left, up) >> 1;
    case 3: return sub(add(left, up), up_left);
    default:
      if (up_left >= std::max(left, up)) return std::min(left, up);
      if (up_left <= std::min(left, up)) return std::max(left, up);
      return sub(add(left, up), up_left);
  }
}

class ResidualSource {
 public:
  ResidualSource(mcvec<Bucket>& buckets, const FI2& p) : buckets_(buckets), p_(p), run_mode_((p.flags & 2) != 0) {
    if (run_mode_ && !buckets_[0].values.empty()) {
      run_ = buckets_[0].values[0];
      buckets_[0].pos = 1;
    }
  }

  int32_t next(uint8_t u) {
    Bucket& b = buckets_[u];
    if (run_mode_ && u == 0) {
      if (run_ != 0) {
        --run_;
        return 0;
      }
      if (b.values.size() - b.pos < 2) past_stream();
      run_ = b.values.data()[b.pos + 1];
      return biased(b.values.data()[std::exchange(b.pos, b.pos + 2)], 0);
    }
    if (b.pos >= b.values.size()) past_stream();
    return biased(b.values.data()[b.pos++], u);
  }

 private:
  int32_t biased(int64_t v, uint8_t u) const {
    const uint32_t bias = p_.biases.empty() ? 0 : static_cast<uint32_t>(p_.biases[u]);
    return static_cast<int32_t>(static_cast<uint32_t>(v) + bias);
  }

  mcvec<Bucket>& buckets_;
  const FI2& p_;
  bool run_mode_;
  int64_t run_ = 0;
};

template <uint32_t kPredictor>
void decode_samples(int32_t* x, size_t samples, size_t w, const mcvec<uint8_t>& table, ResidualSource& source) {
  uint8_t buckets[kActivityBlock];
  size_t pos = 0;
  while (pos < samples) {
    const size_t chunk = std::min({w - 2, samples - pos, kActivityBlock});
    bucket_indices(x, pos, pos + chunk, w, table, buckets);
    for (size_t j = pos; j < pos + chunk; ++j) {
      const int32_t r = source.next(buckets[j - pos]);
      x[j] = static_cast<int32_t>(static_cast<uint32_t>(r) +
                                  static_cast<uint32_t>(predict(kPredictor, x[j - 1], x[j - w], x[j - w - 1])));
    }
    pos += chunk;
  }
}

}  // namespace

void KindImage2::inverse(const FP& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const FI2& p = static_cast<const FI2&>(program);
  const size_t sw = p.sample_bytes;
  const size_t samples = len / sw;
  mcvec<Bucket> buckets(p.edges.size() + 1);
  uint64_t total = 0;
  for (Bucket& b : buckets) {
    decode_streams(b.values, reader, "s");
    total += b.values.size();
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
  // Rows wider than the samples read only zeros above: a narrower padding
  // gives the same samples without sizing anything by the program's width.
  const size_t w = static_cast<size_t>(std::min<uint64_t>(p.width, samples + 3));
  mcvec<int32_t> buffer(2 * w + 2 + samples, 0);
  int32_t* x = buffer.data() + 2 * w + 2;
  ResidualSource source(buckets, p);
  switch (p.predictor) {
    case 0: decode_samples<0>(x, samples, w, table, source); break;
    case 1: decode_samples<1>(x, samples, w, table, source); break;
    case 2: decode_samples<2>(x, samples, w, table, source); break;
    case 3: decode_samples<3>(x, samples, w, table, source); break;
    default: decode_samples<4>(x, samples, w, table, source); break;
  }
  if (sw == 1) {
    for (size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>(x[i]);
  } else {
    const bool big = p.byte_order != 0;
    for (size_t i = 0; i < samples; ++i) {
      out[2 * i + (big ? 1 : 0)] = static_cast<uint8_t>(x[i]);
      out[2 * i + (big ? 0 : 1)] = static_cast<uint8_t>(x[i] >> 8);
    }
  }
  mcvec<long> tail;
  decode_streams(tail, reader, "s");
  if (tail.size() != len % sw) raise_runtime_error("tail length");
  for (size_t k = 0; k < tail.size(); ++k) out[samples * sw + k] = static_cast<uint8_t>(tail[k]);
}

MC2_UNIT_END
}  // namespace m2
