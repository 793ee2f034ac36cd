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

namespace mc2 {

namespace {

// Turns a parsed table region into streams and decides whether the table is worth keeping.
// Assembly settles the terminator bytes, codes the class columns, then serialises the program
// ahead of them. The trial runs that same assembly on a prefix of the sample, packs the result,
// and compares its size with a text payload of the header plus the same prefix. Either size may
// come back as 0, which means no usable measurement.
constexpr size_t kTrialLines = 1536;

void MarkBytes(std::array<uint8_t, 256>& used, const CheckedVector<std::string>& cells) {
  for (const std::string& cell : cells) {
    for (char c : cell) used[static_cast<uint8_t>(c)] = 1;
  }
}

size_t TablePayloadSize(EncoderContext& encoder, const TableProgram& table, const uint8_t* prefix, size_t length) {
  // Assembly changes terminator bytes and prog_bytes, so the trial works on a copy and leaves the
  // caller's table as planned.
  auto copy = std::make_unique<TableProgram>(table);
  TableParse parse;
  if (!ParseTableRegion(*copy, prefix, length, parse, 0)) return 0;
  CheckedVector<CheckedVector<long>> streams;
  AssembleTable(encoder, *copy, parse, prefix, length, streams);
  if (streams.empty()) return 0;
  const CheckedVector<uint8_t> magic = {'M', 'C', 'P', '2'};
  return PackVec(encoder, magic, streams, length).size();
}

size_t TextPayloadSize(EncoderContext& encoder, const CheckedVector<uint8_t>& text) {
  RegionList program;
  if (!TryDiscoverText(encoder, text.data(), text.size(), program, false)) return 0;
  try {
    return WritePayload(encoder, program, ForwardRegions(encoder, program, text.data(), text.size())).size();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

void PickEscapeByte(TokenProgram& program, const TableParse& parse) {
  for (size_t c = 2; c < program.classes.size(); ++c) {
    TokenClass& cls = program.classes[c];
    for (size_t s = 0; s < static_cast<size_t>(cls.slot_count); ++s) {
      Slot& slot = cls.items[static_cast<size_t>(cls.column_items[s])].slot;
      if (slot.kind != 2 || slot.token_mode != 3) continue;
      std::array<uint8_t, 256> used{};
      // Class 2 tests every slot against the same raw_texts, while later classes test a slot
      // against its own tokens alone.
      MarkBytes(used, c == 2 ? parse.raw_texts : parse.class_columns[c].tokens[s]);
      // A terminator that no cell contains is kept. If the cells use bytes 0, 1 and 65 and the
      // terminator is 0, the search below moves it to 2.
      if (used[slot.context_byte & 0xff] == 0) continue;
      size_t free = 0;
      while (free < 256 && used[free] != 0) ++free;
      if (free == 256) RaiseRuntimeError("table: a token column uses every byte value");
      slot.context_byte = static_cast<uint32_t>(free);
    }
  }
}

void AssembleTable(EncoderContext& encoder, TableProgram& table, TableParse& parse, const uint8_t* bytes, size_t length,
                   CheckedVector<CheckedVector<long>>& streams) {
  // This has to come before the columns are coded and the program is written, so that both carry
  // the same terminator.
  PickEscapeByte(table.program, parse);
  CheckedVector<CheckedVector<long>> columns;
  // The bit-length stages were planned on the sample; coding the region
  // with the refresh flag up fits their value counts to its columns.
  TableClassColumns(encoder, table, parse, columns, length, true);
  // Written after the columns because coding them may refit stages held in the program;
  // serialising earlier would store the stale ones.
  const CheckedVector<uint8_t> class_program = WriteClassProgram(table.program);
  table.prog_bytes.clear();
  WriteTableBody(table.prog_bytes, table, class_program);
  streams.clear();
  streams.emplace_back(table.prog_bytes.begin(), table.prog_bytes.end());
  for (CheckedVector<long>& column : columns) streams.push_back(std::move(column));
}

bool TryDiscoverText(EncoderContext& encoder, const uint8_t* data, size_t size, RegionList& program, bool verbose) {
  try {
    return DiscoverText(encoder, data, size, program, verbose);
  } catch (const std::exception&) {
    return false;
  }
}

size_t TrialPrefixLength(const CheckedVector<uint8_t>& sample, const TableDialect& dialect) {
  size_t pos = 0;
  for (size_t lines = 0; lines < kTrialLines && pos < sample.size(); ++lines) {
    pos = TableLineEnd(sample.data(), sample.size(), pos, dialect);
  }
  return pos;
}

bool TableBeatsText(size_t table_size, size_t text_size, size_t header_length) {
  // The guard keeps the subtraction from wrapping or reaching zero. With a 100-byte header, a text
  // size of 1000 becomes 950 and the limit is 940.5, so a table of 940 bytes is kept and one of
  // 941 is refused.
  if (text_size > header_length) text_size -= header_length / 2;
  if (table_size == 0 || text_size == 0) return true;
  return !(static_cast<double>(text_size) * 0.99 < static_cast<double>(table_size));
}

bool TableTrial(EncoderContext& encoder, const TableProgram& table, const CheckedVector<uint8_t>& sample,
                const TableDialect& dialect, size_t header_length, const uint8_t* data) {
  const size_t prefix = TrialPrefixLength(sample, dialect);
  const size_t table_size = TablePayloadSize(encoder, table, sample.data(), prefix);
  // The text side codes the header as well, which the table side does not; TableBeatsText takes
  // half its length off to compensate.
  CheckedVector<uint8_t> text(data, data + header_length);
  text.insert(text.end(), sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(prefix));
  const size_t text_size = TextPayloadSize(encoder, text);
  return TableBeatsText(table_size, text_size, header_length);
}

}  // namespace mc2
