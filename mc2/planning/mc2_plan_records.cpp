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

namespace m2::dtx {

namespace {

constexpr int64_t kMinSeparatorLines = 8;
constexpr int64_t kMinCountObservations = 8;

enum RunCode : int32_t { kDerived = 0, kFromDictionary = 1, kExplicit = 2 };


bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A separator ends records: a class of literal lines only, frequent, never
// twice in a row.
bool separator_candidate(const TextDiscovery& td, size_t unit) {
  const TextClass& cls = td.classes[unit];
  if (cls.slot_count != 0) return false;
  const mcvec<int32_t>& lines = td.class_columns[unit].lines;
  if (static_cast<int64_t>(lines.size()) < kMinSeparatorLines) return false;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] - lines[i - 1] < 2) return false;
  }
  return true;
}

// Whether a separator's literal text holds a word byte: a separator of
// punctuation alone is preferred among equals.
bool has_word_bytes(const TextClass& cls) {
  for (const Segment& s : cls.layout) {
    if (s.is_literal && std::any_of(s.literal.begin(), s.literal.end(), [](char c) { return is_word_byte(c); })) {
      return true;
    }
  }
  return false;
}

size_t distinct_record_keys(const TextDiscovery& td) {
  std::set<mcvec<int32_t>> keys;
  for (const mcvec<ClassRun>& runs : td.record_runs) {
    mcvec<int32_t> key;
    for (const ClassRun& run : runs) key.push_back(run.cls);
    keys.insert(std::move(key));
  }
  return keys.size();
}

int32_t choose_separator(TextDiscovery& td) {
  int32_t choice = -1;
  size_t best_keys = 0, best_lines = 0;
  bool best_words = false;
  for (size_t unit = 0; unit < td.classes.size(); ++unit) {
    if (!separator_candidate(td, unit)) continue;
    td.split_records(static_cast<int>(unit));
    td.build_record_runs();
    const size_t keys = distinct_record_keys(td);
    const size_t lines = td.class_columns[unit].lines.size();
    const bool words = has_word_bytes(td.classes[unit]);
    const bool better = choice < 0 || keys < best_keys || (keys == best_keys && lines < best_lines) ||
                        (keys == best_keys && lines == best_lines && !words && best_words);
    if (better) {
      choice = static_cast<int32_t>(unit);
      best_keys = keys;
      best_lines = lines;
      best_words = words;
    }
  }
  td.split_records(choice);
  td.build_record_runs();
  return choice;
}

