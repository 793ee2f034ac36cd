// \file
// \brief Frequency tables (see mc2_freq_tables.hpp).
#include "mc2/encoder/mc2_freq_tables.hpp"

#include <algorithm>
#include <bit>

#include "mc2/mc2_softfloat.hpp"

namespace mc2 {

namespace {

// Bits below the leading one that a count needs to be exact.
unsigned MantissaNeed(uint32_t c) { return c < 2 ? 0 : BitLength(c) - 1 - static_cast<unsigned>(std::countr_zero(c)); }

// The layout choices of one table: the count left out, the precision, the
// code kind of the lengths and the field width of kind 4.
struct FreqTableLayout {
  size_t omitted = 0;
  unsigned precision = 0;
  unsigned kind = 0;
  unsigned width = 0;
  uint64_t length_bits = 0;  ///< bits of all length codes
};

FreqTableLayout ChooseFreqTableLayout(const CheckedVector<uint32_t>& c, int offset) {
  FreqTableLayout t;
  for (size_t i = 1; i < c.size(); ++i) {
    const unsigned a = MantissaNeed(c[i]);
    const unsigned b = MantissaNeed(c[t.omitted]);
    if (a > b || (a == b && c[i] > c[t.omitted])) t.omitted = i;
  }
  uint64_t cost[5] = {};
  for (size_t i = 0; i < c.size(); ++i) {
    if (i == t.omitted) continue;
    t.precision = std::max(t.precision, MantissaNeed(c[i]));
    const uint64_t length = BitLength(c[i]) - static_cast<unsigned>(offset);
    for (unsigned k = 0; k < 4; ++k) cost[k] += ExpGolombBits(length, k);
    t.width = std::max(t.width, BitLength(length));
  }
  cost[4] = static_cast<uint64_t>(t.width) * (c.empty() ? 0 : c.size() - 1);
  t.kind = static_cast<unsigned>(std::min_element(cost, cost + 5) - cost);
  t.length_bits = cost[t.kind];
  return t;
}

// Bits stored below the leading one of count c.
unsigned MantissaBits(uint32_t c, unsigned precision) {
  const unsigned b = BitLength(c);
  return b < 2 ? 0 : std::min(b - 1, precision);
}

// DetLog2((f + 1) / f) and DetLog2(f / (f - 1)) of small frequencies,
// which normalisation asks for again and again.  Built once; read-only
// after that, so every thread shares it.
constexpr uint32_t kRatioMemo = 8194;
struct RatioLogs {
  double up[kRatioMemo];
  double down[kRatioMemo];
  RatioLogs() {
    for (uint32_t f = 1; f < kRatioMemo; ++f) up[f] = DetLog2(static_cast<double>(f + 1) / static_cast<double>(f));
    for (uint32_t f = 2; f < kRatioMemo; ++f) down[f] = DetLog2(static_cast<double>(f) / static_cast<double>(f - 1));
  }
};

const RatioLogs& SharedRatioLogs() {
  static const RatioLogs logs;
  return logs;
}

double LogUp(uint32_t f) {
  return f < kRatioMemo ? SharedRatioLogs().up[f] : DetLog2(static_cast<double>(f + 1) / static_cast<double>(f));
}
double LogDown(uint32_t f) {
  return f < kRatioMemo ? SharedRatioLogs().down[f] : DetLog2(static_cast<double>(f) / static_cast<double>(f - 1));
}

struct Candidate {
  double key;
  uint32_t index;
};

}  // namespace

void NormalizeFreqs(const uint64_t* counts, size_t k, int b, CheckedVector<uint32_t>& freqs) {
  using U128 = unsigned __int128;
  const uint64_t total = uint64_t{1} << b;
  uint64_t q = 0;
  for (size_t i = 0; i < k; ++i) q += counts[i];
  freqs.assign(k, 0);
  int64_t sum = 0;
  for (size_t i = 0; i < k; ++i) {
    if (counts[i] == 0) continue;
    const U128 r = static_cast<U128>(counts[i]) * total + q / 2;
    freqs[i] = r < q ? 1 : static_cast<uint32_t>(r / q);
    sum += freqs[i];
  }
  int64_t d = static_cast<int64_t>(total) - sum;
  CheckedVector<Candidate> candidates;
  while (d != 0) {
    // Moving a unit where it costs the fewest bits: the keys are the change
    // in coded size, count x log2 of the frequency ratio.
    candidates.clear();
    for (size_t i = 0; i < k; ++i) {
      const uint32_t f = freqs[i];
      const double c = static_cast<double>(counts[i]);
      if (d > 0 && f >= 1) candidates.push_back({-(c * LogUp(f)), static_cast<uint32_t>(i)});
      if (d < 0 && f >= 2) candidates.push_back({c * LogDown(f), static_cast<uint32_t>(i)});
    }
    if (candidates.empty()) RaiseRuntimeError("alphabet too large for the table");
    const uint64_t need = static_cast<uint64_t>(d > 0 ? d : -d);
    uint64_t m = std::min<uint64_t>(need, candidates.size());
    if (m > 8 && k <= 4096) m /= 4;
    const auto before = [](const Candidate& x, const Candidate& y) {
      return x.key < y.key || (x.key == y.key && x.index < y.index);
    };
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(m), candidates.end(), before);
    for (uint64_t j = 0; j < m; ++j) {
      uint32_t& f = freqs[candidates[j].index];
      f = d > 0 ? f + 1 : f - 1;
    }
    d += d > 0 ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
  }
}

void CumulativeStarts(const CheckedVector<uint32_t>& freqs, CheckedVector<uint32_t>& starts) {
  starts.resize(freqs.size());
  uint32_t sum = 0;
  for (size_t i = 0; i < freqs.size(); ++i) {
    starts[i] = sum;
    sum += freqs[i];
  }
}

void WriteFreqTable(BitWriter& out, const CheckedVector<uint32_t>& c, int offset) {
  const FreqTableLayout t = ChooseFreqTableLayout(c, offset);
  out.PutLen6(t.omitted);
  out.PutBits(t.precision, 4);
  out.PutBits(t.kind, 3);
  if (t.kind == 4) out.PutBits(t.width, 4);
  for (size_t i = 0; i < c.size(); ++i) {
    if (i == t.omitted) continue;
    const uint64_t length = BitLength(c[i]) - static_cast<unsigned>(offset);
    if (t.kind == 4) {
      out.PutBits(length, t.width);
    } else {
      out.PutExpGolomb(length, t.kind);
    }
    const unsigned b = BitLength(c[i]);
    if (b < 2) continue;
    const unsigned m = b - 1;
    if (m <= t.precision) {
      out.PutBits(c[i] & ((1u << m) - 1), m);
    } else {
      out.PutBits((c[i] >> (m - t.precision)) & ((1u << t.precision) - 1), t.precision);
    }
  }
}

uint64_t FreqTableBits(const CheckedVector<uint32_t>& c, int offset) {
  const FreqTableLayout t = ChooseFreqTableLayout(c, offset);
  uint64_t bits = 6 + (t.omitted >= 2 ? BitLength(t.omitted) - 1 : 0) + 4 + 3 + (t.kind == 4 ? 4 : 0);
  bits += t.length_bits;
  for (size_t i = 0; i < c.size(); ++i) {
    if (i != t.omitted) bits += MantissaBits(c[i], t.precision);
  }
  return bits;
}

}  // namespace mc2
