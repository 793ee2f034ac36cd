// \file
// \brief Delimited lines and table samples (see mc2_table_scan.hpp).
#include "mc2/discovery/mc2_table_scan.hpp"

#include <algorithm>
#include <cstring>

namespace mc2 {

namespace {

// Walks delimited lines and picks a spread of them as a sample. CountDelimitedFields is the one
// scanner of the line grammar; TableLineEnd uses its line end and falls back to the next line feed
// when the scanner returns 0. SampleTableLines steps through chunks of the bytes with
// TableLineEnd, then copies the spans it kept. No state is held between calls.
size_t FindByte(const uint8_t* bytes, size_t from, size_t length, uint8_t b) {
  // An offset past the end is allowed: the quote scan can step to `length` or beyond, and `length
  // - from` would wrap around.
  if (from >= length) return length;
  const void* at = std::memchr(bytes + from, b, length - from);
  return at ? static_cast<size_t>(static_cast<const uint8_t*>(at) - bytes) : length;
}

// First delimiter or line feed at or after `from`, or `length`.
size_t FindFieldEnd(const uint8_t* bytes, size_t from, size_t length, uint8_t delimiter) {
  for (size_t i = from; i < length; ++i) {
    if (bytes[i] == delimiter || bytes[i] == '\n') return i;
  }
  return length;
}

}  // namespace

uint64_t CountDelimitedFields(const uint8_t* bytes, size_t length, size_t start, const TableDialect& d,
                              size_t& line_end) {
  uint64_t count = 1;
  size_t pos = start;
  while (pos < length) {
    if (d.quote != 0 && bytes[pos] == d.quote) {
      // A quoted field: to the next quote byte that is not doubled.
      size_t q = pos + 1;
      while (true) {
        q = FindByte(bytes, q, length, d.quote);
        if (q == length) return 0;
        // For `"a""b",c` the quote at 2 is followed by one at 3, so the search resumes at 4, finds
        // the quote at 5 and stops there; pos becomes 6, the delimiter.
        if (q + 1 < length && bytes[q + 1] == d.quote) {
          q += 2;
          continue;
        }
        break;
      }
      pos = q + 1;
      if (pos == length) {
        line_end = length;
        return count;
      }
      if (bytes[pos] == d.delimiter) {
        ++count;
        ++pos;
        continue;
      }
      if (d.crlf) {
        if (bytes[pos] == '\r' && pos + 1 < length && bytes[pos + 1] == '\n') {
          line_end = pos + 2;
          return count;
        }
        return 0;
      }
      if (bytes[pos] == '\n') {
        line_end = pos + 1;
        return count;
      }
      return 0;
    }
    const size_t end = FindFieldEnd(bytes, pos, length, d.delimiter);
    if (end == length) {
      line_end = length;
      return count;
    }
    if (bytes[end] == d.delimiter) {
      ++count;
      pos = end + 1;
      continue;
    }
    // A line feed; with CR LF lines, the field must end in a carriage return.
    if (d.crlf && (end == pos || bytes[end - 1] != '\r')) return 0;
    line_end = end + 1;
    return count;
  }
  // Reached when a delimiter was the last byte: "a,b," counts three fields, the last one empty.
  line_end = length;
  return count;
}

size_t TableLineEnd(const uint8_t* bytes, size_t length, size_t start, const TableDialect& dialect) {
  size_t end = 0;
  // For a start below `length` both ways return an offset above `start`, which is what keeps the
  // loop in SampleTableLines moving.
  if (CountDelimitedFields(bytes, length, start, dialect, end) != 0) return end;
  const size_t nl = FindByte(bytes, start, length, '\n');
  return nl == length ? length : nl + 1;
}

TableSample SampleTableLines(const uint8_t* bytes, size_t length, const TableDialect& dialect, uint64_t line_budget) {
  TableSample sample;
  // Nine anchors at line starts, spread over the bytes.
  CheckedVector<size_t> anchors = {0};
  for (uint64_t i = 1; i <= 8; ++i) {
    const size_t f = static_cast<size_t>(static_cast<double>(i) * static_cast<double>(length) / 9.0);
    const size_t nl = FindByte(bytes, f, length, '\n');
    if (nl == length || nl + 1 >= length) break;
    // One long line can span several of the ninths and give the same line start again; keeping
    // only larger offsets leaves the anchors strictly increasing.
    if (nl + 1 > anchors.back()) anchors.push_back(nl + 1);
  }

  CheckedVector<std::pair<size_t, size_t>> spans;
  for (size_t k = 0; k < anchors.size(); ++k) {
    const size_t chunk_start = anchors[k];
    const size_t chunk_end = k + 1 < anchors.size() ? anchors[k + 1] : length;
    // A budget of 1000 gives 500 lines to the first chunk and 62 to each other one; a budget of
    // 100 gives 50 and 16.
    const uint64_t limit = k == 0 ? line_budget / 2 : std::max<uint64_t>(line_budget / 16, 16);
    if (limit == 0) continue;
    size_t pos = chunk_start;
    uint64_t taken = 0;
    while (pos < chunk_end && taken < limit) {
      const size_t end = TableLineEnd(bytes, length, pos, dialect);
      // A quoted line feed can put the next anchor inside this line. Dropping the line keeps the
      // spans from overlapping, so no byte is sampled twice.
      if (end > chunk_end) break;
      ++taken;
      pos = end;
    }
    if (pos > chunk_start) spans.push_back({chunk_start, pos});
    sample.lines += taken;
  }

  size_t covered = 0;
  for (const auto& [from, to] : spans) covered += to - from;
  // Without the test for empty spans, zero bytes would pass as 0 >= 0 and `back()` below would run
  // on an empty text. `lines` keeps the count of the lines walked even when the whole is taken.
  if (!spans.empty() && static_cast<double>(covered) >= 0.8 * static_cast<double>(length)) {
    spans.assign(1, {0, length});
    sample.whole = true;
  }
  for (const auto& [from, to] : spans) {
    sample.text.insert(sample.text.end(), bytes + from, bytes + to);
    // Only a span that reaches the end of the bytes can lack its line feed, so the text grows by
    // at most one byte.
    if (sample.text.back() != '\n') sample.text.push_back('\n');
  }
  return sample;
}

}  // namespace mc2
