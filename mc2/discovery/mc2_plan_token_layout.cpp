// \file
// \brief The layout of a group of lines of one token shape: literals where
// every line agrees, slots (with the format their cells print back under)
// where lines differ.
#include <algorithm>

#include "mc2/discovery/mc2_segment_list.hpp"
#include "mc2/planning/mc2_text_state.hpp"

namespace mc2 {

namespace {

CheckedVector<std::string_view> Cut(const CheckedVector<std::string_view>& rows, const CheckedVector<size_t>& start,
                                    const CheckedVector<size_t>& length) {
  CheckedVector<std::string_view> cells(rows.size());
  for (size_t r = 0; r < rows.size(); ++r) cells[r] = rows[r].substr(start[r], length[r]);
  return cells;
}

bool AllEqual(const CheckedVector<std::string_view>& cells) {
  return std::all_of(cells.begin(), cells.end(), [&](std::string_view c) { return c == cells[0]; });
}

// A width hint is a difference of offsets; a negative one (a cut before the
// current position) is no width at all.
uint32_t WidthHint(int64_t end, int64_t start) { return end >= start ? static_cast<uint32_t>(end - start) : 0; }

}  // namespace

CheckedVector<Segment>& LayoutFromTokens(CheckedVector<Segment>& out, const CheckedVector<std::string_view>& rows,
                                         const CheckedVector<CheckedVector<LineToken>>& tokens) {
  const CheckedVector<LineToken>& first = tokens[0];
  const size_t rows_n = rows.size();
  int64_t pos = 0;
  CheckedVector<size_t> start(rows_n), length(rows_n);
  for (size_t t = 0; t < first.size(); ++t) {
    const LineToken& tok = first[t];
    if (tok.kind == 1) {
      // Value runs line up on the first row's right edge in every row.
      start.assign(rows_n, static_cast<size_t>(pos));
      length.assign(rows_n, static_cast<size_t>(std::max<int64_t>(int64_t(tok.end) - pos, 0)));
      AddLiteralOrSlot(out, Cut(rows, start, length), WidthHint(tok.end, pos));
      pos = std::max<int64_t>(pos, tok.end);
      continue;
    }
    if (pos < int64_t(tok.start)) {
      start.assign(rows_n, static_cast<size_t>(pos));
      length.assign(rows_n, static_cast<size_t>(int64_t(tok.start) - pos));
      AddLiteralOrSlot(out, Cut(rows, start, length), WidthHint(tok.start, pos));
    }
    // Words and single bytes end at each row's own end.
    start.assign(rows_n, tok.start);
    for (size_t r = 0; r < rows_n; ++r) {
      const int64_t end = tokens[r][t].end;
      length[r] = static_cast<size_t>(std::max<int64_t>(end - int64_t(tok.start), 0));
    }
    const CheckedVector<std::string_view> cells = Cut(rows, start, length);
    if (AllEqual(cells)) {
      AddLiteralOrSlot(out, cells, static_cast<uint32_t>(cells[0].size()));
      pos = int64_t(tok.start) + int64_t(cells[0].size());
      continue;
    }
    if (t + 1 == first.size()) {
      length.assign(rows_n, std::string_view::npos);
      AddLiteralOrSlot(out, Cut(rows, start, length), 0);
      return out;
    }
    int64_t e = first[t + 1].start;
    if (first[t + 1].kind == 1) {
      e = 0;
      for (size_t r = 0; r < rows_n; ++r) e = std::max<int64_t>(e, tokens[r][t].end);
    }
    length.assign(rows_n, static_cast<size_t>(std::max<int64_t>(e - int64_t(tok.start), 0)));
    AddLiteralOrSlot(out, Cut(rows, start, length), WidthHint(e, tok.start));
    pos = e;
  }
  CheckedVector<std::string_view> tails(rows_n);
  for (size_t r = 0; r < rows_n; ++r) tails[r] = rows[r].substr(std::min<size_t>(static_cast<size_t>(pos), rows[r].size()));
  if (AllEqual(tails)) {
    AppendLiteral(out, tails[0]);
  } else {
    AddLiteralOrSlot(out, tails, 0);
  }
  return out;
}

}  // namespace mc2
