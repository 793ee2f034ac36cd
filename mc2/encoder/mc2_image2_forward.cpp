// \file
// \brief The writing side of the image2 kind: its program body and its
// forward transform (the inverse is the decoder's).
//
// Each sample's residual goes to the bucket of its activity, the sum of
// seven differences in the two rows above it, clamped to the last edge, so
// that residuals of flat and busy areas keep separate statistics.  In run
// mode bucket 0 is stored as its first zero run followed by pairs of a
// residual and the zero run after it.  Sample arithmetic is 32-bit with
// wrap, as in the decoder.
#include <algorithm>

#include "base/byte_order.hpp"
#include "mc2/encoder/mc2_image_predict.hpp"
#include "mc2/encoder/mc2_program_writer.hpp"
#include "mc2/encoder/mc2_kind_writer.hpp"

namespace mc2 {

namespace {

int32_t ReadSample(const Image2Program& p, const uint8_t* at) {
  if (p.sample_bytes == 1) return p.sample_type == 1 ? static_cast<int8_t>(at[0]) : at[0];
  const uint16_t u = p.byte_order != 0 ? kzel::LoadBe16(at) : kzel::LoadLe16(at);
  return p.sample_type == 1 ? static_cast<int16_t>(u) : u;
}

inline uint32_t AbsDifference(int32_t a, int32_t b) {
  const uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  return (d >> 31) ? 0u - d : d;
}

int32_t Prediction(uint32_t predictor, int32_t left, int32_t up, int32_t up_left) {
  const auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  switch (predictor) {
    case 0: return left;
    case 1: return up;
    case 2: return wrap(int64_t{left} + up) >> 1;
    case 3: return wrap(int64_t{left} + up - up_left);
    default:
      return wrap(MedianEdgePrediction(left, up, up_left));
  }
}

// The bucket of every activity up to the last edge: the number of edges
// below it.
CheckedVector<uint8_t> BucketTable(const Image2Program& p) {
  const uint64_t last = p.edges.empty() ? 0 : p.edges.back();
  CheckedVector<uint8_t> table(static_cast<size_t>(last) + 1, 0);
  size_t bucket = 0;
  for (uint64_t a = 0; a <= last; ++a) {
    while (bucket < p.edges.size() && p.edges[bucket] < a) ++bucket;
    table[static_cast<size_t>(a)] = static_cast<uint8_t>(bucket);
  }
  return table;
}

// Bucket 0 as an initial zero count and pairs (residual, zeros after it).
// The runs count residuals of 0 before any bias: the inverse rebuilds a
// run as zeros and adds the bias only to the values it takes.
CheckedVector<long> RunForm(const CheckedVector<long>& residuals, long bias) {
  CheckedVector<long> out;
  if (residuals.empty()) return out;
  long zeros = 0;
  for (long v : residuals) {
    if (v == 0) {
      ++zeros;
      continue;
    }
    out.push_back(zeros);
    out.push_back(static_cast<long>(static_cast<uint64_t>(v) - static_cast<uint64_t>(bias)));
    zeros = 0;
  }
  out.push_back(zeros);
  return out;
}

}  // namespace

void KindImage2Writer::Write(const RegionProgram& program, CheckedVector<uint8_t>& out) const {
  const Image2Program& p = static_cast<const Image2Program&>(program);
  WriteVarint(out, p.width);
  for (uint32_t b : {p.sample_bytes, p.sample_type, p.byte_order, p.predictor, p.flags}) {
    out.push_back(static_cast<uint8_t>(b));
  }
  WriteVarint(out, p.edges.size() + 1);
  for (unsigned long edge : p.edges) WriteVarint(out, edge);
  if (p.flags & 1) {
    for (long bias : p.biases) WriteZigzag(out, bias);
  }
}

void KindImage2Writer::Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes,
                               size_t length, CheckedVector<CheckedVector<long>>& streams) const {
  const Image2Program& p = static_cast<const Image2Program&>(program);
  const size_t s = p.sample_bytes;
  const size_t n = length / s;
  // Rows above the first read zeros; a row wider than the image sees only
  // zeros above, which a width of n + 3 gives as well.
  const size_t w = static_cast<size_t>(std::min<uint64_t>(p.width, n + 3));
  const size_t pad = 2 * w + 2;
  CheckedVector<int32_t> padded(pad + n, 0);
  int32_t* x = padded.data() + pad;
  for (size_t i = 0; i < n; ++i) x[i] = ReadSample(p, bytes + i * s);

  const CheckedVector<uint8_t> table = BucketTable(p);
  const uint32_t last = static_cast<uint32_t>(table.size() - 1);
  const size_t buckets = p.edges.size() + 1;
  CheckedVector<CheckedVector<long>> residuals(buckets);
  const bool biased = !p.biases.empty();
  const bool run_mode = (p.flags & 2) != 0;
  for (size_t i = 0; i < n; ++i) {
    // Signed offsets: the neighbours of the first samples lie in the zeros
    // before sample 0.
    const int32_t* here = x + i;
    const ptrdiff_t row = static_cast<ptrdiff_t>(w);
    const int32_t* u = here - row;      // the row above
    const int32_t* v = here - 2 * row;  // two rows above
    const uint32_t activity = AbsDifference(u[-1], v[-1]) + AbsDifference(u[0], v[0]) + AbsDifference(u[1], v[1]) +
                              AbsDifference(u[-2], u[-1]) + AbsDifference(u[-1], u[0]) + AbsDifference(u[0], u[1]) +
                              AbsDifference(u[1], u[2]);
    const uint8_t bucket = table[std::min(activity, last)];
    const int32_t residual =
        static_cast<int32_t>(static_cast<uint32_t>(x[i]) -
                             static_cast<uint32_t>(Prediction(p.predictor, here[-1], here[-row], here[-row - 1])));
    long stored = residual;
    if (biased && !(run_mode && bucket == 0)) {
      stored = static_cast<long>(static_cast<uint64_t>(stored) - static_cast<uint64_t>(p.biases[bucket]));
    }
    residuals[bucket].push_back(stored);
  }
  if (run_mode) residuals[0] = RunForm(residuals[0], biased ? p.biases[0] : 0);
  for (CheckedVector<long>& r : residuals) streams.push_back(std::move(r));
  streams.push_back(CheckedVector<long>(bytes + n * s, bytes + length));
}

}  // namespace mc2
