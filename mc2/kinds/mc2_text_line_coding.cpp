// \file
// \brief EncodeTextLines (see mc2_text_line_coding.hpp).
//
// Streams, in the order the line decoder takes them: "skel" (per group the
// index of its stored skeleton, or the skeleton count for an escape), the
// escape skeletons ("esc.len", "esc.cls", "esc.kind", "esc.k") when a
// group escapes, "runs" of every class that has runs, the columns of every
// structured class in decode order, the "bytes" of every unstructured class
// (its lines, each with its line feed), and "tail".
//
// Besides the Part's failures, a few texts are refused that the decoder
// would give back wrong: a number cell whose print flag or exception the
// line printer does not honour (a flag on a slot without negative-zero
// flags, either on a hexadecimal slot), line counts for a class without a
// "runs" stream, a class with lines that the decode order leaves out, and
// source lines (which no writer of this system sets).
#include "mc2/kinds/mc2_text_line_coding.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mc2/kinds/mc2_class_columns.hpp"
#include "mc2/mc2_line_match.hpp"
#include "mc2/mc2_token_context.hpp"

namespace mc2 {

namespace {

using Streams = CheckedVector<CheckedVector<long>>;

struct Line {
  size_t start;
  size_t end;  ///< the offset of its line feed
};

struct Run {
  size_t cls;
  size_t first_line;  ///< index into the text's lines
  uint64_t count;
};

[[noreturn]] void Fail(const std::string& what) { RaiseRuntimeError("text: " + what); }

// Matches every line of a structured class and fills its columns.
void ParseClassLines(const TokenClass& cls, size_t c, const CheckedVector<size_t>& lines_of_class,
                     const CheckedVector<Line>& lines, const uint8_t* text, ClassColumns& columns) {
  const size_t slots = static_cast<size_t>(std::max(cls.slot_count, 0));
  columns.SizeFor(slots);
  CheckedVector<SlotCell> cells(slots);
  CheckedVector<std::string> tokens(slots), exceptions(slots);
  CheckedVector<long> previous(slots, 0);
  for (size_t row = 0; row < lines_of_class.size(); ++row) {
    const size_t index = lines_of_class[row];
    const Line& line = lines[index];
    const char* at = reinterpret_cast<const char*>(text + line.start);
    bool ok = MatchLineSegments(cls.items, at, line.end - line.start, cells, tokens, exceptions);
    for (size_t s = 0; ok && s < slots; ++s) {
      const Slot& slot = ClassSlotAt(cls, s);
      if (slot.kind == 2) continue;
      const bool printed_as_value = slot.kind == 3 || !slot.negative_zeros;
      if ((cells[s].state == 1 && slot.kind == 3) || (cells[s].negative_zero && printed_as_value)) ok = false;
    }
    if (!ok) RaiseRuntimeError("line " + std::to_string(index) + " does not parse as class " + std::to_string(c));
    for (size_t s = 0; s < slots; ++s) {
      if (ClassSlotAt(cls, s).kind == 2) {
        columns.tokens[s].push_back(std::move(tokens[s]));
        continue;
      }
      if (cells[s].state == 1) {
        columns.exception_rows[s].push_back(static_cast<int32_t>(row));
        columns.exception_texts[s].push_back(std::move(exceptions[s]));
        columns.values[s].push_back(previous[s]);
        columns.print_flags[s].push_back(0);
        continue;
      }
      previous[s] = cells[s].value;
      columns.values[s].push_back(cells[s].value);
      columns.print_flags[s].push_back(cells[s].negative_zero ? 1 : 0);
    }
  }
}

using SkeletonKey = std::vector<std::tuple<int32_t, int32_t, int64_t>>;

SkeletonKey KeyOf(const CheckedVector<SkeletonItem>& items) {
  SkeletonKey key;
  for (const SkeletonItem& item : items) key.emplace_back(item.cls, item.kind, item.k);
  return key;
}

class LineCoder {
 public:
  LineCoder(const TokenProgram& program, const ColumnScratch& hints, const uint8_t* text, size_t length)
      : program_(program), hints_(hints), text_(text), length_(length), classes_(program.classes.size()) {}

