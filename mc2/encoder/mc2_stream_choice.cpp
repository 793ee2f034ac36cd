// \file
// \brief Stream coding choice (see mc2_stream_choice.hpp).
//
// Each candidate is priced as the bits of its record, its table and its
// values; the cheapest wins and ties keep the earlier candidate (raw bits,
// then a symbol table, then buckets; smaller tables and coarser precisions
// first).  Tables are tried at five precisions: rounding the frequencies to
// a few significant bits makes the table smaller at a small cost in coding.
#include "mc2/encoder/mc2_stream_choice.hpp"

#include <algorithm>
#include <numeric>

#include "base/varint.hpp"
#include "mc2/encoder/mc2_freq_tables.hpp"
#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace mc2 {

namespace {

// Picks the cheapest coding for one span of 64-bit values. EncodeStream settles empty and constant
// streams at once, then prices raw bits, a symbol table and buckets in turn, holding the best
// coding so far in `coding` and its bits in `best`. The distinct values gathered by
// FillValueHistogram serve the symbol table and, through HistogramOfSymbols, the buckets as well,
// so the stream need not be read again. Both tabled codings pass through NormalizeFreqs and
// BestRounding. The encoder context supplies the coding costs and receives the bucket histogram.
constexpr double kImpossible = 1e300;
// Must equal the constant of the same name in mc2_stream_records.cpp: ValueLookup::SymbolOf starts
// its probe from this product, and with another multiplier it would miss values stored here.
constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;
// At a total of 2^16 or less, a frequency that is not the largest is at most 2^15, which is 16
// bits long, so q = 15 rounds nothing. That last try therefore succeeds whenever the frequencies
// add up to the total.
constexpr unsigned kPrecisions[] = {2, 3, 4, 6, 15};

// The frequencies with every one but the first largest rounded to q + 1
// significant bits and the first largest taking up the rest; false when
// the rounded ones alone reach the total.
bool RoundTable(const CheckedVector<uint32_t>& f, unsigned q, uint64_t total, CheckedVector<uint32_t>& out) {
  const size_t g = static_cast<size_t>(std::max_element(f.begin(), f.end()) - f.begin());
  out = f;
  uint64_t sum = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    // Unused entries stay at zero, and a used one cannot round down to zero because its leading
    // bit survives the shift.
    if (i == g || f[i] == 0) continue;
    uint64_t x = f[i];
    // Number of low bits to clear. For x = 183 (8 bits) and q = 2, s is 5 and (183 + 16) >> 5 << 5
    // gives 192. A carry may lengthen the number: 250 becomes 256.
    const int s = static_cast<int>(BitLength(x)) - 1 - static_cast<int>(q);
    if (s > 0) x = ((x + (uint64_t{1} << (s - 1))) >> s) << s;
    out[i] = static_cast<uint32_t>(x);
    sum += x;
  }
  // Equality fails too, since it would leave the largest entry, a value in use, with frequency
  // zero; a larger sum would wrap the subtraction below.
  if (sum >= total) return false;
  out[g] = static_cast<uint32_t>(total - sum);
  return true;
}

// The cheapest rounding of the normalised counts: its cost (table bits,
// the record's other bits, coded values) and its frequencies.
struct TableChoice {
  double cost = kImpossible;
  CheckedVector<uint32_t> freqs;
};

// `best` is read as well as written: a candidate replaces it only when strictly cheaper, so
// repeated calls with different table sizes accumulate one winner. `offset` has to match what
// WriteStreamRecord passes to WriteFreqTable, 0 for buckets and 1 for symbols.
void BestRounding(EncoderContext& encoder, const uint64_t* counts, const CheckedVector<uint32_t>& f, int table_bits,
                  int offset, double other_bits, TableChoice& best) {
  CheckedVector<uint32_t> candidate;
  for (unsigned q : kPrecisions) {
    if (!RoundTable(f, q, uint64_t{1} << table_bits, candidate)) continue;
    const double cost = static_cast<double>(FreqTableBits(candidate, offset)) + other_bits +
                        CountsCostBits(encoder.costs, counts, candidate, table_bits);
    if (cost < best.cost) {
      best.cost = cost;
      best.freqs = candidate;
    }
  }
}

