// \file
// \brief Table region streams and the trial against text (see
// mc2_table_assembly.hpp).
#include "mc2/discovery/mc2_table_assembly.hpp"

#include <array>
#include <exception>
#include <memory>

#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/kinds/mc2_class_program_writer.hpp"
#include "mc2/kinds/mc2_program.hpp"
#include "mc2/kinds/mc2_table_forward.hpp"
#include "mc2/mc2_discovery.hpp"

namespace m2::dtx {

namespace {

constexpr size_t kTrialLines = 1536;

void mark_bytes(std::array<uint8_t, 256>& used, const mcvec<std::string>& cells) {
  for (const std::string& cell : cells) {
    for (char c : cell) used[static_cast<uint8_t>(c)] = 1;
  }
}

size_t table_payload_size(EncoderContext& encoder, const TableProgram& table, const uint8_t* prefix, size_t length) {
  auto copy = std::make_unique<TableProgram>(table);
  TableParse parse;
  if (!parse_table_region(*copy, prefix, length, parse, 0)) return 0;
  mcvec<mcvec<long>> streams;
  assemble_table(encoder, *copy, parse, prefix, length, streams);
  if (streams.empty()) return 0;
  const mcvec<uint8_t> magic = {'M', 'C', 'P', '2'};
  return tv::pack_vec(encoder, magic, streams, length).size();
}

size_t text_payload_size(EncoderContext& encoder, const mcvec<uint8_t>& text) {
  RegionList program;
  if (!try_discover_text(encoder, text.data(), text.size(), program, false)) return 0;
  try {
    return write_payload(encoder, program, forward_regions(encoder, program, text.data(), text.size())).size();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

void pick_escape_byte(TokenProgram& program, const TableParse& parse) {
  for (size_t c = 2; c < program.classes.size(); ++c) {
    TokenClass& cls = program.classes[c];
    for (size_t s = 0; s < static_cast<size_t>(cls.slot_count); ++s) {
      tv::Slot& slot = cls.items[static_cast<size_t>(cls.column_items[s])].slot;
      if (slot.kind != 2 || slot.token_mode != 3) continue;
      std::array<uint8_t, 256> used{};
      mark_bytes(used, c == 2 ? parse.raw_texts : parse.class_columns[c].tokens[s]);
      if (used[slot.context_byte & 0xff] == 0) continue;
      size_t free = 0;
      while (free < 256 && used[free] != 0) ++free;
      if (free == 256) raise_runtime_error("table: a token column uses every byte value");
      slot.context_byte = static_cast<uint32_t>(free);
    }
  }
}

void assemble_table(EncoderContext& encoder, TableProgram& table, TableParse& parse, const uint8_t* bytes,
                    size_t length, mcvec<mcvec<long>>& streams) {
  pick_escape_byte(table.program, parse);
  mcvec<mcvec<long>> columns;
  // The bit-length stages were planned on the sample; coding the region
  // with the refresh flag up fits their value counts to its columns.
  table_class_columns(encoder, table, parse, columns, length, true);
  const mcvec<uint8_t> class_program = write_class_program(table.program);
  table.prog_bytes.clear();
  write_table_body(table.prog_bytes, table, class_program);
  streams.clear();
  streams.emplace_back(table.prog_bytes.begin(), table.prog_bytes.end());
  for (mcvec<long>& column : columns) streams.push_back(std::move(column));
}

bool try_discover_text(EncoderContext& encoder, const uint8_t* data, size_t size, RegionList& program, bool verbose) {
  try {
    return discover_text(encoder, data, size, program, verbose);
  } catch (const std::exception&) {
    return false;
  }
}

size_t trial_prefix_length(const mcvec<uint8_t>& sample, const TableDialect& dialect) {
  size_t pos = 0;
  for (size_t lines = 0; lines < kTrialLines && pos < sample.size(); ++lines) {
    pos = table_line_end(sample.data(), sample.size(), pos, dialect);
  }
  return pos;
}

bool table_beats_text(size_t table_size, size_t text_size, size_t header_length) {
  if (text_size > header_length) text_size -= header_length / 2;
  if (table_size == 0 || text_size == 0) return true;
  return !(static_cast<double>(text_size) * 0.99 < static_cast<double>(table_size));
}

bool table_trial(EncoderContext& encoder, const TableProgram& table, const mcvec<uint8_t>& sample,
                 const TableDialect& dialect, size_t header_length, const uint8_t* data) {
  const size_t prefix = trial_prefix_length(sample, dialect);
  const size_t table_size = table_payload_size(encoder, table, sample.data(), prefix);
  mcvec<uint8_t> text(data, data + header_length);
  text.insert(text.end(), sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(prefix));
  const size_t text_size = text_payload_size(encoder, text);
  return table_beats_text(table_size, text_size, header_length);
}

}  // namespace m2::dtx
