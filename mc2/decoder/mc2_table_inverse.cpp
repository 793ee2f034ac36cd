// \file
// \brief The inverse of the table kind: the rows printed from the decoded
// classes.
//
// Streams: "prog" first when the body travels in the region (version 1),
// then the class columns (mc2_table_rows.cpp).  Printing walks the rows with
// the row-state machine: a raw row writes the next raw token and a line
// feed; any other row writes its cells in ascending columns, m - q
// delimiters before the cell of column m (q the previous cell's column) and
// d - 1 - q after the last, then CR LF or LF.  A plain cell prints its
// column class's next row, a quoted one the same between quote bytes with
// every quote doubled, a raw cell the next raw token.  Every write is
// checked against the region's end.  A single-number cell is printed
// straight into the output while 80 bytes remain (a number takes at most
// 64), through the same steps and messages as the buffered path.
#include <cstring>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/decoder/mc2_rans.hpp"
#include "mc2/decoder/mc2_region_columns.hpp"
#include "mc2/decoder/mc2_row_text.hpp"
#include "mc2/decoder/mc2_table_rows.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace mc2 {

namespace {

constexpr size_t kRawClass = 2;
constexpr size_t kFirstColumnClass = 3;
constexpr size_t kDirectRoom = 80;

enum Shape : uint8_t { kMixedCell = 0, kNumberCell = 1, kTokenCell = 2, kModeCell = 3 };

struct Cell {
  uint32_t column;
  uint8_t state;
  uint8_t shape;
};

uint8_t ColumnShape(const TokenClass& cls) {
  if (cls.items.size() != 1 || cls.items[0].is_literal) return kMixedCell;
  const Slot& slot = cls.items[0].slot;
  if (slot.kind == 2) return kTokenCell;
  return slot.float_print == 0 ? kNumberCell : kModeCell;
}

class TablePrinter {
 public:
  TablePrinter(const TableProgram& table, TokenContext& ctx, uint8_t* out, size_t len)
      : table_(table), ctx_(ctx), out_(out), len_(len) {
    const TokenProgram& program = table.program;
    const size_t classes = program.classes.size();
    next_row_.assign(classes, 0);
    next_exception_.resize(classes);
    next_fine_.resize(classes);
    for (size_t c = 0; c < classes; ++c) {
      next_exception_[c].assign(static_cast<size_t>(program.classes[c].slot_count), 0);
      next_fine_[c].assign(static_cast<size_t>(program.classes[c].slot_count), 0);
    }
    for (size_t m = 0; m < table.columns; ++m) shapes_.push_back(ColumnShape(program.classes[kFirstColumnClass + m]));
  }

  void Print() {
    const CheckedVector<long>& raw = ctx_.values[0][0];
    const CheckedVector<long>& state = ctx_.values[0][1];
    const uint64_t rows = table_.rows;
    for (size_t k = 0; k < rows; ++k) {
      const bool last = k + 1 == rows;
      if (raw[k] == 1) {
        WriteRawToken();
        if (!(last && (table_.flags & 2))) WriteByte('\n');
        continue;
      }
      if (state[k] == 1) NextCells();
      PrintCells();
      if (!(last && (table_.flags & 2))) {
        if (table_.flags & 1) WriteByte('\r');
        WriteByte('\n');
      }
    }
    if (p_ != len_) RaiseRuntimeError("table: output length mismatch");
  }