// With a step above 1 the skipped values are not made up for; the caller scales the result.
void HistogramOfValues(const int64_t* v, size_t n, size_t step, BucketHistogram& hist) {
  hist = BucketHistogram{};
  for (size_t i = 0; i < n; i += step) hist.Add(kzel::ZigZag(v[i]), 1);
}

// Gives the histogram a full pass over the stream would, with one Add per distinct value. A zigzag
// code of 100 occurring 5 times adds 5 to bucket 23 and 5 * 6 = 30 extra bits.
void HistogramOfSymbols(const ValueHistogram& values, BucketHistogram& hist) {
  hist = BucketHistogram{};
  for (size_t j = 0; j < values.symbols.size(); ++j) hist.Add(kzel::ZigZag(values.symbols[j]), values.counts[j]);
}

// Estimated bits of a symbol table's values and gaps, before any table is
// made.
double SymbolTableEstimate(const ValueHistogram& values, uint64_t n) {
  double s = 0.0;
  const double total = static_cast<double>(n);
  for (uint64_t c : values.counts) {
    const double count = static_cast<double>(c);
    // Ideal code length: a value seen 2 times in 8 costs 2 * log2(8 / 2) = 4 bits. The frequency
    // table and the record's fixed fields are left out.
    s = s + count * -DetLog2(count / total);
  }
  if (SymbolGapOrder(values.symbols) == 15) return s;
  uint64_t least = UINT64_MAX;
  for (unsigned z = 0; z <= 12; ++z) {
    uint64_t bits = 0;
    for (size_t j = 1; j < values.symbols.size(); ++j) {
      const uint64_t gap = static_cast<uint64_t>(values.symbols[j]) - static_cast<uint64_t>(values.symbols[j - 1]);
      bits += ExpGolombBits(gap - 1, z);
    }
    least = std::min(least, bits);
  }
  return s + static_cast<double>(least);
}

// The table sizes a symbol table of t symbols tries first and second.
void SymbolTableBits(uint64_t t, int& first, int& second) {
  // Up to 16384 symbols the first size leaves at least two table slots per symbol, as with 4096
  // slots for 2048 symbols. Beyond that 2^16 slots still suffice, because DistinctLimit stops at
  // 65536.
  if (t <= 2048) {
    first = 12, second = 14;
  } else if (t <= 4096) {
    first = 13, second = 15;
  } else if (t <= 8192) {
    first = 14, second = 16;
  } else if (t <= 16384) {
    first = 15, second = 16;
  } else {
    first = 16, second = 16;
  }
}

}  // namespace

// The two branches meet without a jump: 8193 values allow 4096 distinct ones and 8194 allow 4097.
// The cap equals the slots of the largest symbol table.
uint64_t DistinctLimit(uint64_t n) { return n <= 8193 ? 4096 : std::min<uint64_t>(n / 2, 65536); }

