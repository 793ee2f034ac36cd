// \file
// \brief The record structure of a text region: the class whose lines end
// records, where each class stands in each record, the count keys (a slot
// that gives the length of a later run), the run lengths worth a dictionary
// and the record shapes that recur.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "mc2/planning/mc2_text_state.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

constexpr int64_t kMinSeparatorLines = 8;
constexpr int64_t kMinCountObservations = 8;

// How a run's length is told: by a count key, by an entry of the unit's run_lengths, or on its
// own. Only kFromDictionary items carry the length within the shape.
enum RunCode : int32_t { kDerived = 0, kFromDictionary = 1, kExplicit = 2 };

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A separator ends records: a class of literal lines only, frequent, never
// twice in a row.
bool SeparatorCandidate(const TextDiscovery& td, size_t unit) {
  const TextClass& cls = td.classes[unit];
  if (cls.slot_count != 0) return false;
  const CheckedVector<int32_t>& lines = td.class_columns[unit].lines;
  if (static_cast<int64_t>(lines.size()) < kMinSeparatorLines) return false;
  // A difference of 1 means two adjacent lines, which would enclose an empty record.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] - lines[i - 1] < 2) return false;
  }
  return true;
}

// Whether a separator's literal text holds a word byte: a separator of
// punctuation alone is preferred among equals.
bool HasWordBytes(const TextClass& cls) {
  for (const Segment& s : cls.layout) {
    if (s.is_literal && std::any_of(s.literal.begin(), s.literal.end(), [](char c) { return IsWordByte(c); })) {
      return true;
    }
  }
  return false;
}

// The key is the sequence of classes without the run counts, so records with 2 and with 5 lines of
// a class before the same follower count as one kind.
size_t DistinctRecordKeys(const TextDiscovery& td) {
  std::set<CheckedVector<int32_t>> keys;
  for (const CheckedVector<ClassRun>& runs : td.record_runs) {
    CheckedVector<int32_t> key;
    for (const ClassRun& run : runs) key.push_back(run.cls);
    keys.insert(std::move(key));
  }
  return keys.size();
}

// Tries each candidate by really splitting td with it, then ranks by fewest distinct record keys,
// then fewest lines, then absence of word bytes. On a full tie the earlier class stays. Without a
// candidate the result is -1, and td is split with that value.
int32_t ChooseSeparator(TextDiscovery& td) {
  int32_t choice = -1;
  size_t best_keys = 0, best_lines = 0;
  bool best_words = false;
  for (size_t unit = 0; unit < td.classes.size(); ++unit) {
    if (!SeparatorCandidate(td, unit)) continue;
    td.SplitRecords(static_cast<int>(unit));
    td.BuildRecordRuns();
    const size_t keys = DistinctRecordKeys(td);
    const size_t lines = td.class_columns[unit].lines.size();
    const bool words = HasWordBytes(td.classes[unit]);
    const bool better = choice < 0 || keys < best_keys || (keys == best_keys && lines < best_lines) ||
                        (keys == best_keys && lines == best_lines && !words && best_words);
    if (better) {
      choice = static_cast<int32_t>(unit);
      best_keys = keys;
      best_lines = lines;
      best_words = words;
    }
  }
  // The loop leaves td split by the last candidate tried, so the split and the runs must be
  // rebuilt for the winner before later steps read them.
  td.SplitRecords(choice);
  td.BuildRecordRuns();
  return choice;
}

