// \file
// \brief The dialect of a delimited table: its first line, its line ends,
// its delimiter and quote byte and its column count, read from a few
// hundred lines spread over the segment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/discovery/mc2_table_scan.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct TableShape {
  TableDialect dialect;
  uint64_t columns = 0;        ///< the most common field count, at least 2
  uint64_t header_length = 0;  ///< the first line with its line feed
  double consistency = 0.0;    ///< share of the probed lines with `columns` fields
};

// Line starts to probe: the body's first line and the line after each
// eighth of the body.
CheckedVector<size_t> TableProbeStarts(const uint8_t* bytes, size_t size, size_t header_length);

// Field-count histogram of the probed lines under one dialect: the most
// common count above 1 (0 when none) and its share of the lines.
uint64_t ProbeColumnCount(const uint8_t* bytes, size_t size, const CheckedVector<size_t>& starts,
                          const TableDialect& dialect, double& consistency);

// The first line and the best of the eight dialects; false when the
// segment is not a table (no line feed in its first MiB, a body under
// 2 KiB, or no dialect whose probed lines agree at least 90 %).
bool ChooseTableShape(const uint8_t* bytes, size_t size, TableShape& shape);

}  // namespace mc2
