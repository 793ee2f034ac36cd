// Fuzz target over the structure discovery primitives that read a segment's
// untrusted bytes: record widths, record chains (walk and layout search),
// delimited lines and table samples, the line tokenizer and markup
// skeletons, cell value-type inference over the cells of the lines, the
// table, fields and text discoveries (the text one on the input repeated up
// to a segment's size), tuple discovery with its attempt, and record-frame
// discovery.  The first byte picks the dialect, the chain layout and the
// record width.  Besides surviving any input, a walked chain must list
// consecutive records inside the bytes, a discovered program must cover the
// segment, a program whose forward runs must decode back to the segment, a
// table's hint streams must be what the table forward computes, and a record
// layout's slots must lie inside the record without overlapping.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "mc2/discovery/mc2_cell_format.hpp"
#include "mc2/discovery/mc2_line_tokens.hpp"
#include "mc2/discovery/mc2_record_chain.hpp"
#include "mc2/discovery/mc2_record_widths.hpp"
#include "mc2/discovery/mc2_table_scan.hpp"
#include "mc2/discovery/mc2_text_line_keys.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/kinds/mc2_program.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "mc2/mc2_discovery.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace {

// The encoder state this program's calls share, as one block's would.
mc2::EncoderContext& encoder_state() {
  static mc2::EncoderContext encoder;
  return encoder;
}

}  // namespace

namespace {

void check_chain(const uint8_t* bytes, size_t n, uint8_t pick) {
  mc2::TupleProgram layout;
  layout.header_len = pick % 9;
  layout.len_width = 1 + (pick >> 4 & 1);
  layout.len_big_endian = pick >> 5 & 1;
  layout.align = 1 + (pick >> 6) * 21;
  if (n > 0 && layout.header_len > 0) layout.ext_counts[std::string(1, static_cast<char>(bytes[0]))] = pick;
  mc2::CheckedVector<mc2::ChainRecord> records;
  uint64_t end = 0;
  mc2::WalkRecordChain(layout, bytes, n, records, end);
  uint64_t pos = 0;
  for (const mc2::ChainRecord& r : records) {
    if (r.start != pos || r.end <= r.start || r.end > n || r.length == 0) std::abort();
    pos = r.end;
  }
  if (end != pos) std::abort();
  mc2::ChainLayout found;
  mc2::FindRecordChainLayout(bytes, n, found);
  if (found.end > n || found.start > found.end) std::abort();
}

void scan_lines(const uint8_t* bytes, size_t n, uint8_t pick) {
  static const uint8_t kDelimiters[] = {',', ';', '\t', '|'};
  mc2::TableDialect dialect;
  dialect.delimiter = kDelimiters[pick & 3];
  dialect.quote = pick & 4 ? '"' : 0;
  dialect.crlf = (pick & 8) != 0;
  mc2::SampleTableLines(bytes, n, dialect, 1 + pick * 4);

  mc2::LineRuns runs;
  std::string shape;
  std::string skeleton;
  mc2::ValueSpans spans;
  mc2::CheckedVector<std::string_view> cells;
  for (size_t start = 0; start < n;) {
    size_t line_end = 0;
    mc2::CountDelimitedFields(bytes, n, start, dialect, line_end);
    const size_t end = mc2::TableLineEnd(bytes, n, start, dialect);
    if (end <= start || end > n) std::abort();
    const char* line = reinterpret_cast<const char*>(bytes + start);
    size_t length = end - start;
    if (length > 0 && line[length - 1] == '\n') --length;
    mc2::TokenizeLine(line, length, pick & 16 ? -1 : dialect.delimiter, runs);
    for (const mc2::LineRun& r : runs) {
      if (r.start > r.end || r.end > length) std::abort();
    }
    mc2::LineShapeString(line, runs, shape);
    mc2::ScanMarkupSpans(line, length, skeleton, &spans);
    for (const auto& [from, to] : spans) {
      if (from > to || to > length) std::abort();
    }
    // The first field of every line as a column of cells.
    const std::string_view text(line, length);
    cells.push_back(text.substr(0, text.find(static_cast<char>(dialect.delimiter))));
    start = end;
  }
  mc2::InferSlotFormat(cells, 0);
  mc2::InferFieldFormat(cells);
  mc2::InferColumnFormat(cells, 0.9);
}

// A discovered program covers the segment; when its forwards run, the
// block decodes back to the segment.
void check_program(const mc2::RegionList& program, const uint8_t* bytes, size_t n) {
  uint64_t covered = 0;
  for (const mc2::Region& r : program) covered += static_cast<uint64_t>(r.length);
  if (covered != n) std::abort();
  mc2::CheckedVector<uint8_t> block = {1, 0};
  try {
    const mc2::CheckedVector<mc2::CheckedVector<long>> streams =
        mc2::ForwardRegions(encoder_state(), program, bytes, n);
    const mc2::CheckedVector<uint8_t> payload = mc2::WritePayload(encoder_state(), program, streams);
    block.insert(block.end(), payload.begin(), payload.end());
  } catch (const std::exception&) {
    return;  // the encoder would fall back to another program
  }
  encoder_state().Reset();
  mc2::CheckedVector<uint8_t> out(n, 0);
  if (!mc2::CheckDecodeBlock(block.data(), block.size(), out.data(), n, nullptr, nullptr)) std::abort();
  if (!std::equal(out.begin(), out.end(), bytes)) std::abort();
}

template <typename F>
void try_discovery(const uint8_t* bytes, size_t n, F&& discover) {
  encoder_state().Reset();
  mc2::RegionList program;
  try {
    if (discover(program)) check_program(program, bytes, n);
  } catch (const std::exception&) {
  }
  encoder_state().Reset();
}

void discover_table(const uint8_t* bytes, size_t n) {
  mc2::RegionList prog;
  bool found = false;
  try {
    found = mc2::DiscoverTableImpl(encoder_state(), bytes, n, prog, false);
  } catch (const std::exception&) {
    found = false;  // a refusal, as segment analysis takes it
  }
  if (found) {
    if (prog.size() != 2 || static_cast<size_t>(prog[0].length + prog[1].length) != n) std::abort();
    const mc2::CheckedVector<mc2::CheckedVector<long>> hinted = encoder_state().table_hints.streams;
    encoder_state().table_hints.ready = false;
    const mc2::CheckedVector<mc2::CheckedVector<long>> computed = mc2::ForwardRegions(encoder_state(), prog, bytes, n);
    if (computed.size() < hinted.size() ||
        !std::equal(hinted.begin(), hinted.end(), computed.end() - static_cast<std::ptrdiff_t>(hinted.size()))) {
      std::abort();
    }
  }
  encoder_state().Reset();
}

void discover(const uint8_t* bytes, size_t n, uint8_t pick) {
  try_discovery(bytes, n,
                [&](mc2::RegionList& p) { return mc2::DiscoverFieldsImpl(encoder_state(), bytes, n, p, false); });
  mc2::TextDiscovery td;
  td.text = reinterpret_cast<const char*>(bytes);
  td.text_length = n;
  mc2::FillLineTable(td);
  if (!(pick & 32 ? mc2::FillMarkupIds(td) : mc2::FillShapeIds(td))) return;
  if (td.fine_ids.size() != td.line_count || td.shape_ids.size() != td.line_count) std::abort();
  // Text discovery wants a segment of 4 KiB or more: the input repeated.
  if (n == 0 || !(pick & 64)) return;
  std::string text;
  while (text.size() < 4096) text.append(reinterpret_cast<const char*>(bytes), n);
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text.data());
  try_discovery(t, text.size(),
                [&](mc2::RegionList& p) { return mc2::DiscoverText(encoder_state(), t, text.size(), p, false); });
}

