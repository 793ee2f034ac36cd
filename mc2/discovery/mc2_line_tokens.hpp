// \file
// \brief Line-level helpers of text discovery: the tokenizer that cuts a line
// into numbers, words, spaces and single bytes, the shape string of a run
// list, and the skeleton of a markup or JSON-like line.
//
// All three read one line without its line feed and depend on nothing but
// its bytes and the delimiter.  The run list and the strings are the
// caller's and are reused across lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_text_state.hpp"

namespace mc2 {

enum RunKind : uint32_t {
  kRunNumber = 1,  ///< a number, date or date-time; empty: an empty field
  kRunWord = 2,    ///< a letter or '_', then letters, digits and '_'
  kRunSpace = 3,   ///< spaces (0x20)
  kRunOther = 4,   ///< one other byte
};

// A run of a line: its kind and its bytes [start, end); the planner's
// token of a line is the same record.
using LineRun = LineToken;

using LineRuns = CheckedVector<LineRun>;
using ValueSpans = CheckedVector<std::pair<uint32_t, uint32_t>>;

// The byte a skeleton holds in place of a value.
constexpr char kValueMarker = 3;

// Cuts the line into runs.  `delimiter` is a byte value, or negative for
// none; with a delimiter that occurs in the line, empty fields become empty
// number runs.
void TokenizeLine(const char* line, size_t length, int delimiter, LineRuns& runs);

// The shape of a run list: 1 per number, 2 per word, 3 per space run, and 4
// followed by the byte for every other byte.
void LineShapeString(const char* line, const LineRuns& runs, std::string& shape);

// True for a markup or JSON-like line; `skeleton` then holds the line with
// every value replaced by kValueMarker, and `spans` (when given) the values.
// Otherwise the skeleton is the whole line.
bool ScanMarkupSpans(const char* line, size_t length, std::string& skeleton, ValueSpans* spans);

}  // namespace mc2
