// \file
// \brief Codec routing: every stream gets the codecs it may use (the
// explicit codec, or the tier row's list for its class, or its media list,
// plus the tier's long-range codec for long-range streams) and is coded by
// the first of them whose largest block holds it.
//
// Filter choice, the compressibility test, speculation and MC2 probing plug
// in here; until they exist every stream keeps filter 0 and its class's
// first fitting codec.
#include <atomic>
#include <cstdlib>

#include "engine/base/error.hpp"
#include "engine/compress/compress_run.hpp"
#include "engine/compress/parallel_work.hpp"

namespace kzel {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The long-range digit of a stream of `size` raw bytes: 0 up to 256 KiB,
// one more per doubling up to 7 at 32 MiB, 8 up to 64 MiB, else 9.
uint8_t LongRangeDigitFor(uint64_t size) {
  uint8_t digit = 0;
  for (uint64_t limit = 256ull << 10; digit < 9 && size > limit; limit <<= 1) ++digit;
  return digit;
}

std::vector<std::string> CodecNames(const CompressRun& run, StreamRecord& stream) {
  if (!run.settings.codec.empty()) return {run.settings.codec};
  const Tier& tier = *run.settings.tier;
  const int c = stream.content_class;
  std::vector<std::string> names = tier.class_codecs[c];
  if (c == 2 && stream.subkind < tier.media_codecs.size() &&
      !tier.media_codecs[stream.subkind].empty()) {
    names = tier.media_codecs[stream.subkind];
  }
  const bool class_is_lz = !names.empty() && (StartsWith(names[0], "lzma-") || StartsWith(names[0], "zstd-"));
  if (stream.escalate && (c == 1 || c == 2 || c == 4) && !class_is_lz &&
      !tier.escalate_codec.empty()) {
    names.push_back(tier.escalate_codec);
    stream.level = LongRangeDigitFor(stream.size);
  }
  return names;
}

}  // namespace

bool RouteStream(CompressRun& run, uint64_t s) {
  if (run.Cancelled()) return false;
  StreamRecord& stream = run.streams[s];
  std::vector<std::unique_ptr<Codec>>& owned = run.owned_codecs[s];
  for (const std::string& name : CodecNames(run, stream)) {
    if (std::unique_ptr<Codec> codec = MakeCodec(name)) owned.push_back(std::move(codec));
  }
  if (owned.empty()) {
    run.codecs[s] = run.stored.get();  // an empty class list: stored
    return true;
  }
  run.codecs[s] = owned.back().get();
  for (const auto& codec : owned) {
    if (codec->MaxBlock() >= stream.size) {
      run.codecs[s] = codec.get();
      break;
    }
  }
  stream.filter = 0;
  return true;
}

// One stream of the routing stage: route it; unless its content failed,
// count it (the worker that counts the last stream starts speculation) and
// probe it for MC2 when routing flagged it.
bool RouteStep(CompressRun& run, uint64_t s, std::atomic<uint64_t>& routed) {
  if (!RouteStream(run, s)) return false;
  if (!run.routes[s].error.empty()) return true;
  if (routed.fetch_add(1) + 1 == run.streams.size()) Speculate(run);
  if (run.routes[s].probe) return ProbeMathcodec(run, s);
  return true;
}

bool RouteStreams(CompressRun& run) {
  run.owned_codecs.clear();
  run.owned_codecs.resize(run.streams.size());
  run.codecs.assign(run.streams.size(), nullptr);
  run.routes.assign(run.streams.size(), StreamRoute{});
  run.mc2_switch = run.TierMode() && run.settings.tier->mc2_probe &&
                   std::getenv("KZEL_NO_MATHCODEC") == nullptr;
  std::atomic<uint64_t> routed{0};
  const uint64_t n = run.streams.size();
  if (n >= 2 && run.threads >= 2) {
    ParallelFor(n, run.threads, [&](uint64_t s) { return RouteStep(run, s, routed); });
  } else {
    for (uint64_t s = 0; s < n && RouteStep(run, s, routed); ++s) {
    }
  }
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  return true;
}

}  // namespace kzel
