// \file
// \brief The print-mode slot of long-number columns (see
// mc2_table_long_numbers.hpp).
//
// Every cell's print form comes from DetectNumberFormat; the slot's base
// scale p is the 30th percentile of the places the cells need, and each
// print mode carries the places above p as fine digits.  All tests are
// exact counts over the sample; the price is integer bit lengths plus the
// entropy of the mode uses in 1/65536 bits.
#include "mc2/discovery/mc2_table_long_numbers.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <set>
#include <tuple>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_float_print.hpp"

namespace mc2 {

namespace {

constexpr size_t kMinCells = 32;
constexpr int kLongDigits = 10;
constexpr int kMaxBase = 16;
constexpr int kMaxFine = 16;
constexpr int kMaxPlaces = 19;

int SignificantDigits(std::string_view cell) {
  int n = 0;
  for (char c : cell) {
    if (c >= '0' && c <= '9' && (n > 0 || c != '0')) ++n;
  }
  return n;
}

bool FloatForm(const FloatPrintGuess& g) {
  return g.mode == kPrintBinary32G || g.mode == kPrintBinary32Short || g.mode == kPrintBinary64Short;
}

bool ShareAtLeast(size_t part, size_t whole, double share) {
  return static_cast<double>(part) >= share * static_cast<double>(whole);
}

uint64_t BitLength(int64_t x) {
  const uint64_t m = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::bit_width(m)));
}

// (kind, precision, fine digits, ulp offset): one print mode.
using Mode = std::tuple<int, int, int, int>;

// Binary32 cells printed with %g allow several precisions: each cell takes
// the precision most cells allow (the lowest on a tie), greedily.
void ChoosePrecisions(CheckedVector<FloatPrintGuess>& guesses) {
  CheckedVector<size_t> open;
  for (size_t i = 0; i < guesses.size(); ++i) {
    if (guesses[i].mode == kPrintBinary32G && guesses[i].precision_mask != 0) open.push_back(i);
  }
  while (!open.empty()) {
    int best = -1;
    size_t best_count = 0;
    for (int p = 1; p <= 17; ++p) {
      size_t count = 0;
      for (size_t i : open) count += (guesses[i].precision_mask >> p) & 1;
      if (count > best_count) {
        best = p;
        best_count = count;
      }
    }
    if (best < 0) break;
    CheckedVector<size_t> rest;
    for (size_t i : open) {
      if ((guesses[i].precision_mask >> best) & 1) {
        guesses[i].precision = best;
      } else {
        rest.push_back(i);
      }
    }
    open = std::move(rest);
  }
}

double PlainCost(const CheckedVector<std::string_view>& cells, const Slot& plain) {
  double bits = 0;
  for (std::string_view c : cells) {
    int64_t v = 0;
    bool nz = false;
    if (plain.kind == 2) {
      bits += 8.0 * static_cast<double>(c.size()) + 8.0;
    } else if (plain.ParseNumber(c.data(), c.size(), &v, &nz)) {
      bits += static_cast<double>(BitLength(v) + 1);
    } else {
      bits += 8.0 * static_cast<double>(c.size()) + 16.0;
    }
  }
  return bits;
}

// The candidate's price; 1e300 when fewer than 95 % of the cells code.
double CandidateCost(const CheckedVector<std::string_view>& cells, const Slot& slot) {
  double bits = 0;
  size_t coded = 0;
  CheckedVector<uint64_t> uses(slot.mode_count, 0);
  for (std::string_view c : cells) {
    int64_t value = 0, fine = 0;
    int32_t mode = 0;
    if (slot.EncodeCell(c.data(), c.size(), &value, &mode, &fine, 0)) {
      ++coded;
      ++uses[static_cast<size_t>(mode)];
      bits +=
          static_cast<double>(BitLength(value) + (10 * slot.mode_fine_digits[static_cast<size_t>(mode)] + 2) / 3 + 1);
    } else {
      bits += 8.0 * static_cast<double>(c.size()) + 16.0;
    }
  }
  if (!ShareAtLeast(coded, cells.size(), 0.95)) return 1e300;
  uint64_t total = 0;
  int64_t entropy = 0;
  for (uint64_t u : uses) {
    total += u;
    entropy -= static_cast<int64_t>(u) * static_cast<int64_t>(Log2Q16(u));
  }
  entropy += static_cast<int64_t>(total) * static_cast<int64_t>(Log2Q16(total));
  return bits + static_cast<double>(entropy) / 65536.0 + 32.0 * slot.mode_count;
}

}  // namespace

bool LongNumberFormat(const CheckedVector<std::string_view>& sample, const Slot& plain, Slot& out) {
  const size_t n = sample.size();
  if (n < kMinCells) return false;
  size_t long_cells = 0;
  for (std::string_view c : sample) long_cells += SignificantDigits(c) >= kLongDigits ? 1 : 0;
  if (!ShareAtLeast(long_cells, n, 0.05)) return false;

  CheckedVector<FloatPrintGuess> guesses(n);
  size_t head_floats = 0, floats = 0, formed = 0;
  for (size_t i = 0; i < n; ++i) {
    DetectNumberFormat(sample[i].size(), sample[i].data(), &guesses[i]);
    const bool is_float = FloatForm(guesses[i]);
    if (i < 128) head_floats += is_float ? 1 : 0;
    if (i == std::min<size_t>(n, 128) - 1 && !ShareAtLeast(head_floats, std::min<size_t>(n, 128), 0.05)) {
      return false;  // a cheap look at the head first
    }
    floats += is_float ? 1 : 0;
    formed += guesses[i].mode >= 0 ? 1 : 0;
  }
  if (!ShareAtLeast(floats, n, 0.05) || !ShareAtLeast(formed, n, 0.95)) return false;
  const std::set<std::string_view> distinct(sample.begin(), sample.end());
  if (2 * distinct.size() < n) return false;

  CheckedVector<int> places;
  for (const FloatPrintGuess& g : guesses) {
    if (g.mode >= 0) places.push_back(g.decimals);
  }
  std::sort(places.begin(), places.end());
  const int p = places[places.size() * 3 / 10];
  if (p >= kMaxBase) return false;

  ChoosePrecisions(guesses);
  std::set<Mode> modes;
  for (const FloatPrintGuess& g : guesses) {
    if (g.mode < 0 || g.decimals >= kMaxPlaces) continue;
    const int fine = std::max(0, g.decimals - p);
    if (fine >= kMaxFine) continue;
    modes.insert({g.mode, g.precision, fine, g.ulp_offset});
  }
  if (modes.empty() || modes.size() > kMaxPrintModes) return false;

  Slot slot = plain;
  slot.kind = 5;
  slot.lead_zero = true;
  slot.float_print = 1;
  slot.decimals = static_cast<uint32_t>(p);
  slot.width = 0;
  slot.mode_count = static_cast<uint32_t>(modes.size());
  size_t i = 0;
  for (const auto& [kind, precision, fine, ulps] : modes) {
    slot.mode_kind[i] = static_cast<uint8_t>(kind);
    slot.mode_precision[i] = static_cast<uint8_t>(precision);
    slot.mode_fine_digits[i] = static_cast<uint8_t>(fine);
    slot.mode_ulp_offset[i] = static_cast<int8_t>(ulps);
    ++i;
  }
  const double candidate = CandidateCost(sample, slot);
  if (!(candidate < 0.9 * PlainCost(sample, plain))) return false;
  out = slot;
  return true;
}

}  // namespace mc2
