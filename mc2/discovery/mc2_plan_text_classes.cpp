// \file
// \brief The text class planner: line classes become the templates and
// units of a text region's class program (follow groups for free lines
// after a fixed line, merged classes, units in order of first line), every
// line is assigned, and the record structure and numeric plans finish it.
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "mc2/discovery/mc2_cell_format.hpp"
#include "mc2/discovery/mc2_line_tokens.hpp"
#include "mc2/discovery/mc2_segment_list.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "mc2/planning/mc2_text_state.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

// The sum of the head and spread counts below, so a class is sampled only when it has more lines
// than a sample would hold.
constexpr size_t kSampleLines = 1200;
constexpr size_t kSampleHead = 200;
constexpr size_t kSampleSpread = 1000;
constexpr size_t kMergeFactor = 4;
// Has the value of kValueMarker in mc2_line_tokens.hpp. MarkupTemplate takes one scanned span per
// such byte in a shape key, so the two must stay equal.
constexpr char kMarkupSlot = 3;


// Free lines after a line of one literal class.
struct FollowGroup {
  // The text of the literal class the lines follow. MakeUnits uses it to find that class's unit.
  std::string name;
  CheckedVector<uint32_t> lines;
};

struct Unit {
  uint64_t first_line = 0;
  bool is_group = false;
  size_t index = 0;  ///< into the classes or the follow groups
};

// Works in stages that hand results on through the members: line groups become templates,
// templates become units, and a unit's index is its class number in the program. Each stage relies
// on the ones before it, so Run's order must be kept.
class TextPlanner {
 public:
  TextPlanner(EncoderContext& encoder, TextDiscovery& td, bool sample) : encoder_(encoder), td_(td), sample_(sample) {}

  // Returns 1 when too much text stays outside the classes and 2 when a sampled template missed a
  // line of its class; otherwise the result is that of PlanTextNumbers.
  int Run() {
    GroupLines(td_, td_.delimiter, td_.min_class_size, nullptr, classes_, td_.markup != 0);
    FindFollowGroups();
    MakeTemplates();
    MakeUnits();
    MakeProgram();
    // Needs the three lookup tables from MakeUnits and the classes and columns already in place;
    // line_classes is read only after this call.
    td_.AssignLineClasses(literal_units_, fine_units_, shape_units_);
    if (sampled_ && ClassLineLeftOut()) return 2;
    td_.misc_bytes = 0;
    // Lines that fit no unit carry the number just after the last unit, which is also the index of
    // "misc" in the program's class list.
    const int32_t misc = static_cast<int32_t>(units_.size());
    for (size_t i = 0; i < td_.line_count; ++i) {
      if (td_.line_classes[i] == misc) td_.misc_bytes += td_.line_ends[i] - td_.line_starts[i] + 1;
    }
    td_.sand->program.group_end_class = td_.PlanRecordStructure();
    // Counts the text from tail_offset on plus the misc lines. For 10000 bytes of text, a tail of
    // 300 and 800 misc bytes make 1100, which is over the limit of 1000.
    const double uncovered = static_cast<double>(td_.text_length - td_.tail_offset) + static_cast<double>(td_.misc_bytes);
    if (uncovered > 0.1 * static_cast<double>(td_.text_length)) return 1;
    return PlanTextNumbers(td_);
  }

 private:
  bool IsLiteral(size_t cls) const { return classes_[cls].mode == 'x'; }

  // Lines that follow a line of a literal class form a group of their own
  // when most of them are free text of no one class.
  void FindFollowGroups() {
    if (td_.line_count < 2) return;
    // -1 marks a line that belongs to no class.
    CheckedVector<int32_t> line_class(td_.line_count, -1);
    for (size_t c = 0; c < classes_.size(); ++c) {
      for (uint32_t line : classes_[c].lines) line_class[line] = static_cast<int32_t>(c);
    }
    std::map<int32_t, size_t> group_of;
    CheckedVector<std::pair<int32_t, CheckedVector<uint32_t>>> candidates;
    // A line has just one line before it, so it enters at most one candidate list, and the groups
    // never overlap.
    for (size_t i = 1; i < td_.line_count; ++i) {
      const int32_t c = line_class[i - 1];
      if (c < 0 || !IsLiteral(At(c))) continue;
      // The map holds positions in candidates, which keeps the candidates in order of first
      // appearance in the text.
      auto [it, added] = group_of.try_emplace(c, candidates.size());
      if (added) candidates.push_back({c, {}});
      candidates[it->second].second.push_back(static_cast<uint32_t>(i));
    }
    if (td_.markup != 0) return;
    CheckedVector<char> mask(td_.line_count, 0);
    for (const auto& [c, lines] : candidates) {
      const size_t n = lines.size();
      if (n < td_.min_class_size) continue;
      size_t free_lines = 0;
      std::map<int32_t, size_t> shared;
      size_t most = 1;
      for (uint32_t line : lines) {
        const int32_t k = line_class[line];
        // Free means without a class or in a class that is not literal. Of 10 followers at least 5
        // must be free, and no single class may hold 9 or more of them.
        if (k < 0 || !IsLiteral(At(k))) ++free_lines;
        if (k >= 0) most = std::max(most, ++shared[k]);
      }
      const double nd = static_cast<double>(n);
      if (static_cast<double>(free_lines) / nd >= 0.5 && static_cast<double>(most) < 0.9 * nd) {
        // Stores the literal class's text rather than its index, because classes_ is passed to
        // GroupLines again below and an old index need not fit the new list.
        groups_.push_back(FollowGroup{classes_[At(c)].text, lines});
        for (uint32_t line : lines) mask[line] = 1;
      }
    }
    // Groups the lines a second time, now with the mask that marks those taken by follow groups.
    if (!groups_.empty()) GroupLines(td_, td_.delimiter, td_.min_class_size, &mask, classes_, td_.markup != 0);
  }

