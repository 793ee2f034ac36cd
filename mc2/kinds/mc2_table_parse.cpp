// \file
// \brief ParseTableRegion (see mc2_table_parse.hpp).
//
// Every rule here has its mirror in the table's inverse: a row prints its
// cells with delimiters between them and its line end; a plain cell prints
// its column class's next row, a quoted one the same between quotes with
// every quote doubled, a raw cell and a raw line their kept text.  A cell is
// only taken as plain or quoted when the inverse prints exactly its text
// back; otherwise it is raw.
#include "mc2/kinds/mc2_table_parse.hpp"

#include <algorithm>
#include <cstring>

#include "mc2/mc2_line_match.hpp"

namespace mc2 {

namespace {

// Cuts a region into lines, a line into cells, and a cell into values for its column's class. The
// run loop asks the splitter whether the bytes at the current offset form a row, a raw line or a
// failure. A row's cells then go left to right to a taker chosen by column shape, and a cell its
// taker refuses is kept as raw text. Modes, values and states carry over from earlier rows, so
// lines must be handled in order. Column j uses class 3 + j.
constexpr size_t kFirstColumnClass = 3;
// The largest magnitude, 2^56 - 1, that a matched number may have; a cell holding a larger one
// becomes raw.
constexpr int64_t kLargestValue = (int64_t{1} << 56) - 1;

enum Shape : uint8_t { kGeneral, kTokenColumn, kFloatPrintColumn, kRawOnly };

// Offsets into the region, end exclusive. For a quoted cell they take in both quotes; doubled
// means at least one quote pair inside has to be made single.
struct Cell {
  size_t start = 0;
  size_t end = 0;
  bool quoted = false;
  bool doubled = false;
};

// A lone kind 2 slot without a width takes any text, so its cells skip matching. A float-print
// slot works only as the class's sole item; beside other items the whole column goes raw.
Shape ColumnShape(const TokenClass& cls) {
  bool float_print = false;
  for (const Segment& item : cls.items) {
    if (!item.is_literal && item.slot.float_print != 0) float_print = true;
  }
  const bool single = cls.items.size() == 1 && !cls.items[0].is_literal;
  if (single && cls.items[0].slot.kind == 2 && cls.items[0].slot.width == 0) return kTokenColumn;
  if (float_print) return single ? kFloatPrintColumn : kRawOnly;
  return kGeneral;
}

class TableParser {
 public:
  TableParser(const TableProgram& table, const uint8_t* bytes, size_t length, TableParse& out)
      : table_(table), b_(bytes), n_(length), out_(out), columns_(static_cast<size_t>(table.columns)) {}

  // On false, the output may be partly filled and must not be used.
  bool Run(uint64_t expected_rows) {
    SetUp();
    const bool crlf = (table_.flags & 1) != 0;
    const bool open_end = (table_.flags & 2) != 0;
    size_t pos = 0;
    while (pos < n_) {
      size_t row_end = 0;
      const Split split = SplitLine(pos, crlf, open_end, row_end);
      if (split == Split::fail) return false;
      if (split == Split::row) {
        AddRow();
        pos = row_end;
        continue;
      }
      // The search restarts at pos, not where the splitter gave up. If a quote opens on this line
      // and never closes, only the text up to the first line feed is raw, and the next line gets
      // its own try. In a CR LF table the kept text includes the CR.
      const uint8_t* feed = static_cast<const uint8_t*>(std::memchr(b_ + pos, '\n', n_ - pos));
      const size_t end = feed == nullptr ? n_ : static_cast<size_t>(feed - b_);
      out_.row_kinds.push_back(1);
      out_.state_flags.push_back(0);
      out_.raw_texts.emplace_back(reinterpret_cast<const char*>(b_ + pos), end - pos);
      if (feed == nullptr) {
        if (!open_end) return false;
        break;
      }
      pos = end + 1;
    }
    // The count covers raw lines as well as rows.
    if (expected_rows != 0 && expected_rows != out_.row_kinds.size()) return false;
    // The region's ending must agree with flag bit 2 both ways: with the bit set, a final line
    // feed is refused just as a missing one is without it. An empty region passes only without the
    // bit.
    if (n_ == 0) return !open_end;
    return (b_[n_ - 1] == '\n') != open_end;
  }

 private:
  enum class Split { row, raw, fail };

  // Clears the output, so a caller may reuse it, but appends to the parser's own shapes and
  // previous values, so a parser can run once only.
  void SetUp() {
    const TokenProgram& program = table_.program;
    out_.row_kinds.clear();
    out_.state_flags.clear();
    out_.raw_texts.clear();
    out_.column_states.assign(columns_, {});
    out_.class_columns.assign(program.classes.size(), {});
    // An upper bound on the lines, since line feeds inside quoted cells are counted too.
    const size_t lines = static_cast<size_t>(std::count(b_, b_ + n_, '\n')) + 1;
    out_.row_kinds.reserve(lines);
    out_.state_flags.reserve(lines);
    for (size_t j = 0; j < columns_; ++j) {
      const TokenClass& cls = program.classes[kFirstColumnClass + j];
      const size_t slots = static_cast<size_t>(std::max(cls.slot_count, 0));
      out_.class_columns[kFirstColumnClass + j].SizeFor(slots);
      shapes_.push_back(ColumnShape(cls));
      previous_values_.emplace_back(slots, 0);
    }
    previous_modes_.assign(columns_, 0);
    previous_states_.assign(columns_, 0);
    states_.assign(columns_, 0);
  }