  void Encode(Streams& streams) {
    if (program_.source_lines > 0) Fail("source lines are not written");
    SplitLines();
    AssignGroups();
    CheckClassOrder();
    ctx_.SizeForProgram(program_);
    ctx_.row_lines.assign(classes_, {});
    ctx_.line_rows.assign(classes_, {});
    ctx_.line_count = static_cast<int64_t>(groups_);
    for (size_t c = 0; c < classes_; ++c) {
      for (size_t i : lines_of_[c]) ctx_.row_lines[c].push_back(static_cast<long>(group_of_[i]));
    }
    columns_.resize(classes_);
    for (size_t c = 0; c < classes_; ++c) {
      const TokenClass& cls = program_.classes[c];
      if (!cls.structured) continue;
      ParseClassLines(cls, c, lines_of_[c], lines_, text_, columns_[c]);
      for (size_t s = 0; s < columns_[c].values.size(); ++s) {
        if (ClassSlotAt(cls, s).kind != 2) ctx_.values[c][s] = columns_[c].values[s];
      }
    }
    CodeSkeletons(streams);
    for (size_t c = 0; c < classes_; ++c) {
      if (program_.classes[c].has_runs) streams.push_back(runs_[c]);
    }
    for (int32_t x : program_.class_order) {
      const size_t c = static_cast<size_t>(x);
      if (!program_.classes[c].structured) continue;
      EncodeClassColumns(program_, &hints_, c, columns_[c], lines_of_[c].size(), ctx_, streams);
    }
    for (size_t c = 0; c < classes_; ++c) {
      if (program_.classes[c].structured) continue;
      CheckedVector<long> bytes;
      for (size_t i : lines_of_[c]) {
        for (size_t p = lines_[i].start; p <= lines_[i].end; ++p) bytes.push_back(text_[p]);
      }
      streams.push_back(std::move(bytes));
    }
    CheckedVector<long> tail;
    for (size_t p = tail_start_; p < length_; ++p) tail.push_back(text_[p]);
    streams.push_back(std::move(tail));
  }

 private:
  void SplitLines() {
    size_t start = 0;
    for (size_t p = 0; p < length_; ++p) {
      if (text_[p] != '\n') continue;
      lines_.push_back({start, p});
      start = p + 1;
    }
    tail_start_ = start;
    if (hints_.line_units.size() != lines_.size()) RaiseRuntimeError("hint line count differs");
    lines_of_.assign(classes_, {});
    class_of_.resize(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) {
      const long c = hints_.line_units[i];
      if (c < 0 || static_cast<size_t>(c) >= classes_) RaiseIndexOutOfRange();
      class_of_[i] = static_cast<size_t>(c);
      lines_of_[class_of_[i]].push_back(i);
    }
  }

  void AssignGroups() {
    group_of_.assign(lines_.size(), 0);
    const int32_t end_class = program_.group_end_class;
    size_t group = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
      group_of_[i] = group;
      if (end_class >= 0 && class_of_[i] == static_cast<size_t>(end_class)) ++group;
    }
    groups_ = lines_.empty() ? 0 : group_of_.back() + 1;
    // Runs: a new group or a new class starts one.
    group_runs_.assign(groups_, {});
    for (size_t i = 0; i < lines_.size(); ++i) {
      CheckedVector<Run>& runs = group_runs_[group_of_[i]];
      if (!runs.empty() && runs.back().cls == class_of_[i]) {
        ++runs.back().count;
      } else {
        runs.push_back({class_of_[i], i, 1});
      }
    }
  }

  // Every class with lines decodes once, in the decode order.
  void CheckClassOrder() {
    order_position_.assign(classes_, SIZE_MAX);
    for (size_t k = 0; k < program_.class_order.size(); ++k) {
      const int32_t x = program_.class_order[k];
      if (x < 0 || static_cast<size_t>(x) >= classes_) RaiseIndexOutOfRange();
      if (order_position_[static_cast<size_t>(x)] != SIZE_MAX) Fail("class order");
      order_position_[static_cast<size_t>(x)] = k;
    }
    for (size_t c = 0; c < classes_; ++c) {
      if (!lines_of_[c].empty() && order_position_[c] == SIZE_MAX) {
        Fail("class " + std::to_string(c) + " is not in the decode order");
      }
    }
  }

  // The last count link naming class c, as the decoder takes it.
  const CountLink* LinkOf(size_t c) const {
    const CountLink* link = nullptr;
    for (const CountLink& l : program_.count_links) {
      if (l.cls >= 0 && static_cast<size_t>(l.cls) == c) link = &l;
    }
    return link;
  }

