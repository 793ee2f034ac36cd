// \file
// \brief DecodeTokenColumn: one value column of a class-program region,
// with its stages undone and its print extras.
//
// Streams of column k, relative to the class scope: a numeric column reads
// s<k>.main, its stages' streams (s<k>.s<i>...), then s<k>.nz,
// s<k>.exc.rows/len/bytes and s<k>.fp.fpm, .fp.<stage streams>, .fp.fpf as
// its flags ask; a token column of mode 3 reads s<k>.idx, its stages,
// s<k>.pad.pad and the pad stages, then its token streams.
#include <algorithm>
#include <string>

#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_column.hpp"

namespace mc2 {

namespace {

CheckedVector<long> Read(TokenContext& ctx, std::string_view name) {
  CheckedVector<long> values;
  DecodeStreams(values, *ctx.reader, name);
  return values;
}

// Undoes a stage list, last stage first; each stage's streams in the scope
// "s<i>" when `scoped`.  Returns the values just before the lowest-numbered
// stage with the latent flag was undone, when one has it.
bool UndoStages(TokenContext& ctx, const CheckedVector<TStage>& stages, CheckedVector<long>& values, bool scoped,
                CheckedVector<long>* latent_candidate) {
  bool have_candidate = false;
  for (size_t i = stages.size(); i-- > 0;) {
    if (latent_candidate != nullptr && stages[i].latent) {
      *latent_candidate = values;
      have_candidate = true;
    }
    if (scoped) {
      StreamScope scope(*ctx.reader, "s" + std::to_string(i));
      DecodeColumnStages(ctx, stages[i], values);
    } else {
      DecodeColumnStages(ctx, stages[i], values);
    }
  }
  return have_candidate;
}

void ReadNegativeZeros(TokenContext& ctx, uint64_t rows, ColumnPrint& print) {
  const CheckedVector<long> listed = Read(ctx, "nz");
  print.row_flags.assign(rows, 0);
  for (long row : listed) print.row_flags[static_cast<uint64_t>(row)] = 1;
  print.has_row_flags = 1;
}

void ReadExceptions(TokenContext& ctx, uint64_t rows, ColumnPrint& print) {
  const CheckedVector<long> gaps = Read(ctx, "exc.rows");
  const CheckedVector<long> lengths = Read(ctx, "exc.len");
  const CheckedVector<long> bytes = Read(ctx, "exc.bytes");
  int64_t row = 0;
  size_t cursor = 0;
  for (size_t i = 0; i < gaps.size(); ++i) {
    row = Wadd(row, gaps[i]);
    // A row outside the column would never print; only damaged streams
    // name one.
    if (row < 0 || static_cast<uint64_t>(row) >= rows) RaiseIndexOutOfRange();
    const uint64_t length = static_cast<uint64_t>(lengths[i]);
    if (length > bytes.size() - cursor) RaiseRuntimeError("text: bad exception length");
    std::string text(length, '\0');
    for (uint64_t b = 0; b < length; ++b) text[b] = static_cast<char>(static_cast<uint8_t>(bytes[cursor + b]));
    cursor += length;
    print.exc_rows.push_back(static_cast<int32_t>(row));
    print.exc_texts.push_back(std::move(text));
  }
  print.has_exc = 1;
}

void ReadPrintModes(TokenContext& ctx, const Slot& slot, uint64_t rows, ColumnPrint& print) {
  StreamScope scope(*ctx.reader, "fp");
  CheckedVector<long> modes = Read(ctx, "fpm");
  UndoStages(ctx, slot.second_stages, modes, false, nullptr);
  if (modes.size() != rows) RaiseRuntimeError("float print modes");
  uint64_t fine_rows = 0;
  for (long m : modes) {
    if (m < 0 || m >= static_cast<long>(std::min<uint32_t>(slot.mode_count, kMaxPrintModes))) {
      RaiseRuntimeError("bad float print mode");
    }
    if (slot.mode_fine_digits[static_cast<size_t>(m)] > 0) ++fine_rows;
  }
  CheckedVector<long> fine = Read(ctx, "fpf");
  if (fine.size() != fine_rows) RaiseRuntimeError("float print fine parts");
  print.modes = std::move(modes);
  print.fine = std::move(fine);
  print.float_print = 1;
}

void DecodeTokenSlot(TokenContext& ctx, const Slot& slot, size_t c, size_t k, uint64_t rows, bool stored_needed,
                     bool stage_latent_needed) {
  TokenColumn& tokens = ctx.tokens[c][k];
  if (slot.token_mode != 3) {
    DecodeTokenStreams(ctx, slot, rows, tokens, nullptr, nullptr, nullptr);
    return;
  }
  CheckedVector<long> index = Read(ctx, "idx");
  if (stored_needed) ctx.stored[c][k] = index;
  UndoStages(ctx, slot.main_stages, index, true, nullptr);
  CheckedVector<long> pads;
  const bool padded = (slot.token_flags & 1) != 0;
  if (padded) {
    StreamScope scope(*ctx.reader, "pad");
    pads = Read(ctx, "pad");
    UndoStages(ctx, slot.second_stages, pads, false, nullptr);
    if (pads.size() != rows) RaiseRuntimeError("token pad count");
  }
  CheckedVector<long> entries;
  entries.reserve(std::min<uint64_t>(rows, index.size()));
  DecodeTokenStreams(ctx, slot, rows, tokens, &index, &entries, padded ? &pads : nullptr);
  if (stage_latent_needed) ctx.stage_latent[c][k] = entries;
  ctx.values[c][k] = std::move(entries);
}

void DecodeNumericSlot(TokenContext& ctx, const Slot& slot, size_t c, size_t k, uint64_t rows, bool stored_needed,
                       bool stage_latent_needed) {
  CheckedVector<long> values = Read(ctx, "main");
  if (stored_needed) ctx.stored[c][k] = values;
  CheckedVector<long> candidate;
  const bool have_candidate = UndoStages(ctx, slot.main_stages, values, true, &candidate);
  ColumnPrint& print = ctx.prints[c][k];
  if (slot.negative_zeros) ReadNegativeZeros(ctx, rows, print);
  if (slot.exceptions) ReadExceptions(ctx, rows, print);
  if (slot.float_print == 1) ReadPrintModes(ctx, slot, rows, print);
  if (have_candidate) {
    ctx.stage_latent[c][k] = std::move(candidate);
  } else if (stage_latent_needed) {
    ctx.stage_latent[c][k] = values;
  }
  ctx.values[c][k] = std::move(values);
}

}  // namespace

void DecodeTokenColumn(TokenContext& ctx, size_t cls, size_t column, uint64_t rows) {
  if (ctx.class_program == nullptr || ctx.reader == nullptr) RaiseRuntimeError("no stream reader");
  const TokenClass& program_class = ctx.class_program->classes[cls];
  if (column >= static_cast<uint64_t>(std::max(program_class.slot_count, 0))) RaiseIndexOutOfRange();
  const Slot& slot = ClassSlotAt(program_class, column);
  StreamScope scope(*ctx.reader, "s" + std::to_string(column));
  if (!ctx.prepared) ctx.Prepare();
  const bool stored_needed = ctx.stored_needed[cls][column] != 0;
  const bool stage_latent_needed = ctx.stage_latent_needed[cls][column] != 0;
  if (slot.kind == 2) {
    DecodeTokenSlot(ctx, slot, cls, column, rows, stored_needed, stage_latent_needed);
  } else {
    DecodeNumericSlot(ctx, slot, cls, column, rows, stored_needed, stage_latent_needed);
  }
}

}  // namespace mc2