  // Cuts the line at pos into cells.  A row ends after its line end
  // (row_end); a line whose cells do not fit is raw; a last row without a
  // line end fails unless the program says the region ends without one.
  Split SplitLine(size_t pos, bool crlf, bool open_end, size_t& row_end) {
    cells_.clear();
    const uint8_t quote = static_cast<uint8_t>(table_.quote);
    const uint8_t delim = static_cast<uint8_t>(table_.delim);
    size_t p = pos;
    for (size_t c = 1;; ++c) {
      Cell cell{p, p, false, false};
      // A quote byte of 0 turns quoting off. A quote opens a quoted cell only as the cell's first
      // byte; later in a plain cell it is ordinary text.
      if (p < n_ && quote != 0 && b_[p] == quote) {
        cell.quoted = true;
        size_t q = p + 1;
        while (true) {
          // The search runs to the end of the region, not of the line, which lets a quoted cell
          // span line feeds.
          const void* hit = q < n_ ? std::memchr(b_ + q, quote, n_ - q) : nullptr;
          if (hit == nullptr) return Split::raw;
          q = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b_);
          if (q + 1 < n_ && b_[q + 1] == quote) {
            cell.doubled = true;
            q += 2;
            continue;
          }
          break;
        }
        cell.end = q + 1;
      } else if (p < n_) {
        size_t e = p;
        while (e < n_ && b_[e] != delim && b_[e] != '\n') ++e;
        // For "a,b\r\n" the scan stops at offset 4 and steps back to 3, leaving "b" as the cell.
        // The e > p test keeps an empty cell's end from moving before its start.
        if (crlf && e < n_ && b_[e] == '\n' && e > p && b_[e - 1] == '\r') --e;
        cell.end = e;
      }
      cells_.push_back(cell);
      const size_t after = cell.end;
      if (after >= n_) {
        if (c != columns_) return Split::raw;
        // All cells are there but the line end is not. Raw would not help, as the run loop refuses
        // an unterminated raw line too.
        if (!open_end) return Split::fail;
        row_end = n_;
        return Split::row;
      }
      const uint8_t x = b_[after];
      if (x == delim) {
        if (c == columns_) return Split::raw;
        p = after + 1;
        continue;
      }
      if (c != columns_) return Split::raw;
      if (crlf) {
        // A bare LF makes the line raw here, because the inverse would print CR LF. So does other
        // text after a closing quote.
        if (x != '\r' || after + 1 >= n_ || b_[after + 1] != '\n') return Split::raw;
        row_end = after + 2;
        return Split::row;
      }
      if (x != '\n') return Split::raw;
      row_end = after + 1;
      return Split::row;
    }
  }

  // The cell's text: its bytes, or for a quoted cell those between the
  // quotes with every doubled quote made single.
  std::string_view CellText(const Cell& cell) {
    if (!cell.quoted) return {reinterpret_cast<const char*>(b_ + cell.start), cell.end - cell.start};
    const char* inner = reinterpret_cast<const char*>(b_ + cell.start + 1);
    const size_t length = cell.end - cell.start - 2;
    if (!cell.doubled) return {inner, length};
    const char quote = static_cast<char>(table_.quote);
    // For "a""b" in quotes the inner length is 4 and the result is a"b. The returned view points
    // into the scratch string, so it holds only until the next cell with doubled quotes.
    scratch_.clear();
    for (size_t i = 0; i < length; ++i) {
      scratch_.push_back(inner[i]);
      if (inner[i] == quote) ++i;  // the second of a pair
    }
    return scratch_;
  }

  void AddRow() {
    // A line counts as a row only with exactly columns_ cells, so this indexing stays in range.
    for (size_t j = 0; j < columns_; ++j) states_[j] = CellState(j, cells_[j]);
    bool changed = false;
    // The comparison is with the last row, across any raw lines between, and starts from all
    // empty. Two-column states (1,1), (1,1), (1,3) give flags 1, 0, 1 and store 1,1 for the first
    // column and 1,3 for the second.
    for (size_t j = 0; j < columns_; ++j) changed |= states_[j] != previous_states_[j];
    out_.row_kinds.push_back(0);
    out_.state_flags.push_back(changed ? 1 : 0);
    if (!changed) return;
    for (size_t j = 0; j < columns_; ++j) out_.column_states[j].push_back(states_[j]);
    previous_states_ = states_;
  }

