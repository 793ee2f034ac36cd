// \file
// \brief The text decoder shared by the text and nlmap kinds: the skeleton
// of line blocks, the line counts of every class, the class columns, the
// rendering of each class's lines and their joining in skeleton order.
#pragma once

#include <cstdint>

#include "mc2/decoder/mc2_row_text.hpp"
#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_context.hpp"

namespace mc2 {

// The lines of one class: their bytes, each line ending in a line feed, and
// where each line starts (the last entry is the end of the last line).
struct ClassText {
  RowText bytes;
  CheckedVector<uint64_t> line_starts;
  uint64_t Lines() const { return line_starts.empty() ? 0 : line_starts.size() - 1; }
};


// Clears `out` and fills it with the decoded text of the program.
void DecodeTextLines(const TokenProgram& program, StreamReader& reader, CheckedVector<uint8_t>& out);

// Renders the n lines of class `cls` (Part of DecodeTextLines); raw
// classes read their "bytes" (and "src") streams.  `budget` is what the
// region has left for line bytes: every line of every class is copied into
// it, so a class whose lines need more fails before growing further.
void RenderClassLines(TokenContext& ctx, size_t cls, uint64_t n, uint64_t& budget, ClassText& text);

}  // namespace mc2