void fill_record_starts(TextDiscovery& td) {
  const size_t units = td.classes.size() + 1;
  td.record_starts.assign(units, mcvec<long>(td.record_count + 1, 0));
  for (size_t line = 0; line < td.line_count; ++line) {
    ++td.record_starts[at(td.line_classes[line])][at(td.line_records[line]) + 1];
  }
  for (mcvec<long>& starts : td.record_starts) {
    for (size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
  }
}

// The value of slot `slot` on the first line of unit `unit` in record r.
long first_value(const TextDiscovery& td, int32_t unit, int32_t slot, size_t record) {
  const long row = td.record_starts[at(unit)][record];
  return td.class_columns[at(unit)].numbers[at(slot)][at(row)];
}

bool is_integer_slot(const TextDiscovery& td, size_t unit, size_t slot) {
  const TextClass& cls = td.classes[unit];
  return cls.layout[at(cls.slot_segments[slot])].slot.kind == 0;
}

struct CountStat {
  int64_t matches = 0;
  int64_t total = 0;
};

void find_count_keys(TextDiscovery& td, int32_t separator) {
  const size_t units = td.classes.size() + 1;
  const int32_t misc = static_cast<int32_t>(td.classes.size());
  std::map<std::tuple<int32_t, int32_t, int32_t>, CountStat> stats;
  mcvec<int64_t> seen(units);
  for (size_t r = 0; r < td.record_runs.size(); ++r) {
    std::fill(seen.begin(), seen.end(), 0);
    for (const ClassRun& run : td.record_runs[r]) {
      for (size_t v = 0; v < td.classes.size(); ++v) {
        if (seen[v] == 0 || static_cast<int32_t>(v) == run.cls) continue;
        for (int32_t j = 0; j < td.classes[v].slot_count; ++j) {
          if (!is_integer_slot(td, v, at(j))) continue;
          CountStat& stat = stats[{run.cls, static_cast<int32_t>(v), j}];
          stat.total += seen[v];
          if (first_value(td, static_cast<int32_t>(v), j, r) == run.count) stat.matches += seen[v];
        }
      }
      if (run.count == 1 && run.cls != misc) ++seen[at(run.cls)];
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
    if (td.count_keys.count(u) == 0 || key_matches[u] < stat.matches) {
      td.count_keys[u] = CountKey{v, j};
      key_matches[u] = stat.matches;
    }
  }
}

// Walks the runs of every record, telling which are derived from a count
// key of a line seen earlier in the record.
template <typename Visit>
void walk_runs(const TextDiscovery& td, Visit&& visit) {
  mcvec<uint8_t> seen(td.classes.size() + 1);
  for (size_t r = 0; r < td.record_runs.size(); ++r) {
    std::fill(seen.begin(), seen.end(), 0);
    for (const ClassRun& run : td.record_runs[r]) {
      bool derived = false;
      if (const auto key = td.count_keys.find(run.cls); key != td.count_keys.end()) {
        const CountKey& k = key->second;
        derived = seen[at(k.source_unit)] != 0 && first_value(td, k.source_unit, k.source_slot, r) == run.count;
      }
      visit(r, run, derived);
      if (run.count == 1) seen[at(run.cls)] = 1;
    }
  }
}

void collect_run_lengths(TextDiscovery& td) {
  const size_t units = td.classes.size() + 1;
  mcvec<std::map<int64_t, int64_t>> counts(units);
  walk_runs(td, [&](size_t, const ClassRun& run, bool derived) {
    if (!derived) ++counts[at(run.cls)][run.count];
  });
  td.run_lengths.assign(units, {});
  for (size_t u = 0; u < units; ++u) {
    for (const auto& [length, count] : counts[u]) {
      if (count >= 2) td.run_lengths[u].insert(length);
    }
  }
}

void collect_record_shapes(TextDiscovery& td) {
  const size_t units = td.classes.size() + 1;
  td.explicit_runs.assign(units, 0);
  mcvec<mcvec<SkeletonItem>> shapes(td.record_runs.size());
  walk_runs(td, [&](size_t r, const ClassRun& run, bool derived) {
    SkeletonItem item{run.cls, kDerived, 0};
    if (!derived) {
      if (td.run_lengths[at(run.cls)].count(run.count) != 0) {
        item = SkeletonItem{run.cls, kFromDictionary, run.count};
      } else {
        item = SkeletonItem{run.cls, kExplicit, 0};
        td.explicit_runs[at(run.cls)] = 1;
      }
    }
    shapes[r].push_back(item);
  });
  mcvec<mcvec<SkeletonItem>> distinct;
  mcvec<int64_t> counts;
  for (mcvec<SkeletonItem>& shape : shapes) {
    const auto it = std::find(distinct.begin(), distinct.end(), shape);
    if (it != distinct.end()) {
      ++counts[at(it - distinct.begin())];
    } else {
      distinct.push_back(std::move(shape));
      counts.push_back(1);
    }
  }
  mcvec<size_t> order;
  for (size_t s = 0; s < distinct.size(); ++s) {
    if (counts[s] > 2) order.push_back(s);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts[a] > counts[b]; });
  td.record_shapes.clear();
  for (size_t s : order) td.record_shapes.push_back(distinct[s]);
}

}  // namespace

int32_t TextDiscovery::plan_record_structure() {
  const int32_t separator = choose_separator(*this);
  fill_record_starts(*this);
  find_count_keys(*this, separator);
  collect_run_lengths(*this);
  collect_record_shapes(*this);
  return separator;
}

}  // namespace m2::dtx