// Both paths deliver the symbols in increasing order, which the gap coding of the record relies
// on. After a false return the histogram and its lookup are not to be used.
bool FillValueHistogram(ValueHistogram& hist, const int64_t* v, size_t n, int64_t lo, int64_t hi) {
  hist.symbols.clear();
  hist.counts.clear();
  ValueLookup& lookup = hist.lookup;
  const uint64_t range = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  // The first test bounds the table at 2^22 entries and also keeps range + 1 from wrapping. The
  // second ties its size to the stream: 100 values allow 4096 entries, 10000 allow 40000.
  if (range <= 0x3FFFFF && range + 1 <= std::max<uint64_t>(4096, 4 * static_cast<uint64_t>(n))) {
    lookup.dense = true;
    lookup.base = lo;
    CheckedVector<uint64_t> counts(range + 1, 0);
    for (size_t i = 0; i < n; ++i) ++counts[static_cast<uint64_t>(v[i]) - static_cast<uint64_t>(lo)];
    lookup.table.assign(range + 1, 0);
    for (uint64_t k = 0; k <= range; ++k) {
      if (counts[k] == 0) continue;
      lookup.table[k] = static_cast<uint32_t>(hist.symbols.size());
      hist.symbols.push_back(static_cast<int64_t>(static_cast<uint64_t>(lo) + k));
      hist.counts.push_back(counts[k]);
    }
    return hist.symbols.size() <= hist.limit;
  }
  lookup.dense = false;
  // The slot count is a power of two at least twice the distinct values that can be stored, so a
  // probe meets an empty slot. With n = 5000 and a limit of 4096, c is 4097, d becomes 16384 and
  // the shift 50. Starting from d = 2 keeps the shift below 64.
  const uint64_t c = std::min<uint64_t>(n, hist.limit + 1);
  uint64_t d = 2;
  unsigned log_d = 1;
  while (d < 2 * c) {
    d *= 2;
    ++log_d;
  }
  lookup.shift = 64 - log_d;
  lookup.slot_values.assign(d, 0);
  lookup.slot_counts.assign(d, 0);
  lookup.slot_symbols.assign(d, 0);
  const uint64_t mask = d - 1;
  uint64_t distinct = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t slot = (static_cast<uint64_t>(v[i]) * kHashMultiplier) >> lookup.shift;
    while (lookup.slot_counts[slot] != 0 && lookup.slot_values[slot] != v[i]) slot = (slot + 1) & mask;
    // The count marks a slot as taken; the value cannot, since 0 is a legitimate value.
    if (lookup.slot_counts[slot] == 0) {
      if (++distinct > hist.limit) return false;
      lookup.slot_values[slot] = v[i];
    }
    ++lookup.slot_counts[slot];
  }
  CheckedVector<uint64_t> used;
  for (uint64_t slot = 0; slot < d; ++slot) {
    if (lookup.slot_counts[slot] != 0) used.push_back(slot);
  }
  std::sort(used.begin(), used.end(),
            [&](uint64_t a, uint64_t b) { return lookup.slot_values[a] < lookup.slot_values[b]; });
  for (uint64_t slot : used) {
    lookup.slot_symbols[slot] = static_cast<uint32_t>(hist.symbols.size());
    hist.symbols.push_back(lookup.slot_values[slot]);
    hist.counts.push_back(lookup.slot_counts[slot]);
  }
  return true;
}

// The histogram must hold at least one value, as both scans stop only at a bucket in use. `starts`
// is left unset; EncodeStream fills it in if this plan wins.
double PlanStream(EncoderContext& encoder, uint64_t n, int64_t lo, int64_t hi, const BucketHistogram& hist,
                  StreamCoding& coding) {
  int32_t first = 0;
  while (hist.h[first] == 0) ++first;
  int32_t last = kBuckets - 1;
  while (hist.h[last] == 0) --last;
  coding = StreamCoding{};
  coding.mode = 3;
  coding.table_bits = 12;
  coding.n = n;
  coding.min_value = lo;
  coding.max_value = hi;
  coding.lo = first;
  coding.hi = last;
  const uint64_t* counts = hist.h + first;
  const size_t k = static_cast<size_t>(last - first + 1);
  CheckedVector<uint32_t> f;
  NormalizeFreqs(counts, k, 12, f);
  // The frequencies are not chosen yet, so the record is measured without its table and
  // BestRounding adds the table bits of each candidate.
  const double record = StreamRecordBits(coding, 0, true);
  TableChoice best;
  BestRounding(encoder, counts, f, 12, 0, record + static_cast<double>(hist.extra), best);
  coding.freqs = std::make_shared<const CheckedVector<uint32_t>>(std::move(best.freqs));
  return best.cost;
}

