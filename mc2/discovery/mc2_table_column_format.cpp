// \file
// \brief Table column layouts (see mc2_table_column_format.hpp).
//
// Every choice is made on a sample of at most 1536 cells, so a column of
// any length costs the same; the split of text cells by shape is checked by
// reading the sample back under the new layout before it is taken.
#include "mc2/discovery/mc2_table_column_format.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "mc2/discovery/mc2_table_long_numbers.hpp"
#include "mc2/mc2_line_match.hpp"

namespace mc2 {

namespace {

constexpr size_t kSampleCells = 1536;
constexpr size_t kMaxShapeRuns = 32;
constexpr double kShapeShare = 0.9;
constexpr double kSplitShare = 0.98;
constexpr double kReadBackShare = 0.85;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

CheckedVector<std::string_view> SampleCells(CellList cells) {
  const size_t n = cells.size();
  const size_t step = std::max<size_t>(1, (n + kSampleCells - 1) / kSampleCells);
  CheckedVector<std::string_view> sample;
  for (size_t i = 0; i < n; i += step) sample.push_back(cells[i]);
  return sample;
}

Slot IntegerFormat() {
  Slot s;
  s.lead_zero = true;
  return s;
}

SegmentList OneSlot(const Slot& format) {
  SegmentList list;
  PushSlotSegment(list, format);
  return list;
}

// The runs of every cell, and the pattern they share.
struct ShapeSplit {
  CheckedVector<std::string_view> cells;
  CheckedVector<CheckedVector<CellRun>> runs;
  size_t pattern_runs = 0;  ///< k
  bool prefix = false;      ///< cells may go on after the k-th run
  uint64_t hash = 0;
};

// The most frequent shape hash of the first k runs, with its count and the
// count of cells that have exactly k runs under it (ties: first seen).
struct HashCount {
  uint64_t hash = 0;
  size_t cells = 0;
  size_t exact = 0;
};

HashCount MostCommonShape(const ShapeSplit& s, const CheckedVector<uint64_t>& hashes, size_t k) {
  std::unordered_map<uint64_t, std::pair<size_t, size_t>> counts;
  CheckedVector<uint64_t> order;
  for (size_t i = 0; i < s.cells.size(); ++i) {
    if (s.runs[i].size() < k) continue;
    auto [it, added] = counts.try_emplace(hashes[i], 0, 0);
    if (added) order.push_back(hashes[i]);
    ++it->second.first;
    if (s.runs[i].size() == k) ++it->second.second;
  }
  HashCount best;
  for (uint64_t h : order) {
    const auto& [cells, exact] = counts[h];
    if (cells > best.cells) best = {h, cells, exact};
  }
  return best;
}

// Finds the pattern of step 2: false when the column stays one token.
bool FindShapePattern(ShapeSplit& s) {
  size_t most_runs = 0;
  for (const auto& r : s.runs) most_runs = std::max(most_runs, r.size());
  const size_t m = std::min(kMaxShapeRuns, most_runs);
  const double need = kShapeShare * static_cast<double>(s.cells.size());
  CheckedVector<uint64_t> hashes(s.cells.size(), kShapeHashSeed);
  uint64_t previous_hash = 0;
  for (size_t k = 1; k <= m; ++k) {
    for (size_t i = 0; i < s.cells.size(); ++i) {
      if (s.runs[i].size() >= k) hashes[i] = ExtendShapeHash(hashes[i], s.runs[i][k - 1], s.cells[i]);
    }
    const HashCount best = MostCommonShape(s, hashes, k);
    if (static_cast<double>(best.cells) < need) {
      if (k - 1 < 2) return false;
      s.pattern_runs = k - 1;
      s.prefix = true;
      s.hash = previous_hash;
      return true;
    }
    if (static_cast<double>(best.exact) >= need) {
      s.pattern_runs = k;
      s.hash = best.hash;
      return true;
    }
    previous_hash = best.hash;
    if (k + 1 > m) {
      if (k < 2) return false;
      s.pattern_runs = k;
      s.prefix = true;
      s.hash = best.hash;
      return true;
    }
  }
  return false;
}

// The bytes of every following cell at each position (the rest of a
// prefix-pattern cell is one more position).
CheckedVector<CheckedVector<std::string_view>> PositionTexts(const ShapeSplit& s, CheckedVector<uint8_t>& first_kinds) {
  const size_t k = s.pattern_runs;
  const size_t positions = k + (s.prefix ? 1 : 0);
  CheckedVector<CheckedVector<std::string_view>> texts(positions);
  first_kinds.assign(positions, 0);
  bool first = true;
  for (size_t i = 0; i < s.cells.size(); ++i) {
    const CheckedVector<CellRun>& runs = s.runs[i];
    if (runs.size() < k || (!s.prefix && runs.size() != k)) continue;
    uint64_t h = kShapeHashSeed;
    for (size_t j = 0; j < k; ++j) h = ExtendShapeHash(h, runs[j], s.cells[i]);
    if (h != s.hash) continue;
    for (size_t j = 0; j < k; ++j) {
      texts[j].push_back(s.cells[i].substr(runs[j].start, runs[j].end - runs[j].start));
      if (first) first_kinds[j] = runs[j].kind;
    }
    if (s.prefix) texts[k].push_back(s.cells[i].substr(k == 0 ? 0 : runs[k - 1].end));
    first = false;
  }
  return texts;
}

bool AllSame(const CheckedVector<std::string_view>& texts) {
  return std::all_of(texts.begin(), texts.end(), [&](std::string_view t) { return t == texts[0]; });
}

// A decimal number run split at its point into two integer slots, when both
// halves read as integers.
bool SplitAtPoint(const CheckedVector<std::string_view>& texts, SegmentList& list) {
  CheckedVector<std::string_view> whole, fraction;
  for (std::string_view t : texts) {
    const size_t point = t.find('.');
    if (t.empty() || t[0] == '+' || t[0] == '-' || point == std::string_view::npos || point == 0 ||
        point + 1 == t.size()) {
      return false;
    }
    whole.push_back(t.substr(0, point));
    fraction.push_back(t.substr(point + 1));
  }
  const Slot a = InferColumnFormat(whole, kSplitShare);
  const Slot b = InferColumnFormat(fraction, kSplitShare);
  if (a.kind != 0 || b.kind != 0) return false;
  PushSlotSegment(list, a);
  AppendLiteral(list, ".");
  PushSlotSegment(list, b);
  return true;
}

// Step 3 and 4 of the shape path: the layout, or an empty list when the
// split is refused.
SegmentList ShapeLayout(const ShapeSplit& s) {
  CheckedVector<uint8_t> first_kinds;
  const CheckedVector<CheckedVector<std::string_view>> texts = PositionTexts(s, first_kinds);
  if (texts.empty() || texts[0].empty()) return {};
  SegmentList list;
  for (size_t p = 0; p < texts.size(); ++p) {
    if (AllSame(texts[p])) {
      AppendLiteral(list, texts[p][0]);
      continue;
    }
    const Slot format = InferColumnFormat(texts[p], kSplitShare);
    if (format.kind != 2) {
      PushSlotSegment(list, format);
      continue;
    }
    if (first_kinds[p] == 1 && SplitAtPoint(texts[p], list)) continue;
    // The token runs on to the next position that every cell shares.
    PushSlotSegment(list, TableTokenFormat());
    while (p + 1 < texts.size() && !AllSame(texts[p + 1])) ++p;
  }
  // A token slot needs a literal after it to know where it ends.
  bool has_slot = false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].is_literal) continue;
    has_slot = true;
    if (list[i].slot.kind == 2 && i + 1 < list.size() && !list[i + 1].is_literal) return {};
  }
  if (!has_slot) return {};
  return list;
}

