// \file
// \brief The text fields of tuple records (see mc2_tuple_fields.hpp).
#include <algorithm>
#include <string>
#include <unordered_map>

#include "mc2/discovery/mc2_line_tokens.hpp"
#include "mc2/discovery/mc2_record_field_stages.hpp"
#include "mc2/discovery/mc2_tuple_fields.hpp"
#include "mc2/mc2_line_match.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"

namespace mc2 {

namespace {

// Plans text fields cell by cell, turning them into slots that carry their own coding choices. A
// fixed-width field is cut at most once, into a head and a low-variety tail, each handled as a
// token column. A counted field first gets a layout from the dominant shape of a sample; its cells
// are then matched against that layout to fill one column per slot. Token columns go to
// AnalyseTextLines, the others to the stage search and into refs, where the planning of binary
// fields can look them up.
constexpr size_t kLayoutSample = 20000;

// A start at or past the end gives an empty view, where substr alone would throw for a start
// beyond the end.
std::string_view Clipped(std::string_view s, size_t pos, size_t size) {
  return pos >= s.size() ? std::string_view() : s.substr(pos, size);
}

void AddTextPartSlot(EncoderContext& encoder, const CellViews& cells, uint64_t pos, uint64_t size,
                     TupleSegmentPlan& field) {
  CheckedVector<std::string> texts;
  texts.reserve(cells.size());
  for (std::string_view c : cells) texts.emplace_back(Clipped(c, pos, size));
  Slot slot;
  slot.kind = 2;
  slot.width = static_cast<uint32_t>(size);
  slot.align = 2;  // the part's bytes as they are, no padding
  slot.lead_zero = true;
  slot.token_mode = static_cast<uint32_t>(AnalyseTextLines(encoder, texts, static_cast<int>(size)));
  // chars and char_slots grow together, so entry i of one describes entry i of the other.
  field.chars.push_back({pos, size});
  field.char_slots.push_back(std::move(slot));
}

// The first position from which the tails [p, width) take few values:
// ids of equal tails are equal, numbered in row order.
uint64_t LowVarietyTail(const CellViews& cells, uint64_t width) {
  const size_t rows = cells.size();
  // The floor of 2 keeps small samples usable, as rows / 20 is 0 below 20 rows; 1000 rows allow 50
  // distinct tails.
  const size_t limit = rows < 60 ? 2 : rows / 20;
  CheckedVector<uint32_t> ids(rows, 0);
  std::unordered_map<uint64_t, uint32_t> pairs;
  pairs.reserve(2 * rows + 16);
  for (uint64_t p = width; p-- > 0;) {
    pairs.clear();
    for (size_t r = 0; r < rows; ++r) {
      // ids[r] still names the tail after p, so id and byte together identify the tail from p: id
      // 3 and byte 65 give 833.
      const uint64_t key = uint64_t{ids[r]} * 256 + static_cast<uint8_t>(cells[r][p]);
      ids[r] = pairs.emplace(key, static_cast<uint32_t>(pairs.size())).first->second;
    }
    // Lengthening tails to the left never lowers their distinct count, so the search can stop
    // here. A last byte that already varies too much returns width, meaning no tail.
    if (pairs.size() > limit) return p + 1;
  }
  return 0;
}

// The one-slot layout of strings that share no shape.
SegmentList SingleSlot(CellList sample) {
  SegmentList list;
  PushSlotSegment(list, InferSlotFormat(sample, 0));
  return list;
}

struct ShapedString {
  std::string_view text;
  LineRuns runs;
};

}  // namespace

void PlanFixedTextField(EncoderContext& encoder, const CellViews& cells, uint64_t width, TupleSegmentPlan& field) {
  field.kind = 1;
  field.record_length = width;
  const uint64_t cut = LowVarietyTail(cells, width);
  // A cut at 0 or at width leaves one part; the two tests keep an empty part from being added.
  if (cut > 0) AddTextPartSlot(encoder, cells, 0, cut, field);
  if (cut < width) AddTextPartSlot(encoder, cells, cut, width - cut, field);
}

SegmentList TextFieldLayout(const CellViews& cells) {
  const size_t m = std::min(cells.size(), kLayoutSample);
  const CellList sample(cells.data(), m);
  CheckedVector<ShapedString> strings(m);
  std::map<std::string, size_t> group_of;
  CheckedVector<CheckedVector<size_t>> groups;
  CheckedVector<std::string> shapes;
  std::string shape;
  for (size_t i = 0; i < m; ++i) {
    strings[i].text = cells[i];
    TokenizeLine(cells[i].data(), cells[i].size(), -1, strings[i].runs);
    LineShapeString(cells[i].data(), strings[i].runs, shape);
    const auto [it, added] = group_of.emplace(shape, groups.size());
    if (added) {
      groups.emplace_back();
      shapes.push_back(shape);
    }
    groups[it->second].push_back(i);
  }
  size_t largest = 0;
  for (size_t g = 1; g < groups.size(); ++g) {
    if (groups[g].size() > groups[largest].size()) largest = g;
  }
  // The empty test comes first because shapes[largest] needs a group. Of 100 sampled strings, 95
  // must share the shape.
  if (groups.empty() || static_cast<double>(groups[largest].size()) < 0.95 * static_cast<double>(m) ||
      shapes[largest].empty()) {
    return SingleSlot(sample);
  }
  const CheckedVector<size_t>& members = groups[largest];
  SegmentList list;
  CellViews column(members.size());
  // Run t is read in every member, so equal shapes must mean equal run counts.
  for (size_t t = 0; t < strings[members[0]].runs.size(); ++t) {
    for (size_t k = 0; k < members.size(); ++k) {
      const ShapedString& s = strings[members[k]];
      const LineRun& run = s.runs[t];
      column[k] = Clipped(s.text, run.start, run.end - run.start);
    }
    AddLiteralOrSlot(list, column, 0);
  }
  const std::string_view first = strings[members[0]].text;
  const bool all_equal =
      std::all_of(members.begin(), members.end(), [&](size_t i) { return strings[i].text == first; });
  // Literals alone describe a single string, which is enough when the members are all equal;
  // members that differ need at least one slot.
  if (all_equal) return list;
  const bool has_slot = std::any_of(list.begin(), list.end(), [](const Segment& s) { return !s.is_literal; });
  return has_slot ? list : SingleSlot(sample);
}

void PlanCountedTextField(EncoderContext& encoder, int32_t field_index, const CellViews& cells, TupleSegmentPlan& field,
                          ReferableColumns& refs) {
  field.kind = 2;
  field.elements = TextFieldLayout(cells);
  CheckedVector<size_t> slot_items;
  for (size_t i = 0; i < field.elements.size(); ++i) {
    if (!field.elements[i].is_literal) slot_items.push_back(i);
  }
  const size_t slots = slot_items.size();
  // The columns as the forward cuts them: an exception keeps the column's
  // last value, a string that does not fit gives 0 everywhere.
  CheckedVector<CheckedVector<long>> values(slots);
  CheckedVector<CheckedVector<std::string>> tokens(slots);
  CheckedVector<long> previous(slots, 0);
  CheckedVector<SlotCell> matched(slots);
  CheckedVector<std::string> texts(slots), exceptions(slots);
  for (std::string_view cell : cells) {
    const bool fits = MatchLineSegments(field.elements, cell.data(), cell.size(), matched, texts, exceptions);
    for (size_t g = 0; g < slots; ++g) {
      if (field.elements[slot_items[g]].slot.kind == 2) {
        // A string that does not fit still adds an empty token, keeping one entry per cell in the
        // column.
        tokens[g].push_back(fits ? texts[g] : std::string());
        continue;
      }
      long value = 0;
      if (!fits) {
        // Resetting the carried value matters for later exceptions: 7, exception, misfit,
        // exception gives 7, 7, 0, 0.
        previous[g] = 0;
      } else if (matched[g].state == 1) {
        value = previous[g];
      } else {
        value = previous[g] = matched[g].value;
      }
      values[g].push_back(value);
    }
  }
  for (size_t g = 0; g < slots; ++g) {
    Slot& slot = field.elements[slot_items[g]].slot;
    if (slot.kind == 2) {
      slot.token_mode = static_cast<uint32_t>(
          AnalyseTextLines(encoder, tokens[g], slot.align == 2 ? static_cast<int>(slot.width) : 0));
      continue;
    }
    // The search gets a copy because the column itself is moved into refs below.
    CheckedVector<long> residual = values[g];
    slot.main_stages = RecordFieldStageSearch(encoder, residual, {}).stages;
    // g counts slots only, so in literal, slot, literal, slot the last element is stored under 1.
    const std::pair<int32_t, int32_t> key{field_index, static_cast<int32_t>(g)};
    refs.values[key] = std::move(values[g]);
    refs.formats[key] = slot;
  }
}

}  // namespace mc2
