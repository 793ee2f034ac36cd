// \file
// \brief The encoding side of the column coder: the choice of coding by cost
// and the rANS encoder (see tables_column_coder.hpp).
//
// Costs are in hundredths of a byte; a candidate replaces the current choice
// only when strictly cheaper, so ties keep the earlier candidate.  The
// external trials share one zstd-15 and one bsc-e2 codec per process; a
// codec this build lacks is simply not tried, nor is a form of theirs
// smaller than readers take from them (PackedRawSizeAllowed).
#include <algorithm>
#include <memory>

#include "base/varint.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/codecs/tables_column_coder.hpp"
#include "engine/codecs/tables_encoder.hpp"

namespace kzel::tables {
namespace {

// Normalises the counts of one context to frequencies summing to 4096: each
// present symbol gets max(1, 4096 k / t), then single steps fix the sum,
// always at the symbol whose frequency-to-count ratio is furthest off.
void Normalise(const uint32_t count[256], uint16_t freq[256]) {
  uint64_t total = 0;
  for (int s = 0; s < 256; ++s) total += count[s];
  int32_t sum = 0;
  for (int s = 0; s < 256; ++s) {
    freq[s] = 0;
    if (count[s] == 0) continue;
    freq[s] = static_cast<uint16_t>(std::max<uint64_t>(1, (uint64_t{kFreqTotal} * count[s]) / total));
    sum += freq[s];
  }
  // a's ratio is below b's when f_a k_b < f_b k_a.
  auto below = [&](int a, int b) {
    return uint64_t{freq[a]} * count[b] < uint64_t{freq[b]} * count[a];
  };
  while (sum != static_cast<int32_t>(kFreqTotal)) {
    int pick = -1;
    for (int s = 0; s < 256; ++s) {
      if (count[s] == 0) continue;
      if (sum < static_cast<int32_t>(kFreqTotal)) {
        if (pick < 0 || below(s, pick)) pick = s;
      } else if (freq[s] > 1 && (pick < 0 || below(pick, s))) {
        pick = s;
      }
    }
    if (sum < static_cast<int32_t>(kFreqTotal)) {
      ++freq[pick];
      ++sum;
    } else {
      --freq[pick];
      --sum;
    }
  }
}

uint64_t Cost(uint64_t payload, int percent = 100) {
  return static_cast<uint64_t>(percent) * (payload + VarintLength(payload));
}

const Codec* TrialCodec(const char* name) {
  // Built once per process; null when this build has no such codec.
  if (name[0] == 'z') {
    static const std::unique_ptr<Codec> zstd = MakeCodec("zstd-15");
    return zstd.get();
  }
  static const std::unique_ptr<Codec> bsc = MakeCodec("bsc-e2");
  return bsc.get();
}

}  // namespace

void WriteFrequencies(const uint16_t freq[256], std::vector<uint8_t>* out) {
  int symbols[256];
  int k = 0;
  for (int s = 0; s < 256; ++s) {
    if (freq[s]) symbols[k++] = s;
  }
  out->push_back(static_cast<uint8_t>(k - 1));
  out->push_back(static_cast<uint8_t>(symbols[0]));
  for (int i = 1; i < k; ++i) out->push_back(static_cast<uint8_t>(symbols[i] - symbols[i - 1] - 1));
  for (int i = 0; i + 1 < k; ++i) PutVarint(out, freq[symbols[i]] - 1u);
}

void RansEncode(const uint8_t* data, size_t n, bool order1, std::vector<uint8_t>* out) {
  if (n == 0) return;
  const size_t contexts = order1 ? 256 : 1;
  std::vector<uint32_t> count(contexts * 256, 0);
  for (size_t i = 0; i < n; ++i) count[(order1 && i > 0 ? data[i - 1] : 0) * 256 + data[i]]++;
  std::vector<uint16_t> freq(contexts * 256, 0);
  std::vector<uint32_t> start(contexts * 256, 0);
  std::vector<int> present;
  for (size_t c = 0; c < contexts; ++c) {
    const uint32_t* cc = &count[c * 256];
    if (std::all_of(cc, cc + 256, [](uint32_t v) { return v == 0; })) continue;
    present.push_back(static_cast<int>(c));
    Normalise(cc, &freq[c * 256]);
    for (int s = 1; s < 256; ++s) start[c * 256 + s] = start[c * 256 + s - 1] + freq[c * 256 + s - 1];
  }
  if (order1) {
    PutVarint(out, present.size() - 1);
    int previous = -1;
    for (const int c : present) {
      out->push_back(static_cast<uint8_t>(c - previous - 1));
      previous = c;
      WriteFrequencies(&freq[c * 256], out);
    }
  } else {
    WriteFrequencies(&freq[0], out);
  }
  // Encode backwards; the decoder reads the reversed byte sequence forwards.
  const size_t s = RansStates(n);
  uint32_t state[8];
  std::fill(state, state + 8, kRansLow);
  std::vector<uint8_t> emitted;
  emitted.reserve(n / 2 + 64);
  for (size_t i = n; i-- > 0;) {
    const size_t at = (order1 && i > 0 ? data[i - 1] : 0) * 256 + data[i];
    const uint32_t f = freq[at];
    uint32_t x = state[i % s];
    while (x >= (f << 19)) {
      emitted.push_back(static_cast<uint8_t>(x));
      x >>= 8;
    }
    state[i % s] = ((x / f) << kFreqBits) + (x % f) + start[at];
  }
  for (size_t j = s; j-- > 0;) {
    for (int b = 0; b < 4; ++b) emitted.push_back(static_cast<uint8_t>(state[j] >> (8 * b)));
  }
  out->insert(out->end(), emitted.rbegin(), emitted.rend());
}

void EncodeColumn(const CoderSettings& settings, Column* column) {
  const std::vector<uint8_t>& raw = column->raw;
  const size_t n = raw.size();
  column->mode = ColumnMode::kRaw;
  column->payload = raw;
  if (n <= 1) return;
  if (std::all_of(raw.begin(), raw.end(), [&](uint8_t b) { return b == raw[0]; })) {
    column->mode = ColumnMode::kConstant;
    column->payload.assign(1, raw[0]);
    return;
  }
  uint64_t best = 100 * uint64_t{n};
  std::vector<uint8_t> scratch;
  auto consider = [&](ColumnMode mode, uint64_t cost) {
    if (cost < best) {
      best = cost;
      column->mode = mode;
      column->payload = scratch;
    }
  };
  RansEncode(raw.data(), n, false, &scratch);
  consider(ColumnMode::kRansOrder0, Cost(scratch.size()));
  if (n >= 16) {
    scratch.clear();
    RansEncode(raw.data(), n, true, &scratch);
    consider(ColumnMode::kRansOrder1, Cost(scratch.size()));
  }
  if (n >= 64) {
    scratch.clear();
    const EncodeHints hints;
    const Codec* zstd = TrialCodec("zstd-15");
    if (zstd && EncodeCached(zstd, static_cast<int>(ColumnMode::kZstd), raw, &hints, &scratch) &&
        scratch.size() < n && PackedRawSizeAllowed(n, scratch.size(), true)) {
      consider(ColumnMode::kZstd, Cost(scratch.size()));
    }
  }
  if (n >= settings.bsc_minimum) {
    scratch.clear();
    EncodeHints hints;
    hints.text_like = 1;
    const Codec* bsc = TrialCodec("bsc-e2");
    if (bsc && EncodeCached(bsc, static_cast<int>(ColumnMode::kBsc), raw, &hints, &scratch) &&
        scratch.size() < n && PackedRawSizeAllowed(n, scratch.size(), true)) {
      consider(ColumnMode::kBsc, Cost(scratch.size(), 100 + settings.bsc_penalty));
    }
  }
}

}  // namespace kzel::tables
