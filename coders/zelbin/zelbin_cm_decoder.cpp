// \file
// \brief Decoder of the cm inner codec: checks the stream header, then
// decodes exactly the block's raw size (the model's table sizes depend on
// it).  It checks nothing else: damaged input decodes to wrong bytes (zero
// words are read past the end), found by the caller's own checks.  With the
// tuning's trace on it prints one timing line per block on stderr.
#include <chrono>
#include <cstdio>

#include "coders/zelbin/zelbin_cm_model.hpp"
#include "coders/zelbin/zelbin_cm_settings.hpp"
#include "coders/zelbin/zelbin_inner_codecs.hpp"
#include "coders/zelbin/zelbin_range_coder.hpp"

namespace zelbin {
namespace {

constexpr size_t kChunkBytes = 65536;

uint64_t now_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

template <int N>
uint8_t decode_byte(CmModel<N>& model, RangeDecoder& coder) {
  if (model.ShortcutOffered()) {
    if (coder.Decode(model.ShortcutProbability())) {
      const uint8_t byte = uint8_t(model.match.expected);
      model.EndByte(byte);
      return byte;
    }
    model.match.EnterNotEqual();
  }
  if (!model.primed) model.PrimeByte();
  uint32_t c0 = 1;
  for (int k = 0; k < 8; ++k) {
    const int bit = coder.Decode(model.Mix());
    model.Learn(bit);
    c0 = 2 * c0 + uint32_t(bit);
  }
  return uint8_t(c0);
}

}  // namespace

template <int N>
void cm_decode_kinds(const uint8_t* coded, size_t coded_size, uint8_t* out, size_t out_size,
                     const CmSettings& settings, const uint8_t* kinds, const ZelHooks* hooks,
                     const CmTuning& tuning) {
  const uint64_t t0 = now_ns();
  CmModel<N> model;
  model.Init(out, true, out_size, settings, kinds, tuning);
  const uint64_t t1 = now_ns();
  RangeDecoder coder(coded, coded_size);
  for (size_t s = 0; s < out_size; s += kChunkBytes) {
    throw_if_cancelled(hooks);
    const size_t end = std::min(out_size, s + kChunkBytes);
    for (size_t i = s; i < end; ++i) decode_byte(model, coder);  // EndByte stores the byte
    report_progress(hooks, end - s);
  }
  if (tuning.trace) {
    const uint64_t t2 = now_ns();
    std::fprintf(stderr, "cm decode block %zu B: setup %.0f ms, coding %.0f ms\n", out_size,
                 double(t1 - t0) / 1e6, double(t2 - t1) / 1e6);
  }
}

void cm_decode(const uint8_t* src, size_t n, uint8_t* out, size_t out_size, const ZelHooks* hooks,
               const ZelBinKnobs* knobs) {
  const CmTuning tuning = knobs != nullptr ? knobs->tuning : CmTuning{};
  CmSettings settings;
  const int kinds = cm_read_header(src, n, &settings);
  const uint8_t* k = src + kCmHeaderBytes;
  const uint8_t* coded = k + kinds;
  const size_t coded_size = n - kCmHeaderBytes - size_t(kinds);
  switch (kinds) {
    case 1: return cm_decode_kinds<1>(coded, coded_size, out, out_size, settings, k, hooks, tuning);
    case 2: return cm_decode_kinds<2>(coded, coded_size, out, out_size, settings, k, hooks, tuning);
    case 3: return cm_decode_kinds<3>(coded, coded_size, out, out_size, settings, k, hooks, tuning);
    case 4: return cm_decode_kinds<4>(coded, coded_size, out, out_size, settings, k, hooks, tuning);
    case 5: return cm_decode_kinds<5>(coded, coded_size, out, out_size, settings, k, hooks, tuning);
    case 6: return cm_decode_kinds<6>(coded, coded_size, out, out_size, settings, k, hooks, tuning);
    case 7: return cm_decode_kinds<7>(coded, coded_size, out, out_size, settings, k, hooks, tuning);
    default: return cm_decode_kinds<8>(coded, coded_size, out, out_size, settings, k, hooks, tuning);
  }
}

}  // namespace zelbin