bool ReadsBack(const SegmentList& layout, const CheckedVector<std::string_view>& cells) {
  size_t slots = 0;
  for (const Segment& x : layout) slots += x.is_literal ? 0 : 1;
  CheckedVector<SlotCell> matched(slots);
  CheckedVector<std::string> tokens(slots), exceptions(slots);
  size_t read = 0;
  for (std::string_view cell : cells) {
    if (MatchLineSegments(layout, cell.data(), cell.size(), matched, tokens, exceptions)) ++read;
  }
  return static_cast<double>(read) >= kReadBackShare * static_cast<double>(cells.size());
}

}  // namespace

Slot TableTokenFormat() {
  Slot s = TokenFormat();
  s.lead_zero = true;
  return s;
}

bool IsPlainInteger(std::string_view cell) {
  size_t i = !cell.empty() && cell[0] == '-' ? 1 : 0;
  const size_t digits = cell.size() - i;
  if (digits < 1 || digits > 18) return false;
  if (cell[i] == '0' && (digits > 1 || i == 1)) return false;
  for (; i < cell.size(); ++i) {
    if (!IsDigit(cell[i])) return false;
  }
  return true;
}

void CellRuns(std::string_view cell, CheckedVector<CellRun>& runs) {
  runs.clear();
  const size_t n = cell.size();
  size_t i = 0;
  while (i < n) {
    const size_t start = i;
    const char c = cell[i];
    const bool sign_allowed = i == 0 || !(IsDigit(cell[i - 1]) || IsLetter(cell[i - 1]));
    const bool signed_number = (c == '+' || c == '-') && sign_allowed && i + 1 < n && IsDigit(cell[i + 1]);
    uint8_t kind = 4;
    if (IsDigit(c) || signed_number) {
      kind = 1;
      i += signed_number ? 1 : 0;
      while (i < n && IsDigit(cell[i])) ++i;
      if (i + 1 < n && cell[i] == '.' && IsDigit(cell[i + 1])) {
        ++i;
        while (i < n && IsDigit(cell[i])) ++i;
      }
    } else if (IsLetter(c)) {
      kind = 2;
      while (i < n && IsLetter(cell[i])) ++i;
    } else if (c == ' ') {
      kind = 3;
      while (i < n && cell[i] == ' ') ++i;
    } else {
      ++i;
    }
    runs.push_back({kind, static_cast<uint32_t>(start), static_cast<uint32_t>(i)});
  }
}

