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

#include "mc2/mc2_image_predict.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace m2 {
MC2_UNIT_BEGIN

namespace {

[[noreturn]] void past_stream() { raise_runtime_error("image2: bucket past its stream"); }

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

template <uint32_t kPredictor, bool kRunMode>
void decode_samples(int32_t* x, size_t samples, size_t w, const mcvec<uint8_t>& table, Residuals& residuals) {
  uint8_t buckets[kImage2ActivityBlock];
  size_t pos = 0;
  while (pos < samples) {
    const size_t chunk = std::min({w - 2, samples - pos, kImage2ActivityBlock});
    image2_activity_buckets(x, pos, pos + chunk, w, table, buckets);
    for (size_t j = pos; j < pos + chunk; ++j) {
      const int32_t r = residuals.next<kRunMode>(buckets[j - pos]);
      x[j] = static_cast<int32_t>(static_cast<uint32_t>(r) +
                                  static_cast<uint32_t>(image2_prediction<kPredictor>(x[j - 1], x[j - w], x[j - w - 1])));
    }
    pos += chunk;
  }
}

template <bool kRunMode>
void decode_samples(uint32_t predictor, int32_t* x, size_t samples, size_t w, const mcvec<uint8_t>& table,
                    Residuals& residuals) {
  switch (predictor) {
    case 0: return decode_samples<0, kRunMode>(x, samples, w, table, residuals);
    case 1: return decode_samples<1, kRunMode>(x, samples, w, table, residuals);
    case 2: return decode_samples<2, kRunMode>(x, samples, w, table, residuals);
    case 3: return decode_samples<3, kRunMode>(x, samples, w, table, residuals);
    default: return decode_samples<4, kRunMode>(x, samples, w, table, residuals);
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
  const mcvec<uint8_t> table = image2_bucket_table(p.edges);
  // Rows wider than the samples read only zeros above: a narrower padding
  // gives the same samples without sizing anything by the program's width.
  const size_t w = static_cast<size_t>(std::min<uint64_t>(p.width, samples + 3));
  // Zeros before sample 0 for the rows above it; 16 values after the last
  // for the grouped differences of bucket_indices.
  mcvec<int32_t> buffer(2 * w + 2 + samples + 16, 0);
  int32_t* x = buffer.data() + 2 * w + 2;
  Residuals residuals(streams, p);
  if (p.flags & 2) {
    decode_samples<true>(p.predictor, x, samples, w, table, residuals);
  } else {
    decode_samples<false>(p.predictor, x, samples, w, table, residuals);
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