  long CellState(size_t j, const Cell& cell) {
    // Only an unquoted cell is empty in this sense; a pair of quotes with nothing between goes on
    // as empty text, so that its quotes are not lost.
    if (!cell.quoted && cell.end == cell.start) return 0;
    const std::string_view text = CellText(cell);
    const long taken = cell.quoted ? 2 : 1;
    ClassColumns& columns = out_.class_columns[kFirstColumnClass + j];
    bool ok = false;
    switch (shapes_[j]) {
      case kTokenColumn:
        columns.tokens[0].emplace_back(text);
        ok = true;
        break;
      case kFloatPrintColumn:
        ok = TakeFloatPrint(j, text, columns);
        break;
      case kGeneral:
        ok = TakeMatch(j, text, columns);
        break;
      case kRawOnly: break;
    }
    if (ok) return taken;
    // Keeps the source bytes, outer and doubled quotes included. The takers append nothing before
    // they accept, so a raw cell leaves no trace in the class columns.
    out_.raw_texts.emplace_back(reinterpret_cast<const char*>(b_ + cell.start), cell.end - cell.start);
    return 3;
  }

  bool TakeFloatPrint(size_t j, std::string_view text, ClassColumns& columns) {
    const Slot& slot = table_.program.classes[kFirstColumnClass + j].items[0].slot;
    int64_t value = 0, fine = 0;
    int32_t mode = 0;
    // The mode of the column's last accepted cell is an input here; refused cells leave it
    // unchanged.
    if (!slot.EncodeCell(text.data(), text.size(), &value, &mode, &fine, previous_modes_[j])) return false;
    columns.values[0].push_back(value);
    columns.print_flags[0].push_back(0);
    columns.print_modes[0].push_back(mode);
    // Fine parts exist only for modes that have fine digits, so this column can be shorter than
    // the values.
    if (slot.mode_fine_digits[static_cast<size_t>(mode)] != 0) columns.fine_parts[0].push_back(fine);
    previous_modes_[j] = mode;
    return true;
  }

  bool TakeMatch(size_t j, std::string_view text, ClassColumns& columns) {
    const TokenClass& cls = table_.program.classes[kFirstColumnClass + j];
    const size_t slots = columns.values.size();
    cells_matched_.resize(slots);
    tokens_.resize(slots);
    exceptions_.resize(slots);
    if (!MatchLineSegments(cls.items, text.data(), text.size(), cells_matched_, tokens_, exceptions_)) return false;
    // Checks every slot before the second loop appends anything; a refusal halfway through would
    // otherwise leave the slots' columns at different lengths.
    for (size_t s = 0; s < slots; ++s) {
      const Slot& slot = ClassSlotAt(cls, s);
      if (slot.kind == 2) {
        // The inverse prints a cell's tokens unpadded.
        if (slot.width != 0 && slot.align != 2 && tokens_[s].size() < slot.width) return false;
        continue;
      }
      const SlotCell& cell = cells_matched_[s];
      // An exception is stored as text, so the number checks below do not apply to it.
      if (cell.state == 1) continue;
      if (cell.negative_zero && !slot.negative_zeros) return false;
      if (cell.value > kLargestValue || cell.value < -kLargestValue) return false;
    }
    CheckedVector<long>& previous = previous_values_[j];
    for (size_t s = 0; s < slots; ++s) {
      if (ClassSlotAt(cls, s).kind == 2) {
        columns.tokens[s].push_back(std::move(tokens_[s]));
        continue;
      }
      const SlotCell& cell = cells_matched_[s];
      if (cell.state == 1) {
        // The index counts this column's matched cells, not table rows, and must be taken before
        // the placeholder value is pushed.
        columns.exception_rows[s].push_back(static_cast<int32_t>(columns.values[s].size()));
        columns.exception_texts[s].push_back(std::move(exceptions_[s]));
        // The placeholder repeats the last real value, or 0 at the start, to keep values aligned
        // with cells. For 5, an exception, then 7, the values are 5, 5, 7 and the exception row is
        // 1.
        columns.values[s].push_back(previous[s]);
        columns.print_flags[s].push_back(0);
        continue;
      }
      previous[s] = cell.value;
      columns.values[s].push_back(cell.value);
      columns.print_flags[s].push_back(cell.negative_zero ? 1 : 0);
    }
    return true;
  }

  // The program, bytes and output are borrowed and must outlive the parser.
  const TableProgram& table_;
  const uint8_t* b_;
  size_t n_;
  TableParse& out_;
  size_t columns_;
  CheckedVector<Shape> shapes_;
  // Per column and slot, the last value that was not an exception.
  CheckedVector<CheckedVector<long>> previous_values_;
  CheckedVector<int32_t> previous_modes_;
  CheckedVector<long> previous_states_;
  CheckedVector<long> states_;
  CheckedVector<Cell> cells_;
  std::string scratch_;
  // This and the next two are per-slot match buffers, reused from cell to cell; accepted texts are
  // moved out of them.
  CheckedVector<SlotCell> cells_matched_;
  CheckedVector<std::string> tokens_;
  CheckedVector<std::string> exceptions_;
};

}  // namespace

bool ParseTableRegion(const TableProgram& table, const uint8_t* bytes, size_t length, TableParse& out,
                      uint64_t expected_rows) {
  return TableParser(table, bytes, length, out).Run(expected_rows);
}

}  // namespace mc2