// Counts the lines of each unit per record one place to the right, then sums, so starts[r] is the
// unit's first row in record r. Counts of 2, 0, 3 give 0, 2, 2, 5. The extra unit after the
// classes holds lines whose class index equals classes.size().
void FillRecordStarts(TextDiscovery& td) {
  const size_t units = td.classes.size() + 1;
  td.record_starts.assign(units, CheckedVector<long>(td.record_count + 1, 0));
  for (size_t line = 0; line < td.line_count; ++line) {
    ++td.record_starts[At(td.line_classes[line])][At(td.line_records[line]) + 1];
  }
  for (CheckedVector<long>& starts : td.record_starts) {
    for (size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
  }
}

// The value of slot `slot` on the first line of unit `unit` in record r.
long FirstValue(const TextDiscovery& td, int32_t unit, int32_t slot, size_t record) {
  // The unit must have a line in this record; otherwise the start already points at a row of a
  // later record, or past the end.
  const long row = td.record_starts[At(unit)][record];
  return td.class_columns[At(unit)].numbers[At(slot)][At(row)];
}

bool IsIntegerSlot(const TextDiscovery& td, size_t unit, size_t slot) {
  const TextClass& cls = td.classes[unit];
  return cls.layout[At(cls.slot_segments[slot])].slot.kind == 0;
}

struct CountStat {
  int64_t matches = 0;
  int64_t total = 0;
};

// For every run of u, each integer slot j of a class v seen earlier in the record is tested as the
// source of the run's length. A triple (u, v, j) needs at least 8 observations and 99 percent
// matches: 99 of 100 pass, 98 do not. The separator gets no key. Relies on the tables of
// FillRecordStarts.
void FindCountKeys(TextDiscovery& td, int32_t separator) {
  const size_t units = td.classes.size() + 1;
  const int32_t misc = static_cast<int32_t>(td.classes.size());
  std::map<std::tuple<int32_t, int32_t, int32_t>, CountStat> stats;
  CheckedVector<int64_t> seen(units);
  for (size_t r = 0; r < td.record_runs.size(); ++r) {
    std::fill(seen.begin(), seen.end(), 0);
    for (const ClassRun& run : td.record_runs[r]) {
      for (size_t v = 0; v < td.classes.size(); ++v) {
        if (seen[v] == 0 || static_cast<int32_t>(v) == run.cls) continue;
        for (int32_t j = 0; j < td.classes[v].slot_count; ++j) {
          if (!IsIntegerSlot(td, v, At(j))) continue;
          CountStat& stat = stats[{run.cls, static_cast<int32_t>(v), j}];
          stat.total += seen[v];
          if (FirstValue(td, static_cast<int32_t>(v), j, r) == run.count) stat.matches += seen[v];
        }
      }
      // Counted after the comparisons, so a run sees only lines before it. Only single-line runs
      // qualify as sources, and the extra unit has no slots to offer.
      if (run.count == 1 && run.cls != misc) ++seen[At(run.cls)];
    }
  }
  td.count_keys.clear();
  std::map<int32_t, int64_t> key_matches;
  for (const auto& [triple, stat] : stats) {
    const auto& [u, v, j] = triple;
    if (stat.total < kMinCountObservations || u == separator) continue;
    if (static_cast<double>(stat.matches) < 0.99 * static_cast<double>(stat.total)) continue;
    // Following the keys from v must not lead back to u.
    bool cycle = false;
    std::set<int32_t> visited;
    // Each unit has at most one key, so this follows a single chain; the visited set guarantees
    // that it ends. If unit 1 already takes its count from 2, a key for 2 taken from 1 is refused.
    for (int32_t w = v; visited.insert(w).second;) {
      if (w == u) {
        cycle = true;
        break;
      }
      const auto next = td.count_keys.find(w);
      if (next == td.count_keys.end()) break;
      w = next->second.source_unit;
    }
    if (cycle) continue;
    // Strictly more matches are needed to replace a key, so a tie keeps the lower (v, j), the
    // map's order.
    if (td.count_keys.count(u) == 0 || key_matches[u] < stat.matches) {
      td.count_keys[u] = CountKey{v, j};
      key_matches[u] = stat.matches;
    }
  }
}

// Walks the runs of every record, telling which are derived from a count
// key of a line seen earlier in the record.
template <typename Visit>
void WalkRuns(const TextDiscovery& td, Visit&& visit) {
  CheckedVector<uint8_t> seen(td.classes.size() + 1);
  for (size_t r = 0; r < td.record_runs.size(); ++r) {
    std::fill(seen.begin(), seen.end(), 0);
    for (const ClassRun& run : td.record_runs[r]) {
      bool derived = false;
      if (const auto key = td.count_keys.find(run.cls); key != td.count_keys.end()) {
        const CountKey& k = key->second;
        // The seen test must come first, because FirstValue needs a line of the source in this
        // record. Comparing the value again catches the few records where an accepted key does not
        // hold; their runs are not derived.
        derived = seen[At(k.source_unit)] != 0 && FirstValue(td, k.source_unit, k.source_slot, r) == run.count;
      }
      visit(r, run, derived);
      if (run.count == 1) seen[At(run.cls)] = 1;
    }
  }
}

// Counts only the runs that no count key explains, so FindCountKeys must have run. A length enters
// the dictionary from its second use: 3, 3, 7 keeps just 3.
void CollectRunLengths(TextDiscovery& td) {
  const size_t units = td.classes.size() + 1;
  CheckedVector<std::map<int64_t, int64_t>> counts(units);
  WalkRuns(td, [&](size_t, const ClassRun& run, bool derived) {
    if (!derived) ++counts[At(run.cls)][run.count];
  });
  td.run_lengths.assign(units, {});
  for (size_t u = 0; u < units; ++u) {
    for (const auto& [length, count] : counts[u]) {
      if (count >= 2) td.run_lengths[u].insert(length);
    }
  }
}

// Turns each record into a list of class and run code, then keeps the shapes that occur at least
// three times. Derived and explicit items store 0 as length, so records that differ only in those
// lengths share a shape. Needs the dictionary from CollectRunLengths.
void CollectRecordShapes(TextDiscovery& td) {
  const size_t units = td.classes.size() + 1;
  td.explicit_runs.assign(units, 0);
  CheckedVector<CheckedVector<SkeletonItem>> shapes(td.record_runs.size());
  WalkRuns(td, [&](size_t r, const ClassRun& run, bool derived) {
    SkeletonItem item{run.cls, kDerived, 0};
    if (!derived) {
      if (td.run_lengths[At(run.cls)].count(run.count) != 0) {
        item = SkeletonItem{run.cls, kFromDictionary, run.count};
      } else {
        item = SkeletonItem{run.cls, kExplicit, 0};
        td.explicit_runs[At(run.cls)] = 1;
      }
    }
    shapes[r].push_back(item);
  });
  CheckedVector<CheckedVector<SkeletonItem>> distinct;
  CheckedVector<int64_t> counts;
  for (CheckedVector<SkeletonItem>& shape : shapes) {
    const auto it = std::find(distinct.begin(), distinct.end(), shape);
    if (it != distinct.end()) {
      ++counts[At(it - distinct.begin())];
    } else {
      distinct.push_back(std::move(shape));
      counts.push_back(1);
    }
  }
  CheckedVector<size_t> order;
  for (size_t s = 0; s < distinct.size(); ++s) {
    if (counts[s] > 2) order.push_back(s);
  }
  // Most frequent first; the stable sort keeps equal counts in order of first appearance.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts[a] > counts[b]; });
  td.record_shapes.clear();
  for (size_t s : order) td.record_shapes.push_back(distinct[s]);
}

}  // namespace

// The order of the calls matters: the starts depend on the chosen split, the count keys on the
// starts, the dictionary on the count keys, and the shapes on both.
int32_t TextDiscovery::PlanRecordStructure() {
  const int32_t separator = ChooseSeparator(*this);
  FillRecordStarts(*this);
  FindCountKeys(*this, separator);
  CollectRunLengths(*this);
  CollectRecordShapes(*this);
  return separator;
}

}  // namespace mc2
