// \file
// \brief Record-frame discovery: the typed slots of fixed-width records.
//
// For every byte offset of the record and every slot shape starting there
// (1, 2, 4 or 8 bytes, integer or float, either byte order) the cheapest
// stage list is priced on up to 512 sampled records; then for every phase
// (the byte at which the first record starts) the cheapest tiling of the
// record by slots and plain bytes is found by dynamic programming.  Grid
// steps of the winning layout are refined on a larger sample.  The work is
// bounded by the record width alone, whatever the segment's size.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "mc2/discovery/mc2_float_patterns.hpp"
#include "mc2/discovery/mc2_record_slot_stages.hpp"
#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_discovery.hpp"
#include "mc2/mc2_stages.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"

namespace mc2 {

namespace {

constexpr size_t kMaxColumn = 512;
constexpr int kWidths[] = {1, 2, 4, 8};

// The cheapest known coding of one slot shape at one record offset; width
// index 0 is the byte left plain.
struct Cell {
  double cost = 1e300;
  int32_t type = 0;
  int32_t big_endian = 0;
  CheckedVector<SlotStage> stages;
  bool valid = false;
};

struct Row {
  Cell cells[5];  ///< plain byte, then widths 1, 2, 4, 8
};

size_t CellIndex(int width) { return width == 1 ? 1 : width == 2 ? 2 : width == 4 ? 3 : 4; }

uint64_t ReadValue(const uint8_t* p, int width, bool big_endian) {
  uint64_t v = 0;
  for (int b = 0; b < width; ++b) {
    const int shift = big_endian ? 8 * (width - 1 - b) : 8 * b;
    v |= uint64_t{p[b]} << shift;
  }
  return v;
}

double AsNumber(uint64_t pattern, int width, bool is_float) {
  if (!is_float) return static_cast<double>(static_cast<int64_t>(pattern));
  if (width == 4) {
    float f;
    const uint32_t bits = static_cast<uint32_t>(pattern);
    std::memcpy(&f, &bits, 4);
    return static_cast<double>(f);
  }
  double d;
  std::memcpy(&d, &pattern, 8);
  return d;
}

class FrameSearch {
 public:
  FrameSearch(EncoderContext& encoder, const uint8_t* sample, uint64_t width, size_t records)
      : encoder_(encoder), s_(sample), w_(width), n_(std::min(records, kMaxColumn)), rows_(width) {}

  void PricePlainBytes() {
    CheckedVector<int64_t> column(n_);
    for (uint64_t o = 0; o < w_; ++o) {
      for (size_t k = 0; k < n_; ++k) column[k] = s_[o + k * w_];
      Cell& cell = rows_[o].cells[0];
      cell.cost = StreamCostEx(encoder_.costs, column.data(), n_, true);
      cell.valid = true;
    }
  }

  void PriceTypedSlots() {
    for (uint64_t o = 0; o < w_; ++o) {
      for (int width : kWidths) {
        if (static_cast<uint64_t>(width) > w_) break;
        for (bool is_float : {false, true}) {
          if (is_float && width < 4) continue;
          for (bool big_endian : {false, true}) {
            if (big_endian && width == 1) continue;
            PriceSlot(o, width, is_float, big_endian);
          }
        }
      }
    }
  }

  // The cheapest tiling over all phases; layout takes the best.
  void Tile(RecordLayout& layout) {
    double best = 1e300;
    for (uint64_t phase = 0; phase < w_; ++phase) {
      CheckedVector<double> d(w_ + 1, 1e300);
      CheckedVector<int32_t> from(w_ + 1, -1), step(w_ + 1, -1);
      d[0] = 0;
      for (uint64_t j = 0; j < w_; ++j) {
        if (d[j] >= 1e299) continue;
        const Row& row = rows_[(phase + j) % w_];
        Relax(d, from, step, j, 1, 0, row.cells[0]);
        for (int width : kWidths) {
          const Cell& cell = row.cells[CellIndex(width)];
          if (!cell.valid || j + width > w_) continue;
          const double c = width > 1 && j % width != 0 ? cell.cost * 1.03 + 32 : cell.cost;
          Relax(d, from, step, j, width, width, Cell{c, 0, 0, {}, true});
        }
      }
      if (d[w_] < best) {
        best = d[w_];
        Take(layout, phase, from, step);
      }
    }
    layout.cost = best;
  }

 private:
  static void Relax(CheckedVector<double>& d, CheckedVector<int32_t>& from, CheckedVector<int32_t>& step, uint64_t j,
                    int span, int width, const Cell& cell) {
    if (!cell.valid) return;
    const double c = d[j] + cell.cost;
    if (c < d[j + span]) {
      d[j + span] = c;
      from[j + span] = static_cast<int32_t>(j);
      step[j + span] = width;
    }
  }

  void Take(RecordLayout& layout, uint64_t phase, const CheckedVector<int32_t>& from,
            const CheckedVector<int32_t>& step) {
    layout.width = static_cast<int64_t>(w_);
    layout.prefix = static_cast<int64_t>(phase);
    layout.slots.clear();
    for (int64_t at = static_cast<int64_t>(w_); at > 0; at = from[static_cast<size_t>(at)]) {
      const int width = step[static_cast<size_t>(at)];
      if (width == 0) continue;
      const uint64_t offset = static_cast<uint64_t>(at - width);
      const Cell& cell = rows_[(phase + offset) % w_].cells[CellIndex(width)];
      FrameSlot slot;
      slot.offset = static_cast<int64_t>(offset);
      slot.width = width;
      slot.type = cell.type;
      slot.big_endian = cell.big_endian;
      slot.stages = cell.stages;
      layout.slots.push_back(std::move(slot));
    }
    std::reverse(layout.slots.begin(), layout.slots.end());
  }

