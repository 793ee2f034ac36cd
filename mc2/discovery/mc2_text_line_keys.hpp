// \file
// \brief What text discovery learns about a text's lines before the planner
// sees them: whether sampled line shapes repeat, whether the text is markup,
// the field delimiter, the line table, and one pair of form ids per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_text_state.hpp"

namespace mc2 {

using LineViews = CheckedVector<std::string_view>;

// Lines longer than this are never tokenized: each gets a form of its own,
// so a single huge line (a megabyte of commas) costs one pass over its bytes
// instead of one run per byte.
constexpr size_t kLongestKeyedLine = 4096;

// The sample lines of the pretest of the nlmap kind (false below 65 lines).
bool SampleLines(const char* text, size_t length, LineViews& lines);

// The delimiter among ',', ';', tab and '|' that at least 90 % of the lines
// contain (the one in most lines, the earlier on a tie), or -1.
int ChooseDelimiter(const LineViews& lines);

// True when the lines of at most 1500 bytes whose shape occurs more than
// once carry at least half the sample's bytes.
bool ShapesRepeat(const LineViews& sample, int delimiter);

// True when at least half the sample's bytes are markup lines and at least
// half are lines whose skeleton occurs more than once.
bool IsMarkup(const LineViews& sample);

// Cuts the text at its line feeds into td's line table (the bytes after the
// last line feed are the tail); td.text must be set.
void FillLineTable(TextDiscovery& td);

// The per-line ids of markup mode: each line's skeleton is its key.  False
// when the distinct keys outgrow the text's budget.
bool FillMarkupIds(TextDiscovery& td);

// The per-line ids of shape mode: the delimiter over all lines, then per
// line its fine key (runs and positions) and its shape key.  False when the
// distinct keys outgrow the text's budget.
bool FillShapeIds(TextDiscovery& td);

}  // namespace mc2