void EncodeStream(EncoderContext& encoder, const int64_t* v, size_t n, StreamCoding& coding, unsigned& width) {
  BucketHistogram& cache = encoder.bucket_histogram;
  // Cleared first so that every early return leaves the cache invalid.
  cache.valid = false;
  coding = StreamCoding{};
  width = 0;
  if (n == 0) return;
  const auto [lo_at, hi_at] = std::minmax_element(v, v + n);
  const int64_t lo = *lo_at, hi = *hi_at;
  coding.n = n;
  coding.min_value = lo;
  coding.max_value = hi;
  // Testing lo is enough: it is the value that the constant, raw and symbol records write in len6.
  // The limit lies at -2^62, whose zigzag code 2^63 - 1 still passes. A bucket record does not
  // store lo, so buckets remain open to wide streams.
  const bool wide = kzel::ZigZag(lo) >> 63 != 0;  // no len6 code holds it
  if (lo == hi && !wide) {
    coding.mode = 1;
    coding.constant = lo;
    return;
  }

  // Raw bits.
  width = BitLength(static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo));
  double best = kImpossible;
  if (width <= 56 && !wide) {
    coding.mode = 4;
    best = StreamRecordBits(coding, width, false) + static_cast<double>(n) * width;
  }

  // A symbol table.
  ValueHistogram values;
  values.limit = DistinctLimit(n);
  bool counted = false;
  bool buckets_planned = false;
  BucketHistogram buckets;
  StreamCoding bucket_plan;
  double bucket_cost = kImpossible;
  if (!wide && FillValueHistogram(values, v, n, lo, hi)) {
    counted = true;
    const uint64_t t = values.symbols.size();
    int first = 12, second = 14;
    bool try_table = true;
    // Small alphabets go straight to the table; larger ones must first beat a full bucket plan
    // with their estimate, which spares the pricing of hopeless tables.
    if (t > 63) {
      HistogramOfSymbols(values, buckets);
      bucket_cost = PlanStream(encoder, n, lo, hi, buckets, bucket_plan);
      buckets_planned = true;
      try_table = SymbolTableEstimate(values, n) <= bucket_cost;
      SymbolTableBits(t, first, second);
    }
    if (try_table) {
      StreamCoding table;
      table.mode = 2;
      table.n = n;
      table.min_value = lo;
      table.max_value = hi;
      // Copied, not moved, because HistogramOfSymbols may still read the histogram further down.
      table.symbols = values.symbols;
      // The record without its table is the same for every table size.
      const double record = StreamRecordBits(table, 0, true);
      TableChoice choice;
      int choice_bits = 0;
      const int sizes[] = {first, second, 16};
      for (size_t k = 0; k < 3; ++k) {
        const int bits = sizes[k];
        if (k > 0 && (bits == sizes[k - 1] || (k == 2 && bits == sizes[0]))) continue;  // tried already
        // Sizes after the first need at least 12 values per symbol, and 2^16 also needs a first
        // size of 13 or less. For 5000 symbols in 100000 values the first size is 14 and 16 is
        // refused, so a single size is priced.
        if (bits != first && (12 * t > n || (bits == 16 && first > 13))) continue;
        if ((uint64_t{1} << bits) < t) continue;
        CheckedVector<uint32_t> f;
        NormalizeFreqs(values.counts.data(), t, bits, f);
        const double before = choice.cost;
        BestRounding(encoder, values.counts.data(), f, bits, 1, record, choice);
        if (choice.cost < before) choice_bits = bits;
      }
      if (choice_bits != 0 && best > choice.cost) {
        table.table_bits = choice_bits;
        auto starts = std::make_shared<CheckedVector<uint32_t>>();
        // Has to run before the frequencies are moved out of `choice`.
        CumulativeStarts(choice.freqs, *starts);
        table.starts = std::move(starts);
        table.freqs = std::make_shared<const CheckedVector<uint32_t>>(std::move(choice.freqs));
        table.counts = values.counts;
        table.lookup = std::move(values.lookup);
        coding = std::move(table);
        width = 0;
        best = choice.cost;
      }
    }
  }

  // A long stream whose symbol table is clearly cheaper than a sampled
  // bucket estimate keeps it without planning buckets.
  if (n > 8191 && coding.mode == 2) {
    BucketHistogram sample;
    HistogramOfValues(v, n, 8, sample);
    const double s = static_cast<double>((n + 7) / 8);
    double entropy = 0.0;
    for (uint64_t h : sample.h) {
      if (h != 0) entropy = entropy - static_cast<double>(h) * DetLog2(static_cast<double>(h) / s);
    }
    // The sample took every eighth value, hence the factor 8; the table must cost less than 90% of
    // the scaled estimate. Returning here leaves the cache invalid even if buckets were planned
    // above.
    if (best < (static_cast<double>(sample.extra) + entropy) * 8 * 0.9) return;
  }

  // Buckets.
  if (!buckets_planned) {
    if (counted) {
      HistogramOfSymbols(values, buckets);
    } else {
      HistogramOfValues(v, n, 1, buckets);
    }
    bucket_cost = PlanStream(encoder, n, lo, hi, buckets, bucket_plan);
  }
  // Kept whichever coding wins the comparison below.
  cache = buckets;
  cache.valid = true;
  if (best > bucket_cost) {
    auto starts = std::make_shared<CheckedVector<uint32_t>>();
    CumulativeStarts(*bucket_plan.freqs, *starts);
    bucket_plan.starts = std::move(starts);
    coding = std::move(bucket_plan);
    width = 0;
  }
}

}  // namespace mc2