  void PriceSlot(uint64_t o, int width, bool is_float, bool big_endian) {
    if (is_float) {
      const uint64_t sign_byte = big_endian ? o % w_ : (o + width - 1) % w_;
      if (rows_[sign_byte].cells[0].cost > 2.5 * static_cast<double>(n_) + 300) return;
    }
    values_.resize(n_);
    for (size_t k = 0; k < n_; ++k) values_[k] = static_cast<long>(ReadValue(s_ + o + k * w_, width, big_endian));
    if (is_float && !PlausibleFloatPatterns(encoder_, values_, width)) return;
    doubles_.resize(n_);
    for (size_t k = 0; k < n_; ++k) doubles_[k] = AsNumber(static_cast<uint64_t>(values_[k]), width, is_float);
    RecordSlotChoice choice;
    if (!EvaluateRecordSlot(encoder_, values_, width, is_float, doubles_, choice)) return;
    Cell& cell = rows_[o].cells[CellIndex(width)];
    if (!(cell.cost > choice.cost + 16)) return;
    cell.cost = choice.cost + 16;
    cell.type = is_float ? 2 : 0;
    cell.big_endian = big_endian ? 1 : 0;
    cell.stages = std::move(choice.stages);
    cell.valid = true;
  }

  EncoderContext& encoder_;
  const uint8_t* s_;
  uint64_t w_;
  size_t n_;
  CheckedVector<Row> rows_;
  CheckedVector<long> values_;
  CheckedVector<double> doubles_;
};

// The upper median of the step estimates (x - origin) / q of the values
// whose lattice index q is largest (the last quarter by |q|), where the
// step's relative error weighs least.
double MedianStep(const CheckedVector<double>& finite, double step, double origin) {
  CheckedVector<std::pair<double, double>> pairs;
  for (double x : finite) {
    const double q = std::rint((x - origin) / step);
    if (q != 0) pairs.push_back({std::fabs(q), (x - origin) / q});
  }
  if (pairs.size() <= 63) return step;
  std::sort(pairs.begin(), pairs.end());
  CheckedVector<double> ratios;
  for (size_t i = 3 * pairs.size() / 4; i < pairs.size(); ++i) ratios.push_back(pairs[i].second);
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  return ratios[ratios.size() / 2];
}

// A grid slot's step, refined on up to 3072 records of the whole segment.
void RefineGrid(EncoderContext& encoder, const uint8_t* bytes, size_t n, const RecordLayout& layout, FrameSlot& slot) {
  const uint64_t w = static_cast<uint64_t>(layout.width);
  const CheckedVector<uint8_t> sample = RecordSample(bytes, n, w, 16, 192);
  const size_t count = sample.size() / w - 1;
  const uint64_t at = (static_cast<uint64_t>(slot.offset) + static_cast<uint64_t>(layout.prefix)) % w;
  CheckedVector<long> patterns(count);
  CheckedVector<double> finite;
  for (size_t k = 0; k < count; ++k) {
    const uint64_t v = ReadValue(sample.data() + at + k * w, slot.width, slot.big_endian != 0);
    patterns[k] = static_cast<long>(v);
    const double x = AsNumber(v, slot.width, true);
    if (std::fabs(x) <= DBL_MAX) finite.push_back(x);
  }
  if (finite.size() <= 63) return;
  CheckedVector<double> sorted = finite;
  std::sort(sorted.begin(), sorted.end());
  const double middle = sorted[sorted.size() / 2];
  CheckedVector<double> deviations;
  for (double x : finite) deviations.push_back(x - middle);
  // Equal magnitudes order negative first, so the order is fixed.
  std::sort(deviations.begin(), deviations.end(), [](double a, double b) {
    return std::fabs(a) < std::fabs(b) || (std::fabs(a) == std::fabs(b) && a < b);
  });
  SlotStage& grid = slot.stages[0];
  double refined = grid.step;
  double unused_origin = 0;
  ScanPeriods(deviations.data(), deviations.size(), refined, unused_origin);
  if (!(std::fabs(refined / grid.step - 1) < 1e-6) || grid.divisor != 0) return;
  CheckedVector<SlotStage> candidate = slot.stages;
  candidate[0].step = MedianStep(finite, refined, grid.centre);
  if (StageListCost(encoder.costs, slot.stages, patterns) > StageListCost(encoder.costs, candidate, patterns)) {
    slot.stages = candidate;
  }
}

}  // namespace

bool DiscoverRecordFrames(EncoderContext& encoder, const uint8_t* segment, size_t length, const uint8_t* sample,
                          size_t sample_length, int64_t width, RecordLayout& layout) {
  if (width < 2 || width > 512 || sample_length < static_cast<uint64_t>(width)) return false;
  const uint64_t w = static_cast<uint64_t>(width);
  const size_t records = (sample_length - w) / w;
  if (records < 64) return false;
  FrameSearch search(encoder, sample, w, records);
  search.PricePlainBytes();
  search.PriceTypedSlots();
  search.Tile(layout);
  for (FrameSlot& slot : layout.slots) {
    if (!slot.stages.empty() && slot.stages[0].kind == kSlotGrid) {
      RefineGrid(encoder, segment, length, layout, slot);
    }
  }
  return true;
}

}  // namespace mc2