uint64_t ExtendShapeHash(uint64_t hash, const CellRun& run, std::string_view cell) {
  const uint64_t byte = run.kind == 4 ? static_cast<uint8_t>(cell[run.start]) : 0;
  hash ^= (run.kind | byte << 8) + 0x9e3779b97f4a7c15ull;
  hash *= 0xbf58476d1ce4e5b9ull;
  return hash ^ (hash >> 31);
}

SegmentList TableColumnFormat(CellList cells) {
  if (cells.empty()) return OneSlot(TableTokenFormat());
  const CheckedVector<std::string_view> sample = SampleCells(cells);
  if (std::all_of(sample.begin(), sample.end(), IsPlainInteger)) return OneSlot(IntegerFormat());
  const Slot format = InferColumnFormat(sample, 0.95);
  Slot printed;
  if (LongNumberFormat(sample, format, printed)) return OneSlot(printed);
  if (format.kind != 2) return OneSlot(format);

  ShapeSplit split;
  split.cells = sample;
  split.runs.resize(sample.size());
  for (size_t i = 0; i < sample.size(); ++i) CellRuns(sample[i], split.runs[i]);
  if (!FindShapePattern(split)) return OneSlot(TableTokenFormat());
  SegmentList layout = ShapeLayout(split);
  if (layout.empty() || !ReadsBack(layout, sample)) return OneSlot(TableTokenFormat());
  return layout;
}

}  // namespace mc2