  CheckedVector<std::string_view> Views(const CheckedVector<uint32_t>& lines) const {
    CheckedVector<std::string_view> out;
    for (uint32_t line : lines) out.push_back(td_.Line(line));
    return out;
  }

  // A large class is templated from its first 200 lines and 1000 spread
  // over the rest; the assignment then tells whether the template fits.
  CheckedVector<uint32_t> TemplateLines(const CheckedVector<uint32_t>& lines) {
    if (!sample_ || lines.size() <= kSampleLines) return lines;
    // Tells Run to check after the assignment that no class line was left out, since a template
    // made from a sample has not seen every line.
    sampled_ = true;
    CheckedVector<uint32_t> out(lines.begin(), lines.begin() + kSampleHead);
    const size_t rest = lines.size() - kSampleHead;
    const size_t step = rest > 1999 ? rest / kSampleSpread : 1;
    for (size_t k = 0; k < kSampleSpread && k * step < rest; ++k) out.push_back(lines[kSampleHead + k * step]);
    return out;
  }

  // Stops at the first line that does not match. The class is not const because its parse buffers
  // are handed to the matcher.
  bool ParsesAll(TextClass& cls, const CheckedVector<uint32_t>& lines) {
    for (uint32_t line : lines) {
      const std::string_view text = td_.Line(line);
      if (!MatchLineSegments(cls.layout, text.data(), text.size(), cls.parsed_values, cls.parsed_texts,
                             cls.exception_texts)) {
        return false;
      }
    }
    return true;
  }

  // Builds the layout from the group's shape key, turning the bytes between markers into literals
  // and each marker into a column of cells, one from every line.
  void MarkupTemplate(const LineGroup& group, const CheckedVector<uint32_t>& lines, CheckedVector<Segment>& out) {
    CheckedVector<ValueSpans> spans(lines.size());
    std::string skeleton;
    for (size_t r = 0; r < lines.size(); ++r) {
      const std::string_view text = td_.Line(lines[r]);
      // Only the spans are used; the skeleton string is scratch space shared by all lines.
      ScanMarkupSpans(text.data(), text.size(), skeleton, &spans[r]);
    }
    const std::string& shape = td_.shape_keys[group.param];
    std::string pending;
    size_t slot = 0;
    for (char byte : shape) {
      if (byte != kMarkupSlot) {
        pending += byte;
        continue;
      }
      AppendLiteral(out, pending);
      pending.clear();
      CheckedVector<std::string_view> cells;
      for (size_t r = 0; r < lines.size(); ++r) {
        // The n-th marker of the shape belongs to the n-th span of each line, so all lines of the
        // group must have as many spans as the shape has markers.
        const auto [start, end] = spans[r][slot];
        const std::string_view text = td_.Line(lines[r]);
        cells.push_back(text.substr(start, end - std::min<size_t>(start, end)));
      }
      AddLiteralOrSlot(out, cells, 0);
      ++slot;
    }
    // Adds the text behind the last marker, or the whole shape if it has none.
    AppendLiteral(out, pending);
  }