void discover_records(const uint8_t* bytes, size_t n, uint8_t pick) {
  // The attempt runs tuple discovery and decodes its own sample again.
  mc2::RegionList program;
  double ratio = 1.0;
  if (mc2::TryTuple(encoder_state(), bytes, n, program, ratio, 0)) {
    uint64_t covered = 0;
    for (const mc2::Region& r : program) covered += static_cast<uint64_t>(r.length);
    if (covered != n) std::abort();
  }
  const int64_t width = 2 + pick % 31;
  const mc2::CheckedVector<uint8_t> sample = mc2::RecordSample(bytes, n, static_cast<uint64_t>(width), 8, 64);
  mc2::RecordLayout layout;
  if (!mc2::DiscoverRecordFrames(encoder_state(), bytes, n, sample.data(), sample.size(), width, layout)) return;
  int64_t free_from = 0;
  for (const mc2::FrameSlot& slot : layout.slots) {
    if (slot.offset < free_from || slot.offset + slot.width > width) std::abort();
    free_from = slot.offset + slot.width;
  }
  if (layout.prefix < 0 || layout.prefix >= width) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;
  mc2::RecordWidthCandidates(bytes, n);
  check_chain(bytes, n, pick);
  scan_lines(bytes, n, pick);
  discover(bytes, n, pick);
  discover_table(bytes, n);
  discover_records(bytes, n, pick);
  return 0;
}
