// \file
// \brief EncodeClassColumns (see mc2_class_columns.hpp).
//
// Streams of one value column, as the decoders read them:
// - numeric: the values after the slot's stages ("main"), the stages'
//   streams from the last stage to the first, then "nz" (negative-zero
//   flags), "exc.rows"/"exc.len"/"exc.bytes" (exceptions) and the print
//   modes ("fpm", their stages' streams, "fpf") as the slot's format asks;
// - token mode 3: the index codes after the stages ("idx") and the stages'
//   streams, the pad values and their stages' streams when the slot pads,
//   then one literal stream per context;
// - token modes 0 to 2: the token bytes, with the lengths or the pool of
//   distinct tokens as the mode and a fixed width ask.
// A latent step writes its run lengths and run values.
//
// Tokens a mode cannot carry (a line feed in a line-split column, a
// dictionary's terminator inside a token, a token of another length than a
// fixed-width column) are refused here: their streams would decode to
// other rows.
#include "mc2/kinds/mc2_class_columns.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "mc2/mc2_token_statistics.hpp"
#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_token_column.hpp"

namespace mc2 {

namespace {

using Streams = CheckedVector<CheckedVector<long>>;

// Runs a stage list over `values`; appends each stage's streams, last stage
// first, to `stage_streams`.  Returns true and fills `flagged` with the
// values after the first flagged stage when one is flagged (the decoder
// keeps the same values: undoing the stages backwards, it meets that stage
// last).
bool RunStages(TokenContext& ctx, const CheckedVector<TStage>& stages, CheckedVector<long>& values,
               Streams& stage_streams, CheckedVector<long>* flagged) {
  CheckedVector<Streams> per_stage(stages.size());
  bool have_flagged = false;
  for (size_t i = 0; i < stages.size(); ++i) {
    TStage stage = stages[i];
    EncodeColumnStages(ctx, stage, values, per_stage[i]);
    if (ctx.refresh_bitlen && stage.type == static_cast<uint32_t>(StageType::bitlen)) {
      // Table discovery plans on a sample and raises the flag while it
      // codes the whole region with a program it owns: the refreshed value
      // count and contexts must reach the stored program, or the decoder
      // would read the sample's count.
      const_cast<TStage&>(stages[i]) = stage;
    }
    if (flagged != nullptr && stage.latent && !have_flagged) {
      *flagged = values;
      have_flagged = true;
    }
  }
  for (size_t i = stages.size(); i-- > 0;) {
    for (CheckedVector<long>& s : per_stage[i]) stage_streams.push_back(std::move(s));
  }
  return have_flagged;
}

void AppendAll(Streams& streams, Streams& more) {
  for (CheckedVector<long>& s : more) streams.push_back(std::move(s));
}

void AppendBytes(CheckedVector<long>& out, std::string_view text) {
  for (char ch : text) out.push_back(static_cast<uint8_t>(ch));
}

void CheckFixedWidth(const CheckedVector<std::string>& tokens, uint64_t width) {
  for (const std::string& t : tokens) {
    if (t.size() != width) RaiseRuntimeError("token of another length than its fixed-width column");
  }
}

void EncodePlainTokens(const Slot& slot, const CheckedVector<std::string>& tokens, Streams& streams) {
  const uint64_t fixed = slot.align == 2 ? slot.width : 0;
  switch (slot.token_mode) {
    case 1: {
      std::map<std::string_view, long> pool;
      for (const std::string& t : tokens) pool.emplace(t, 0);
      CheckedVector<long> bytes, lengths;
      long next = 0;
      for (auto& [text, index] : pool) {
        index = next++;
        AppendBytes(bytes, text);
        lengths.push_back(static_cast<long>(text.size()));
      }
      if (fixed > 0) {
        for (const auto& entry : pool) {
          if (entry.first.size() != fixed) RaiseRuntimeError("token of another length than its fixed-width column");
        }
      }
      CheckedVector<long> index;
      index.reserve(tokens.size());
      for (const std::string& t : tokens) index.push_back(pool.at(t));
      streams.push_back(std::move(bytes));
      if (fixed == 0) streams.push_back(std::move(lengths));
      streams.push_back(std::move(index));
      return;
    }
    case 2: {
      CheckedVector<long> bytes;
      for (const std::string& t : tokens) {
        if (t.find('\n') != std::string::npos) RaiseRuntimeError("token with a line feed in a line-split column");
        AppendBytes(bytes, t);
        bytes.push_back('\n');
      }
      streams.push_back(std::move(bytes));
      return;
    }
    default: {
      if (fixed > 0) CheckFixedWidth(tokens, fixed);
      CheckedVector<long> bytes, lengths;
      for (const std::string& t : tokens) {
        AppendBytes(bytes, t);
        lengths.push_back(static_cast<long>(t.size()));
      }
      streams.push_back(std::move(bytes));
      if (fixed == 0) streams.push_back(std::move(lengths));
      return;
    }
  }
}

void EncodeDictionaryTokens(TokenContext& ctx, const Slot& slot, size_t c, size_t s,
                            const CheckedVector<std::string>& tokens, Streams& streams) {
  const bool padded = (slot.token_flags & 1) != 0;
  CheckedVector<std::string> bare;
  CheckedVector<long> pads;
  if (padded) {
    SplitTokenPadding(tokens, bare, pads);
  } else {
    bare = tokens;
  }
  const char terminator = static_cast<char>(slot.context_byte & 0xFF);
  for (const std::string& t : bare) {
    if (t.find(terminator) != std::string::npos) RaiseRuntimeError("token holds its dictionary's terminator");
  }
  Streams split;
  CheckedVector<long> ids;
  TokenStatistics(slot, bare, split, &ids);
  CheckedVector<long> codes = std::move(split[0]);
  Streams stage_streams;
  RunStages(ctx, slot.main_stages, codes, stage_streams, nullptr);
  if (ctx.stored_needed[c][s]) ctx.stored[c][s] = codes;
  if (ctx.stage_latent_needed[c][s]) ctx.stage_latent[c][s] = ids;
  ctx.values[c][s] = std::move(ids);
  streams.push_back(std::move(codes));
  AppendAll(streams, stage_streams);
  if (padded) {
    Streams pad_streams;
    RunStages(ctx, slot.second_stages, pads, pad_streams, nullptr);
    streams.push_back(std::move(pads));
    AppendAll(streams, pad_streams);
  }
  for (size_t k = 1; k < split.size(); ++k) streams.push_back(std::move(split[k]));
}

void EncodeNumbers(TokenContext& ctx, const Slot& slot, size_t c, size_t s, const ClassColumns& columns, uint64_t n,
                   Streams& streams) {
  CheckedVector<long> input = columns.values[s];
  if (input.empty() && n != 0 && ctx.values[c][s].size() == n) input = ctx.values[c][s];
  CheckedVector<long> values = input;
  CheckedVector<long> flagged;
  Streams stage_streams;
  const bool have_flagged = RunStages(ctx, slot.main_stages, values, stage_streams, &flagged);
  if (ctx.stored_needed[c][s]) ctx.stored[c][s] = values;
  if (have_flagged) {
    ctx.stage_latent[c][s] = std::move(flagged);
  } else if (ctx.stage_latent_needed[c][s]) {
    ctx.stage_latent[c][s] = std::move(input);
  }
  streams.push_back(std::move(values));
  AppendAll(streams, stage_streams);
  if (slot.negative_zeros) {
    CheckedVector<long> rows;
    const CheckedVector<uint8_t>& flags = columns.print_flags[s];
    for (size_t r = 0; r < flags.size(); ++r) {
      if (flags[r] != 0) rows.push_back(static_cast<long>(r));
    }
    streams.push_back(std::move(rows));
  }
  if (slot.exceptions) {
    const CheckedVector<int32_t>& rows = columns.exception_rows[s];
    const CheckedVector<std::string>& texts = columns.exception_texts[s];
    CheckedVector<long> gaps, lengths, bytes;
    long previous = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
      gaps.push_back(rows[k] - previous);
      previous = rows[k];
      lengths.push_back(static_cast<long>(texts[k].size()));
      AppendBytes(bytes, texts[k]);
    }
    streams.push_back(std::move(gaps));
    streams.push_back(std::move(lengths));
    streams.push_back(std::move(bytes));
  }
  if (slot.float_print == 1) {
    if (columns.print_modes.size() <= s || columns.fine_parts.size() <= s || columns.print_modes[s].size() != n) {
      RaiseRuntimeError("float print columns");
    }
    CheckedVector<long> modes = columns.print_modes[s];
    Streams mode_streams;
    RunStages(ctx, slot.second_stages, modes, mode_streams, nullptr);
    streams.push_back(std::move(modes));
    AppendAll(streams, mode_streams);
    streams.push_back(columns.fine_parts[s]);
  }
}

void EncodeLatent(const TokenProgram& program, const ColumnScratch* scratch, size_t c, size_t j, uint64_t n,
                  TokenContext& ctx, Streams& streams) {
  const int32_t kind = program.classes[c].latent_kinds[j];
  if (kind == kLatentBinary32) RaiseRuntimeError("binary32 latent columns have no encoder");
  if (scratch == nullptr) RaiseIndexOutOfRange();
  const LatentRuns& runs = scratch->latent_runs[c][j];
  streams.push_back(runs.lengths);
  streams.push_back(runs.values);
  CheckedVector<long> expanded(n, 0);
  uint64_t position = 0;
  for (size_t k = 0; k < runs.lengths.size(); ++k) {
    // Run values of real latents are read for every run, written or not.
    if (kind != kLatentIntegers) (void)runs.values[k];
    if (runs.lengths[k] <= 0) continue;
    const uint64_t run = static_cast<uint64_t>(runs.lengths[k]);
    if (run > n - position) RaiseIndexOutOfRange();
    std::fill_n(expanded.begin() + static_cast<ptrdiff_t>(position), run, runs.values[k]);
    position += run;
  }
  if (kind == kLatentIntegers) {
    ctx.int_latents[c][j] = std::move(expanded);
    return;
  }
  CheckedVector<unsigned long>& real = ctx.real_latents[c][j];
  real.assign(n, 0);
  for (uint64_t r = 0; r < n; ++r) real[r] = static_cast<unsigned long>(expanded[r]) << 20;
}

}  // namespace

