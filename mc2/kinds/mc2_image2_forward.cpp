// \file
// \brief The forward transform of the image2 kind.
//
// Streams, in the order KindImage2::inverse takes them: one per activity
// bucket (the residuals of the samples in that bucket, in sample order,
// minus the bucket's bias when the program has a bias list), then the tail
// bytes.  In run mode bucket 0 is written as its run form: the count of
// zero residuals before the first nonzero one, then per nonzero residual
// the stored value and the count of zero residuals after it.
//
// A zero of the run form is a residual of 0 before any bias, which is what
// the inverse rebuilds inside a run (it adds the bias only to values taken
// from the stream).
#include <algorithm>

#include "mc2/mc2_image_predict.hpp"
#include "mc2/mc2_objects.hpp"

namespace m2 {

namespace {

// The samples as 32-bit values after 2w + 2 zeros (the rows above sample 0)
// and 16 zeros after the last (read, unused, by the grouped activities).
struct Samples {
  mcvec<int32_t> buffer;
  size_t count = 0;
  size_t width = 0;
  int32_t* x = nullptr;

  Samples(const FI2& p, const uint8_t* bytes, size_t length) {
    const size_t sw = p.sample_bytes;
    count = length / sw;
    // Rows wider than the samples read only zeros above (as in the inverse).
    width = static_cast<size_t>(std::min<uint64_t>(p.width, count + 3));
    buffer.assign(2 * width + 2 + count + 16, 0);
    x = buffer.data() + 2 * width + 2;
    const bool is_signed = p.sample_type == 1;
    for (size_t i = 0; i < count; ++i) {
      uint32_t v;
      if (sw == 1) {
        v = is_signed ? static_cast<uint32_t>(static_cast<int8_t>(bytes[i])) : bytes[i];
      } else {
        const uint8_t lo = bytes[2 * i + (p.byte_order != 0 ? 1 : 0)];
        const uint8_t hi = bytes[2 * i + (p.byte_order != 0 ? 0 : 1)];
        const uint16_t u = static_cast<uint16_t>(lo | hi << 8);
        v = is_signed ? static_cast<uint32_t>(static_cast<int16_t>(u)) : u;
      }
      x[i] = static_cast<int32_t>(v);
    }
  }
};

template <uint32_t kPredictor>
void residuals_of(const Samples& s, long* residuals) {
  const int32_t* x = s.x;
  const ptrdiff_t w = static_cast<ptrdiff_t>(s.width);
  for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(s.count); ++i) {
    const int32_t p = image2_prediction<kPredictor>(x[i - 1], x[i - w], x[i - w - 1]);
    residuals[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) - static_cast<uint32_t>(p));
  }
}

mcvec<long> residuals_of(const FI2& p, const Samples& s) {
  mcvec<long> r(s.count);
  switch (p.predictor) {
    case 0: residuals_of<0>(s, r.data()); break;
    case 1: residuals_of<1>(s, r.data()); break;
    case 2: residuals_of<2>(s, r.data()); break;
    case 3: residuals_of<3>(s, r.data()); break;
    default: residuals_of<4>(s, r.data()); break;
  }
  return r;
}

mcvec<uint8_t> buckets_of(const FI2& p, const Samples& s) {
  const mcvec<uint8_t> table = image2_bucket_table(p.edges);
  mcvec<uint8_t> buckets(s.count);
  for (size_t pos = 0; pos < s.count; pos += kImage2ActivityBlock) {
    const size_t end = std::min(s.count, pos + kImage2ActivityBlock);
    image2_activity_buckets(s.x, pos, end, s.width, table, buckets.data() + pos);
  }
  return buckets;
}

// Bucket 0 in run mode: zero runs around the nonzero residuals.
mcvec<long> run_form(const mcvec<long>& residuals, const mcvec<uint8_t>& buckets, long bias) {
  mcvec<long> out;
  long zeros = 0;
  bool any = false;
  for (size_t i = 0; i < residuals.size(); ++i) {
    if (buckets.data()[i] != 0) continue;
    const long r = residuals.data()[i];
    if (!any) out.push_back(0);
    any = true;
    if (r == 0) {
      ++zeros;
      continue;
    }
    out.back() = zeros;
    out.push_back(static_cast<long>(static_cast<uint64_t>(r) - static_cast<uint64_t>(bias)));
    out.push_back(0);
    zeros = 0;
  }
  if (any) out.back() = zeros;
  return out;
}

}  // namespace

void KindImage2::forward(const FP& program, const uint8_t* bytes, size_t length, mcvec<mcvec<long>>& streams) const {
  const FI2& p = static_cast<const FI2&>(program);
  const Samples samples(p, bytes, length);
  const mcvec<long> residuals = residuals_of(p, samples);
  const mcvec<uint8_t> buckets = buckets_of(p, samples);
  const size_t bucket_count = p.edges.size() + 1;
  const bool run_mode = (p.flags & 2) != 0;
  auto bias_of = [&](size_t b) -> long { return p.biases.empty() ? 0 : p.biases[b]; };

  mcvec<size_t> sizes(bucket_count, 0);
  for (uint8_t b : buckets) ++sizes[b];
  mcvec<mcvec<long>> out(bucket_count);
  for (size_t b = 0; b < bucket_count; ++b) out[b].reserve(sizes[b]);
  for (size_t i = 0; i < samples.count; ++i) {
    const uint8_t b = buckets.data()[i];
    if (run_mode && b == 0) continue;
    out[b].push_back(static_cast<long>(static_cast<uint64_t>(residuals.data()[i]) - static_cast<uint64_t>(bias_of(b))));
  }
  if (run_mode) out[0] = run_form(residuals, buckets, bias_of(0));
  for (mcvec<long>& s : out) streams.push_back(std::move(s));

  const size_t tail_at = samples.count * p.sample_bytes;
  mcvec<long> tail(length - tail_at);
  for (size_t k = 0; k < tail.size(); ++k) tail[k] = bytes[tail_at + k];
  streams.push_back(std::move(tail));
}

}  // namespace m2
