// \file
// \brief Routing's decisions to store a stream rather than code it: JPEG
// streams (recompressed by their filter instead), compressed streams whose
// sample does not pack to the tier's store_percent, and executable, media
// and binary streams whose sample of at least 64 KiB is near-uniform and
// saves less than half a percent.
//
// Trial encodes use three shared "bsc-e2" codecs, one per use, made on
// first use and kept until exit; only packed sizes are read.  A failed
// trial encode stores the stream.
#include <array>
#include <new>

#include "engine/compress/compress_routing.hpp"

namespace kzel {
namespace {

constexpr uint8_t kJpegFilter = 13;

const Codec* SharedTrialCodec(TrialUse use) {
  switch (use) {
    case TrialUse::kCompressible: {
      static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e2");
      return codec.get();
    }
    case TrialUse::kEntropy: {
      static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e2");
      return codec.get();
    }
    case TrialUse::kX86: {
      static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e2");
      return codec.get();
    }
  }
  return nullptr;
}

// True when the byte distribution is within 3.5 % of uniform: the sum of
// squared counts S satisfies S x 256000 <= n x n x 1035 (n <= 4 MiB, so
// no product wraps).
bool NearUniform(const std::vector<uint8_t>& sample) {
  std::array<uint64_t, 256> counts{};
  for (const uint8_t b : sample) ++counts[b];
  uint64_t squares = 0;
  for (const uint64_t c : counts) squares += c * c;
  const uint64_t n = sample.size();
  return squares * 256000 <= n * n * 1035;
}

// Compressed streams: kept when the sample packs to store_percent or less.
bool TestCompressible(RouteJob& job) {
  if (!job.Head()) return false;
  const uint64_t n = job.sample.size();
  uint64_t packed = 0;
  const bool encoded = job.TrialSize(TrialUse::kCompressible, job.sample.data(), n, &packed);
  if (!encoded || packed * 100 > n * job.run.settings.tier->store_percent) {
    job.chosen = job.run.stored.get();
  }
  return true;
}

// Executable, media and binary streams: a near-uniform sample of at least
// 64 KiB is stored unless it saves at least half a percent.
bool TestEntropy(RouteJob& job) {
  if (!job.Head()) return false;
  const uint64_t n = job.sample.size();
  if (n < kEntropyTestMin || !NearUniform(job.sample)) return true;
  uint64_t packed = 0;
  const bool encoded = job.TrialSize(TrialUse::kEntropy, job.sample.data(), n, &packed);
  if (!encoded || packed * 1000 >= n * 995) job.chosen = job.run.stored.get();
  return true;
}

}  // namespace

bool RouteJob::TrialSize(TrialUse use, const uint8_t* data, uint64_t n, uint64_t* packed) const {
  const Codec* codec = run.trial_codec ? run.trial_codec : SharedTrialCodec(use);
  if (!codec) return false;
  const EncodeHints hints;  // nothing known: what the bytes alone give
  std::vector<uint8_t> out;
  try {
    if (!codec->Encode(data, n, &hints, &out)) return false;
  } catch (const std::bad_alloc&) {
    return false;  // a trial that cannot run counts as a failed one
  }
  *packed = out.size();
  return true;
}

void ApplyJpegRule(RouteJob& job) {
  if (job.stream.content_class != 3 || job.stream.subkind != 1 || job.FilterOverride() >= 0) return;
  job.stream.filter = kJpegFilter;
  if (!job.Explicit()) job.chosen = job.run.stored.get();
}

bool RunStoreTests(RouteJob& job) {
  if (job.Explicit() || job.stream.skip_tests) return true;
  const uint8_t c = job.stream.content_class;
  if (c == 3 && job.stream.filter != kJpegFilter) return TestCompressible(job);
  if (c == 1 || c == 2 || c == 4) return TestEntropy(job);
  return true;
}

}  // namespace kzel
