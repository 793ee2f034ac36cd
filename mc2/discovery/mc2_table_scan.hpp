// \file
// \brief Reading delimited lines and sampling a large table: the two
// primitives table discovery tries its dialects and measures its columns
// with.
//
// Line grammar: fields separated by the delimiter; a field that begins with
// the quote byte runs to the next undoubled quote byte (delimiters and line
// ends inside it are plain bytes) and must be followed by the delimiter or
// the line end; any other field runs to the next delimiter or line feed.  A
// line ends at a line feed, or with the CR LF flag at a carriage return and
// line feed (a bare line feed then makes the line malformed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct TableDialect {
  uint8_t delimiter = ',';
  uint8_t quote = '"';  ///< 0: no quote byte
  bool crlf = false;
};

// Fields of the line at `start` (below `length`); `line_end` receives the
// offset after the line.  0, with line_end untouched, for a malformed line.
uint64_t CountDelimitedFields(const uint8_t* bytes, size_t length, size_t start, const TableDialect& dialect,
                              size_t& line_end);

// End of the line at `start` by the grammar, or by the next line feed for a
// malformed line (the end of the bytes without one).
size_t TableLineEnd(const uint8_t* bytes, size_t length, size_t start, const TableDialect& dialect);

struct TableSample {
  CheckedVector<uint8_t> text;  ///< whole lines, each ending in a line feed
  uint64_t lines = 0;           ///< lines taken
  bool whole = false;           ///< the sample is the whole of the bytes
};

// Whole lines from nine spread places of the bytes: up to line_budget / 2
// from the start and max(line_budget / 16, 16) from each other place; the
// whole bytes when that covers 80 % of them anyway.
TableSample SampleTableLines(const uint8_t* bytes, size_t length, const TableDialect& dialect, uint64_t line_budget);

}  // namespace mc2
