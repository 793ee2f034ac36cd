// \file
// \brief The two line transforms of the nlmap kind, shared with text
// discovery, which picks them with the same functions.
//
// - The nested-line transform joins every block of one frequent shape (an
//   indented element, object or array spread over several lines) into one
//   line: the line feeds inside the block become a substitute byte that the
//   text does not contain.  The length does not change.
// - The line-end transform serves text whose lines end with lone carriage
//   returns: a line feed follows every such carriage return, and the
//   substitute byte goes before every line feed the text already had.
// The inverse (KindNlMap::Inverse) maps the substitute back to a line feed,
// and drops every line feed first under the line-end transform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Samples the text's lines (pairs of length without the line feed, start):
// every line before the last line feed when the text has 65 to 600 line
// feeds, 15 stretches of at most 40 lines when it has more.  `line_count`
// gets the line feeds counted, at most 601; false below 65.
bool NestedLinesPretest(const uint8_t* text, size_t length, CheckedVector<std::pair<size_t, size_t>>& sample,
                        uint64_t& line_count);

// The nested-line transform of the text into `out` (same length); false
// when the text does not qualify.
bool NestedLineTransform(const uint8_t* text, size_t length, CheckedVector<uint8_t>& out, uint32_t& substitute);

// The line-end transform into `out`; sets `transform` to 1.  False when the
// text does not qualify.
bool LineEndingCensus(const uint8_t* text, size_t length, CheckedVector<uint8_t>& out, uint32_t& substitute,
                      uint32_t& transform);

}  // namespace mc2