void ClassColumns::SizeFor(size_t columns) {
  values.assign(columns, {});
  print_flags.assign(columns, {});
  exception_rows.assign(columns, {});
  exception_texts.assign(columns, {});
  tokens.assign(columns, {});
  print_modes.assign(columns, {});
  fine_parts.assign(columns, {});
}

void EncodeValueColumn(TokenContext& ctx, size_t cls, size_t column, const ClassColumns& columns, uint64_t n,
                       CheckedVector<CheckedVector<long>>& streams) {
  const TokenClass& program_class = ctx.class_program->classes[cls];
  if (column >= static_cast<uint64_t>(std::max(program_class.slot_count, 0))) RaiseIndexOutOfRange();
  const Slot& slot = ClassSlotAt(program_class, column);
  if (!ctx.prepared) ctx.Prepare();
  if (slot.kind != 2) return EncodeNumbers(ctx, slot, cls, column, columns, n, streams);
  const CheckedVector<std::string>& tokens = columns.tokens[column];
  if (tokens.size() != n) RaiseIndexOutOfRange();
  if (slot.token_mode == 3) return EncodeDictionaryTokens(ctx, slot, cls, column, tokens, streams);
  EncodePlainTokens(slot, tokens, streams);
}

void EncodeClassColumns(const TokenProgram& program, const ColumnScratch* scratch, size_t cls,
                        const ClassColumns& columns, uint64_t n, TokenContext& ctx,
                        CheckedVector<CheckedVector<long>>& streams) {
  for (const ClassOp& op : program.classes[cls].ops) {
    // A negative index becomes one far past every table: "index out of range".
    const size_t index = static_cast<size_t>(static_cast<int64_t>(op.index));
    if (op.is_slot != 0) {
      EncodeValueColumn(ctx, cls, index, columns, n, streams);
    } else {
      EncodeLatent(program, scratch, cls, index, n, ctx, streams);
    }
  }
}

}  // namespace mc2