 private:
  void Write(const void* bytes, size_t n) {
    if (n > len_ - p_) RaiseRuntimeError("table: output overrun");
    if (n > 0) std::memcpy(out_ + p_, bytes, n);
    p_ += n;
  }
  void WriteByte(uint8_t b) { Write(&b, 1); }
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  void WriteRepeated(uint8_t b, uint64_t n) {
    if (n > len_ - p_) RaiseRuntimeError("table: output overrun");
    std::memset(out_ + p_, b, static_cast<size_t>(n));
    p_ += static_cast<size_t>(n);
  }
  // The quote byte, the text with every quote byte doubled, the quote byte.
  void WriteQuoted(std::string_view text) {
    const char quote = static_cast<char>(table_.quote);
    WriteByte(static_cast<uint8_t>(quote));
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != quote) continue;
      Write(text.substr(from, i + 1 - from));
      from = i;  // the quote is written once more with the next piece
    }
    Write(text.substr(from));
    WriteByte(static_cast<uint8_t>(quote));
  }

  std::string_view Token(size_t cls, size_t slot, uint64_t row, const char* past_end) {
    const TokenColumn& column = ctx_.tokens[cls][slot];
    if (row >= column.offsets.size()) RaiseRuntimeError(past_end);
    return TokenRow(column, static_cast<size_t>(row), false, "table: token past its dictionary");
  }
  void WriteRawToken() { Write(Token(kRawClass, 0, raw_next_++, "table: raw row")); }

  void NextCells() {
    cells_.clear();
    const CheckedVector<CheckedVector<long>>& states = ctx_.values[1];
    for (size_t m = 0; m < table_.columns; ++m) {
      const uint8_t s = static_cast<uint8_t>(states[m][state_ordinal_]);
      if (s != 0) cells_.push_back({static_cast<uint32_t>(m), s, shapes_[m]});
    }
    ++state_ordinal_;
  }

  void PrintCells() {
    uint64_t q = 0;
    for (const Cell& cell : cells_) {
      WriteRepeated(static_cast<uint8_t>(table_.delim), cell.column - q);
      PrintCell(cell);
      q = cell.column;
    }
    WriteRepeated(static_cast<uint8_t>(table_.delim), table_.columns - 1 - q);
  }

  void PrintCell(const Cell& cell) {
    const size_t c = kFirstColumnClass + cell.column;
    if (cell.state == 3) return WriteRawToken();
    if (cell.shape == kTokenCell) {
      const std::string_view t = Token(c, 0, next_row_[c]++, "table: token row");
      return cell.state == 1 ? Write(t) : WriteQuoted(t);
    }
    if (cell.state == 1 && (cell.shape == kNumberCell || cell.shape == kModeCell) && DecodeFastPaths() &&
        len_ - p_ >= kDirectRoom) {
      return PrintNumberInPlace(c);
    }
    RenderClassRow(c);
    const std::string_view text(reinterpret_cast<const char*>(row_.data()), row_.size());
    if (cell.state == 1) return Write(text);
    WriteQuoted(text);
  }

  // What a numeric cell prints: an exception text, or a value to print.
  struct NumberPiece {
    const std::string* text = nullptr;
    int64_t value = 0;
    bool by_mode = false;
    int32_t mode = 0;
    int64_t fine = 0;
    bool negative_zero = false;
  };

  NumberPiece NextNumber(size_t c, size_t g, const Slot& slot, uint64_t r) {
    const CheckedVector<long>& values = ctx_.values[c][g];
    if (r >= values.size()) RaiseRuntimeError("table: column row");
    NumberPiece piece;
    piece.value = values[r];
    const ColumnPrint& print = ctx_.prints[c][g];
    if (print.float_print) {
      if (r >= print.modes.size()) RaiseRuntimeError("table: float print row");
      piece.by_mode = true;
      piece.mode = static_cast<int32_t>(print.modes[r]);
      if (slot.mode_fine_digits[static_cast<size_t>(piece.mode)] != 0) {
        size_t& k = next_fine_[c][g];
        if (k >= print.fine.size()) RaiseRuntimeError("table: float print fine");
        piece.fine = print.fine[k++];
      }
      return piece;
    }
    size_t& e = next_exception_[c][g];
    if (print.has_exc && e < print.exc_rows.size() && static_cast<uint64_t>(print.exc_rows[e]) == r) {
      piece.text = &print.exc_texts[e++];
      return piece;
    }
    piece.negative_zero = print.has_row_flags ? print.row_flags[r] != 0 : false;
    return piece;
  }

  void AppendNumber(RowText& out, const Slot& slot, const NumberPiece& piece) {
    if (piece.text != nullptr) return out.Append(*piece.text);
    if (piece.by_mode) return out.ByMode(slot, piece.value, piece.mode, piece.fine);
    out.Fixed(slot, piece.value, piece.negative_zero);
  }

  // The next row of class c into the row buffer.
  void RenderClassRow(size_t c) {
    const TokenClass& cls = table_.program.classes[c];
    const uint64_t r = next_row_[c]++;
    row_.clear();
    size_t g = 0;
    for (const Segment& item : cls.items) {
      if (item.is_literal) {
        row_.Append(item.literal);
        continue;
      }
      if (item.slot.kind == 2) {
        row_.Append(Token(c, g, r, "table: token row"));
      } else {
        AppendNumber(row_, item.slot, NextNumber(c, g, item.slot, r));
      }
      ++g;
    }
  }

  // A one-number cell written straight into the output (at least 80 bytes
  // left, a number takes at most 64); exception texts take the checked write.
  void PrintNumberInPlace(size_t c) {
    const Slot& slot = table_.program.classes[c].items[0].slot;
    const NumberPiece piece = NextNumber(c, 0, slot, next_row_[c]++);
    if (piece.text != nullptr) return Write(*piece.text);
    char* at = reinterpret_cast<char*>(out_ + p_);
    char* end = piece.by_mode ? slot.PrintByMode(piece.value, piece.mode, piece.fine, at)
                              : slot.PrintFixed(piece.value, piece.negative_zero, at);
    p_ += static_cast<size_t>(end - at);
  }

  const TableProgram& table_;
  TokenContext& ctx_;
  uint8_t* out_;
  size_t len_;
  size_t p_ = 0;
  CheckedVector<uint64_t> next_row_;
  CheckedVector<CheckedVector<size_t>> next_exception_;
  CheckedVector<CheckedVector<size_t>> next_fine_;
  CheckedVector<uint8_t> shapes_;
  CheckedVector<Cell> cells_;
  uint64_t raw_next_ = 0;
  size_t state_ordinal_ = 0;
  RowText row_;
};

}  // namespace

void KindTable::Inverse(const RegionProgram& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const TableProgram* table = &static_cast<const TableProgram&>(program);
  TableProgram carried;
  if (table->version == 1) {
    const CheckedVector<uint8_t> body = NextByteStream(reader, "prog");
    ProgReader r(body.data(), body.data() + body.size());
    ReadTableBody(r, carried);
    table = &carried;
  }
  TokenContext ctx;
  ctx.reader = &reader;
  ctx.SizeForProgram(table->program);
  const size_t classes = table->program.classes.size();
  ctx.row_lines.assign(classes, {});
  ctx.line_rows.assign(classes, {});
  DecodeTableColumns(*table, len, ctx);
  TablePrinter(*table, ctx, out, len).Print();
}

}  // namespace mc2