  void TokenTemplate(const LineGroup& group, const CheckedVector<uint32_t>& lines, CheckedVector<Segment>& out) {
    const CheckedVector<std::string_view> rows = Views(lines);
    CheckedVector<CheckedVector<LineToken>> tokens(rows.size());
    LineRuns runs;
    for (size_t r = 0; r < rows.size(); ++r) {
      TokenizeLine(rows[r].data(), rows[r].size(), td_.delimiter, runs);
      for (const LineRun& run : runs) {
        // Mode 'c' leaves space runs out of the token lists; LayoutFromTokens gets the full rows
        // as well as the tokens.
        if (group.mode == 'c' && run.kind == kRunSpace) continue;
        tokens[r].push_back(LineToken{run.kind, run.start, run.end});
      }
    }
    if (group.mode == 'c') {
      LayoutFromTokens(out, rows, tokens);
      return;
    }
    // The loop below reads position p in every row, so rows of unequal length would run past the
    // end of a token list. The row list must not be empty.
    for (const CheckedVector<LineToken>& row : tokens) {
      if (row.size() != tokens[0].size()) throw std::runtime_error("ragged delimited group");
    }
    // Each token position becomes one column. As the runs cover a line without gaps, the columns
    // in order make up the whole line, spaces included.
    for (size_t p = 0; p < tokens[0].size(); ++p) {
      CheckedVector<std::string_view> cells;
      for (size_t r = 0; r < rows.size(); ++r) {
        cells.push_back(rows[r].substr(tokens[r][p].start, tokens[r][p].end - tokens[r][p].start));
      }
      AddLiteralOrSlot(out, cells, 0);
    }
  }

  // slot_segments maps a slot number to its segment: a layout of literal, slot, literal, slot
  // gives {1, 3} and a slot count of 2. The parse buffers get one entry per slot.
  static TextClass MakeTextClass(CheckedVector<Segment> layout) {
    TextClass cls;
    cls.layout = std::move(layout);
    for (size_t s = 0; s < cls.layout.size(); ++s) {
      if (!cls.layout[s].is_literal) cls.slot_segments.push_back(static_cast<int32_t>(s));
    }
    cls.slot_count = static_cast<int32_t>(cls.slot_segments.size());
    cls.parsed_values.resize(cls.slot_segments.size());
    cls.parsed_texts.resize(cls.slot_segments.size());
    cls.exception_texts.resize(cls.slot_segments.size());
    return cls;
  }

  // Templates in order of class size; a class whose lines all parse by a
  // planned class four times its size joins that class.
  void MakeTemplates() {
    CheckedVector<size_t> order(classes_.size());
    for (size_t c = 0; c < order.size(); ++c) order[c] = c;
    // Larger classes come first, so a possible target is planned before the small classes that
    // might join it. The stable sort keeps classes of equal size in their original order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return classes_[a].lines.size() > classes_[b].lines.size(); });
    templates_.assign(classes_.size(), TextClass{});
    merged_into_.assign(classes_.size(), -1);
    CheckedVector<size_t> planned;
    for (size_t q : order) {
      const LineGroup& group = classes_[q];
      // A literal class needs no inference: its text is the template. It neither joins another
      // class nor takes one in.
      if (group.mode == 'x') {
        CheckedVector<Segment> layout;
        AppendLiteral(layout, group.text);
        templates_[q] = MakeTextClass(std::move(layout));
        planned.push_back(q);
        continue;
      }
      const CheckedVector<uint32_t> lines = TemplateLines(group.lines);
      bool merged = false;
      for (size_t e : planned) {
        // A class of 50 lines tries only the templates of planned classes with at least 200 lines.
        if (IsLiteral(e) || classes_[e].lines.size() < kMergeFactor * lines.size()) continue;
        if (ParsesAll(templates_[e], lines)) {
          // Merged classes never enter planned, so the target always has a template of its own and
          // merges cannot form chains.
          merged_into_[q] = static_cast<int32_t>(e);
          merged = true;
          break;
        }
      }
      if (merged) continue;
      CheckedVector<Segment> layout;
      if (group.mode == 'm') {
        MarkupTemplate(group, lines, layout);
      } else {
        TokenTemplate(group, lines, layout);
      }
      templates_[q] = MakeTextClass(std::move(layout));
      planned.push_back(q);
    }
  }