  // True when the run's count is the linked value: the source class decodes
  // before c, its first run in this group (of one line) comes earlier, and
  // that line's value of the source column is the count.
  bool LinkedCount(const CheckedVector<Run>& runs, size_t r) const {
    const Run& run = runs[r];
    const CountLink* link = LinkOf(run.cls);
    if (link == nullptr || link->source_class < 0 || static_cast<size_t>(link->source_class) >= classes_) return false;
    const size_t d = static_cast<size_t>(link->source_class);
    if (order_position_[d] >= order_position_[run.cls]) return false;
    for (size_t q = 0; q < r; ++q) {
      if (runs[q].cls != d) continue;
      if (runs[q].count != 1) return false;
      const CheckedVector<CheckedVector<long>>& values = ctx_.values[d];
      if (link->source_slot < 0 || static_cast<size_t>(link->source_slot) >= values.size()) return false;
      const CheckedVector<long>& column = values[static_cast<size_t>(link->source_slot)];
      const size_t row = RowInClass(d, runs[q].first_line);
      return row < column.size() && column[row] == static_cast<long>(run.count);
    }
    return false;
  }

  size_t RowInClass(size_t c, size_t line) const {
    const CheckedVector<size_t>& lines = lines_of_[c];
    return static_cast<size_t>(std::lower_bound(lines.begin(), lines.end(), line) - lines.begin());
  }

  bool LiteralCount(size_t c, uint64_t count) const {
    if (c >= hints_.run_dicts.size()) return false;
    for (long v : hints_.run_dicts[c]) {
      if (v >= 0 && static_cast<uint64_t>(v) == count) return true;
    }
    return false;
  }

  void CodeSkeletons(Streams& streams) {
    std::map<SkeletonKey, size_t> stored;
    for (size_t k = 0; k < program_.skeletons.size(); ++k) stored.emplace(KeyOf(program_.skeletons[k]), k);
    runs_.assign(classes_, {});
    CheckedVector<long> skel, esc_len, esc_cls, esc_kind, esc_k;
    for (const CheckedVector<Run>& runs : group_runs_) {
      CheckedVector<SkeletonItem> items;
      for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        SkeletonItem item{static_cast<int32_t>(run.cls), 2, 0};
        if (LinkedCount(runs, r)) {
          item.kind = 0;
        } else if (LiteralCount(run.cls, run.count)) {
          item.kind = 1;
          item.k = static_cast<int64_t>(run.count);
        } else {
          if (!program_.classes[run.cls].has_runs) {
            Fail("class " + std::to_string(run.cls) + " has line counts but no runs stream");
          }
          runs_[run.cls].push_back(static_cast<long>(run.count));
        }
        items.push_back(item);
      }
      const auto hit = stored.find(KeyOf(items));
      if (hit != stored.end()) {
        skel.push_back(static_cast<long>(hit->second));
        continue;
      }
      skel.push_back(static_cast<long>(program_.skeletons.size()));
      esc_len.push_back(static_cast<long>(items.size()));
      for (const SkeletonItem& item : items) {
        esc_cls.push_back(item.cls);
        esc_kind.push_back(item.kind);
        esc_k.push_back(item.k);
      }
    }
    const bool escaped = !esc_len.empty();
    streams.push_back(std::move(skel));
    if (!escaped) return;
    streams.push_back(std::move(esc_len));
    streams.push_back(std::move(esc_cls));
    streams.push_back(std::move(esc_kind));
    streams.push_back(std::move(esc_k));
  }

  const TokenProgram& program_;
  const ColumnScratch& hints_;
  const uint8_t* text_;
  size_t length_;
  size_t classes_;
  CheckedVector<Line> lines_;
  size_t tail_start_ = 0;
  CheckedVector<size_t> class_of_;
  CheckedVector<CheckedVector<size_t>> lines_of_;
  CheckedVector<size_t> group_of_;
  size_t groups_ = 0;
  CheckedVector<CheckedVector<Run>> group_runs_;
  CheckedVector<size_t> order_position_;
  CheckedVector<ClassColumns> columns_;
  CheckedVector<CheckedVector<long>> runs_;
  TokenContext ctx_;
};

}  // namespace

void EncodeTextLines(const TokenProgram& program, const ColumnScratch& hints, const uint8_t* text, size_t length,
                     CheckedVector<CheckedVector<long>>& streams) {
  LineCoder(program, hints, text, length).Encode(streams);
}

void TakeHintStreams(HintStreams& store, CheckedVector<CheckedVector<long>>& streams) {
  for (CheckedVector<long>& s : store.streams) streams.push_back(std::move(s));
  store.streams.clear();
  store.ready = false;
}

}  // namespace mc2
