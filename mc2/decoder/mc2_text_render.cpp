// \file
// \brief Rendering the lines of one class of a text region.
//
// A structured class prints each line from its layout: literals, tokens
// padded to the slot's width (align 1 after, 2 none, 0 and 3 before),
// hexadecimal and other numbers through the slot's printer, an exception
// text in place of the number on its row; every line ends with a line feed.
// The unstructured class takes its lines as raw bytes from "bytes" (bytes
// after the last line feed belong to no line).  Limits: a class's literals
// times its lines, the tokens of one line, and all line bytes of the region
// are bounded by the text length before the buffer grows by them.
#include "mc2/decoder/mc2_text_lines.hpp"

#include <algorithm>
#include <string>

#include "mc2/mc2_stream_reader.hpp"

namespace mc2 {

namespace {

[[noreturn]] void LinesTooLong() { RaiseRuntimeError("text: lines longer than the region"); }

void RenderRawClass(TokenContext& ctx, const TokenProgram& program, uint64_t n, uint64_t& budget, ClassText& text) {
  CheckedVector<long> bytes;
  DecodeStreams(bytes, *ctx.reader, "bytes");
  if (program.source_lines > 0) {
    CheckedVector<long> src;
    DecodeStreams(src, *ctx.reader, "src");
    if (src.empty()) RaiseRuntimeError("empty src stream");
    // Lines taken from source texts: none is ever registered here.
    if (src[0] != 0) RaiseRuntimeError("source file missing");
  }
  text.line_starts.assign(1, 0);
  text.bytes.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes.data()[i]);
    text.bytes.Push(b);
    if (b == '\n') text.line_starts.push_back(i + 1);
  }
  // Only the class's n lines are ever copied out.
  const uint64_t line_bytes = text.line_starts[std::min<uint64_t>(n, text.Lines())];
  if (line_bytes > budget) LinesTooLong();
  budget -= line_bytes;
}

// Per value column: the facts the row loop needs.
struct Column {
  const Slot* slot;
  size_t ordinal;
  size_t exception = 0;  ///< next exception of the column
};

}  // namespace

void RenderClassLines(TokenContext& ctx, size_t cls, uint64_t n, uint64_t& budget, ClassText& text) {
  const TokenProgram& program = *ctx.class_program;
  const TokenClass& c = program.classes[cls];
  const uint64_t length = program.length;
  if (!c.structured) return RenderRawClass(ctx, program, n, budget, text);

  uint64_t literal_bytes = 0;
  CheckedVector<Column> columns;  // parallel to the layout's items; slot items only
  CheckedVector<size_t> token_columns;
  size_t ordinal = 0;
  for (const Segment& item : c.items) {
    if (item.is_literal) {
      literal_bytes += item.literal.size();
      columns.push_back({nullptr, 0});
      continue;
    }
    if (item.slot.kind == 2) token_columns.push_back(ordinal);
    columns.push_back({&item.slot, ordinal++});
  }
  if (literal_bytes > 0 && n > (length + 1) / literal_bytes) {
    RaiseRuntimeError("text: literals longer than the region");
  }
  text.line_starts.assign(1, 0);
  text.line_starts.reserve(n + 1);
  RowText& out = text.bytes;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t token_bytes = 0;
    for (size_t s : token_columns) token_bytes += ctx.tokens[cls][s].lengths[i];
    if (token_bytes > length) RaiseRuntimeError("text: tokens longer than the region");
    const size_t start = out.size();
    for (size_t e = 0; e < c.items.size(); ++e) {
      const Segment& item = c.items[e];
      if (item.is_literal) {
        out.Append(item.literal);
        continue;
      }
      Column& col = columns[e];
      const Slot& slot = *col.slot;
      if (slot.kind == 2) {
        const size_t token_start = out.size();
        out.Append(TokenRow(ctx.tokens[cls][col.ordinal], i, true, "text: token past its dictionary"));
        if (slot.width > 0 && slot.align != 2) PadToken(out, token_start, slot.width, slot.align != 1);
        continue;
      }
      const int64_t value = ctx.values[cls][col.ordinal][i];
      if (slot.kind == 3) {
        out.Number(slot, value, false);
        continue;
      }
      const ColumnPrint& print = ctx.prints[cls][col.ordinal];
      if (print.has_exc && col.exception < print.exc_rows.size() &&
          static_cast<uint64_t>(print.exc_rows[col.exception]) == i) {
        out.Append(print.exc_texts[col.exception++]);
        continue;
      }
      out.Number(slot, value, print.has_row_flags ? print.row_flags[i] != 0 : false);
    }
    out.Push('\n');
    const uint64_t line = out.size() - start;
    if (line > budget) LinesTooLong();
    budget -= line;
    text.line_starts.push_back(out.size());
  }
}

}  // namespace mc2