  void MakeUnits() {
    for (size_t c = 0; c < classes_.size(); ++c) {
      // A merged class gets no unit; its lines are meant for the unit of the class it joined.
      if (merged_into_[c] < 0) units_.push_back(Unit{classes_[c].first_line, false, c});
    }
    for (size_t g = 0; g < groups_.size(); ++g) units_.push_back(Unit{groups_[g].lines[0], true, g});
    // From here on the position in units_ is the class number, so the order must not change once
    // the lookup tables are filled.
    std::sort(units_.begin(), units_.end(), [](const Unit& a, const Unit& b) { return a.first_line < b.first_line; });

    const size_t n = units_.size();
    td_.classes.assign(n, TextClass{});
    td_.class_predecessor.assign(n, -1);
    // One entry per key, with -1 for a key that leads to no unit.
    fine_units_.assign(td_.fine_keys.size(), -1);
    shape_units_.assign(td_.shape_keys.size(), -1);
    CheckedVector<int32_t> unit_of_class(classes_.size(), -1);
    for (size_t u = 0; u < n; ++u) {
      const Unit& unit = units_[u];
      if (unit.is_group) {
        const FollowGroup& group = groups_[unit.index];
        CheckedVector<Segment> layout;
        // A follow group has a single slot that spans the whole line, with its format inferred
        // from all the group's lines and not from a sample.
        PushSlotSegment(layout, InferSlotFormat(Views(group.lines), 0));
        td_.classes[u] = MakeTextClass(std::move(layout));
        continue;
      }
      const LineGroup& cls = classes_[unit.index];
      td_.classes[u] = templates_[unit.index];
      unit_of_class[unit.index] = static_cast<int32_t>(u);
      // The mode decides how a line finds its unit: 'x' by its full text, 'c' by its fine key, the
      // others by their shape key.
      if (cls.mode == 'x') {
        literal_units_[cls.text] = static_cast<int>(u);
      } else if (cls.mode == 'c') {
        fine_units_[cls.param] = static_cast<int32_t>(u);
      } else {
        shape_units_[cls.param] = static_cast<int32_t>(u);
      }
    }
    // A second pass, so that every literal class is in literal_units_ before a predecessor is
    // looked up. A name without a unit gives -1.
    for (size_t u = 0; u < n; ++u) {
      if (!units_[u].is_group) continue;
      const auto it = literal_units_.find(groups_[units_[u].index].name);
      td_.class_predecessor[u] = it == literal_units_.end() ? -1 : it->second;
    }
    for (size_t q = 0; q < classes_.size(); ++q) {
      if (merged_into_[q] < 0) continue;
      // The target was planned and not merged, so the loop above has given it a unit.
      const int32_t target = unit_of_class[At(merged_into_[q])];
      if (classes_[q].mode == 'c') fine_units_[classes_[q].param] = target;
      if (classes_[q].mode == 'd') shape_units_[classes_[q].param] = target;
    }
  }

  void MakeProgram() {
    td_.sand = std::make_unique<Sand>(encoder_);
    TokenProgram& program = td_.sand->program;
    const size_t n = units_.size();
    program.length = td_.text_length;
    // Stored plus one so that 0 can mean no delimiter: a comma, byte 44, is stored as 45.
    program.delimiter = td_.delimiter >= 0 ? static_cast<uint32_t>(td_.delimiter) + 1 : 0;
    // Holds until Run replaces it with the result of PlanRecordStructure.
    program.group_end_class = -1;
    program.class_count = static_cast<int32_t>(n + 1);
    program.structured_count = static_cast<uint32_t>(n);
    // One entry more than there are units; the last one, "misc", is left unstructured and without
    // a layout here.
    program.classes.assign(n + 1, TokenClass{});
    for (size_t u = 0; u < n; ++u) {
      TokenClass& cls = program.classes[u];
      cls.structured = true;
      // For a follow group this is the unit of the literal line before it; for other units it is
      // -1.
      cls.ref = td_.class_predecessor[u];
      cls.items = td_.classes[u].layout;
      cls.column_items = td_.classes[u].slot_segments;
      cls.slot_count = td_.classes[u].slot_count;
      cls.name = "L" + std::to_string(u);
    }
    program.classes[n].name = "misc";
    td_.class_columns.assign(n + 1, ClassLineValues{});
    for (size_t u = 0; u < n; ++u) {
      td_.class_columns[u].numbers.resize(td_.classes[u].slot_segments.size());
      td_.class_columns[u].texts.resize(td_.classes[u].slot_segments.size());
    }
  }

  // A sampled template that leaves a line of its class to "misc" must be
  // made again from all the lines.
  bool ClassLineLeftOut() const {
    const int32_t misc = static_cast<int32_t>(units_.size());
    for (size_t c = 0; c < classes_.size(); ++c) {
      // Literal templates are never sampled, and follow groups, which use all their lines, are not
      // in classes_.
      if (IsLiteral(c)) continue;
      for (uint32_t line : classes_[c].lines) {
        if (td_.line_classes[line] == misc) return true;
      }
    }
    return false;
  }

  EncoderContext& encoder_;
  TextDiscovery& td_;
  bool sample_;
  bool sampled_ = false;
  CheckedVector<LineGroup> classes_;
  CheckedVector<FollowGroup> groups_;
  CheckedVector<TextClass> templates_;
  // For each class the index of the class it joined, or -1 if it kept its own template.
  CheckedVector<int32_t> merged_into_;
  CheckedVector<Unit> units_;
  std::unordered_map<std::string, int> literal_units_;
  CheckedVector<int32_t> fine_units_, shape_units_;
};

}  // namespace

// With sample false every template is made from all lines of its class, so the check for left-out
// lines is skipped.
int PlanTextClasses(EncoderContext& encoder, TextDiscovery& td, bool sample) {
  return TextPlanner(encoder, td, sample).Run();
}

}  // namespace mc2
