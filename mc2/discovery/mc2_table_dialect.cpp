// \file
// \brief Choosing a table's dialect (see mc2_table_dialect.hpp).
//
// Everything here reads a bounded number of lines: at most 200 from the
// body's start and 50 from each of seven later places, each run also cut at
// 128 KiB (first) or 16 KiB (others) once 16 lines are read, so a segment of
// any size and content is judged in the same small time.
#include "mc2/discovery/mc2_table_dialect.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace mc2 {

namespace {

// Judges whether a byte buffer is a delimited table and in which dialect. ChooseTableShape takes
// the first line as the header, fixes one set of probe starts in the body, settles the line ending
// by a vote over them, then scores the delimiter and quote pairs on those same starts, so that
// their shares can be compared. The caller's shape is written on success alone.
constexpr size_t kHeaderSearch = size_t{1} << 20;
constexpr size_t kMinimumBody = 2048;
constexpr double kMinimumConsistency = 0.9;
constexpr double kTie = 1e-9;

// Returns size when no line feed is left, so a caller's feed + 1 can reach size + 1; the probe
// loops test pos < size before they read.
size_t NextLineFeed(const uint8_t* bytes, size_t size, size_t from) {
  if (from >= size) return size;
  const void* hit = std::memchr(bytes + from, '\n', size - from);
  return hit == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
}

// Lines end in CR LF when more than half of the probed lines do.
bool LinesEndInCrlf(const uint8_t* bytes, size_t size, const CheckedVector<size_t>& starts) {
  uint64_t lines = 0, crlf = 0;
  for (size_t start : starts) {
    size_t pos = start;
    for (int k = 0; k < 64 && pos < size; ++k) {
      const size_t feed = NextLineFeed(bytes, size, pos);
      ++lines;
      if (feed < size && feed > pos && bytes[feed - 1] == '\r') ++crlf;
      pos = feed + 1;
    }
  }
  return lines > 0 && 2 * crlf > lines;
}

}  // namespace

CheckedVector<size_t> TableProbeStarts(const uint8_t* bytes, size_t size, size_t header_length) {
  CheckedVector<size_t> starts = {header_length};
  const double rest = static_cast<double>(size - header_length);
  for (int k = 1; k <= 7; ++k) {
    const size_t offset = header_length + static_cast<size_t>(rest * k / 8);
    const size_t feed = NextLineFeed(bytes, size, offset);
    if (feed >= size || feed + 1 >= size) break;
    // One long line can span two offsets, which then find the same line feed; this test keeps the
    // starts strictly ascending, so no start is probed twice.
    if (feed + 1 > starts.back()) starts.push_back(feed + 1);
  }
  return starts;
}

uint64_t ProbeColumnCount(const uint8_t* bytes, size_t size, const CheckedVector<size_t>& starts,
                          const TableDialect& dialect, double& consistency) {
  std::map<uint64_t, uint64_t> histogram;
  uint64_t total = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const uint64_t line_limit = i == 0 ? 200 : 50;
    const size_t byte_limit = i == 0 ? 128u << 10 : 16u << 10;
    size_t pos = starts[i];
    for (uint64_t lines = 0; lines < line_limit && pos < size; ++lines) {
      if (lines >= 16 && pos - starts[i] >= byte_limit) break;
      size_t end = 0;
      const uint64_t fields = CountDelimitedFields(bytes, size, pos, dialect, end);
      ++histogram[fields];
      ++total;
      // A count of 0 leaves end unused: the probe resumes after the next line feed, and the line
      // still weighs in total, which lowers the share.
      pos = fields == 0 ? NextLineFeed(bytes, size, pos) + 1 : end;
    }
  }
  uint64_t mode = 0, mode_lines = 0;
  for (const auto& [fields, lines] : histogram) {
    // The map runs upwards, so equal line counts keep the smaller field count. With 180 lines of 5
    // fields and 20 of 1, the mode is 5 and the share 180 / 200 = 0.9.
    if (fields > 1 && lines > mode_lines) {
      mode = fields;
      mode_lines = lines;
    }
  }
  consistency = total == 0 ? 0.0 : static_cast<double>(mode_lines) / static_cast<double>(total);
  return mode;
}

bool ChooseTableShape(const uint8_t* bytes, size_t size, TableShape& shape) {
  const size_t feed = NextLineFeed(bytes, std::min(size, kHeaderSearch), 0);
  // An empty buffer ends here too, since both sides are 0. Passing means feed < size, so the
  // subtraction below cannot wrap.
  if (feed >= std::min(size, kHeaderSearch)) return false;
  const size_t header_length = feed + 1;
  if (size - header_length < kMinimumBody) return false;

  const CheckedVector<size_t> starts = TableProbeStarts(bytes, size, header_length);
  const bool crlf = LinesEndInCrlf(bytes, size, starts);
  bool found = false;
  TableShape best;
  for (uint8_t delimiter : {uint8_t{','}, uint8_t{';'}, uint8_t{'\t'}, uint8_t{'|'}}) {
    for (uint8_t quote : {uint8_t{'"'}, uint8_t{0}}) {
      const TableDialect dialect{delimiter, quote, crlf};
      double consistency = 0.0;
      const uint64_t columns = ProbeColumnCount(bytes, size, starts, dialect, consistency);
      if (columns == 0) continue;
      // On equal shares more columns win; if those are equal too, the earlier pair stays, so comma
      // goes before the other delimiters and the double quote before quote byte 0.
      const bool better = consistency > best.consistency + kTie ||
                          (found && std::abs(consistency - best.consistency) <= kTie && columns > best.columns);
      if (!better) continue;
      found = true;
      best = {dialect, columns, header_length, consistency};
    }
  }
  if (!found || best.consistency < kMinimumConsistency) return false;
  shape = best;
  return true;
}

}  // namespace mc2
