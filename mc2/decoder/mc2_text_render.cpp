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

namespace m2 {

namespace {

[[noreturn]] void lines_too_long() { raise_runtime_error("text: lines longer than the region"); }

void render_raw_class(TokenContext& ctx, const TokenProgram& program, uint64_t n, uint64_t& budget,
                      ClassText& text) {
  mcvec<long> bytes;
  decode_streams(bytes, *ctx.reader, "bytes");
  if (program.source_lines > 0) {
    mcvec<long> src;
    decode_streams(src, *ctx.reader, "src");
    if (src.empty()) raise_runtime_error("empty src stream");
    // Lines taken from source texts: none is ever registered here.
    if (src[0] != 0) raise_runtime_error("source file missing");
  }
  text.line_starts.assign(1, 0);
  text.bytes.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes.data()[i]);
    text.bytes.push(b);
    if (b == '\n') text.line_starts.push_back(i + 1);
  }
  // Only the class's n lines are ever copied out.
  const uint64_t line_bytes = text.line_starts[std::min<uint64_t>(n, text.lines())];
  if (line_bytes > budget) lines_too_long();
  budget -= line_bytes;
}

// Per value column: the facts the row loop needs.
struct Column {
  const tv::Slot* slot;
  size_t ordinal;
  size_t exception = 0;  ///< next exception of the column
};

}  // namespace

void render_class_lines(TokenContext& ctx, size_t cls, uint64_t n, uint64_t& budget, ClassText& text) {
  const TokenProgram& program = *ctx.class_program;
  const TokenClass& c = program.classes[cls];
  const uint64_t length = program.length;
  if (!c.structured) return render_raw_class(ctx, program, n, budget, text);

  uint64_t literal_bytes = 0;
  mcvec<Column> columns;  // parallel to the layout's items; slot items only
  mcvec<size_t> token_columns;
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
    raise_runtime_error("text: literals longer than the region");
  }
  text.line_starts.assign(1, 0);
  text.line_starts.reserve(n + 1);
  RowText& out = text.bytes;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t token_bytes = 0;
    for (size_t s : token_columns) token_bytes += ctx.tokens[cls][s].lengths[i];
    if (token_bytes > length) raise_runtime_error("text: tokens longer than the region");
    const size_t start = out.size();
    for (size_t e = 0; e < c.items.size(); ++e) {
      const Segment& item = c.items[e];
      if (item.is_literal) {
        out.append(item.literal);
        continue;
      }
      Column& col = columns[e];
      const tv::Slot& slot = *col.slot;
      if (slot.kind == 2) {
        const size_t token_start = out.size();
        out.append(token_row(ctx.tokens[cls][col.ordinal], i, true, "text: token past its dictionary"));
        if (slot.width > 0 && slot.align != 2) pad_token(out, token_start, slot.width, slot.align != 1);
        continue;
      }
      const int64_t value = ctx.values[cls][col.ordinal][i];
      if (slot.kind == 3) {
        out.number(slot, value, false);
        continue;
      }
      const ColumnPrint& print = ctx.prints[cls][col.ordinal];
      if (print.has_exc && col.exception < print.exc_rows.size() &&
          static_cast<uint64_t>(print.exc_rows[col.exception]) == i) {
        out.append(print.exc_texts[col.exception++]);
        continue;
      }
      out.number(slot, value, print.has_row_flags ? print.row_flags[i] != 0 : false);
    }
    out.push('\n');
    const uint64_t line = out.size() - start;
    if (line > budget) lines_too_long();
    budget -= line;
    text.line_starts.push_back(out.size());
  }
}

}  // namespace m2
