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
m2::EncoderContext& encoder_state() {
  static m2::EncoderContext encoder;
  return encoder;
}

}  // namespace

namespace {

void check_chain(const uint8_t* bytes, size_t n, uint8_t pick) {
  m2::TupleProgram layout;
  layout.header_len = pick % 9;
  layout.len_width = 1 + (pick >> 4 & 1);
  layout.len_big_endian = pick >> 5 & 1;
  layout.align = 1 + (pick >> 6) * 21;
  if (n > 0 && layout.header_len > 0) layout.ext_counts[std::string(1, static_cast<char>(bytes[0]))] = pick;
  m2::mcvec<m2::dtx::ChainRecord> records;
  uint64_t end = 0;
  m2::dtx::walk_record_chain(layout, bytes, n, records, end);
  uint64_t pos = 0;
  for (const m2::dtx::ChainRecord& r : records) {
    if (r.start != pos || r.end <= r.start || r.end > n || r.length == 0) std::abort();
    pos = r.end;
  }
  if (end != pos) std::abort();
  m2::dtx::ChainLayout found;
  m2::dtx::find_record_chain_layout(bytes, n, found);
  if (found.end > n || found.start > found.end) std::abort();
}

void scan_lines(const uint8_t* bytes, size_t n, uint8_t pick) {
  static const uint8_t kDelimiters[] = {',', ';', '\t', '|'};
  m2::dtx::TableDialect dialect;
  dialect.delimiter = kDelimiters[pick & 3];
  dialect.quote = pick & 4 ? '"' : 0;
  dialect.crlf = (pick & 8) != 0;
  m2::dtx::sample_table_lines(bytes, n, dialect, 1 + pick * 4);

  m2::dtx::LineRuns runs;
  std::string shape;
  std::string skeleton;
  m2::dtx::ValueSpans spans;
  m2::mcvec<std::string_view> cells;
  for (size_t start = 0; start < n;) {
    size_t line_end = 0;
    m2::dtx::count_delimited_fields(bytes, n, start, dialect, line_end);
    const size_t end = m2::dtx::table_line_end(bytes, n, start, dialect);
    if (end <= start || end > n) std::abort();
    const char* line = reinterpret_cast<const char*>(bytes + start);
    size_t length = end - start;
    if (length > 0 && line[length - 1] == '\n') --length;
    m2::dtx::tokenize_line(line, length, pick & 16 ? -1 : dialect.delimiter, runs);
    for (const m2::dtx::LineRun& r : runs) {
      if (r.start > r.end || r.end > length) std::abort();
    }
    m2::dtx::line_shape_string(line, runs, shape);
    m2::dtx::scan_markup_spans(line, length, skeleton, &spans);
    for (const auto& [from, to] : spans) {
      if (from > to || to > length) std::abort();
    }
    // The first field of every line as a column of cells.
    const std::string_view text(line, length);
    cells.push_back(text.substr(0, text.find(static_cast<char>(dialect.delimiter))));
    start = end;
  }
  m2::dtx::infer_slot_format(cells, 0);
  m2::dtx::infer_field_format(cells);
  m2::dtx::infer_column_format(cells, 0.9);
}

// A discovered program covers the segment; when its forwards run, the
// block decodes back to the segment.
void check_program(const m2::RegionList& program, const uint8_t* bytes, size_t n) {
  uint64_t covered = 0;
  for (const m2::Region& r : program) covered += static_cast<uint64_t>(r.length);
  if (covered != n) std::abort();
  m2::mcvec<uint8_t> block = {1, 0};
  try {
    const m2::mcvec<m2::mcvec<long>> streams = m2::forward_regions(encoder_state(), program, bytes, n);
    const m2::mcvec<uint8_t> payload = m2::write_payload(encoder_state(), program, streams);
    block.insert(block.end(), payload.begin(), payload.end());
  } catch (const std::exception&) {
    return;  // the encoder would fall back to another program
  }
  encoder_state().reset();
  m2::mcvec<uint8_t> out(n, 0);
  if (!m2::mc2_check_decode(block.data(), block.size(), out.data(), n, nullptr, nullptr)) std::abort();
  if (!std::equal(out.begin(), out.end(), bytes)) std::abort();
}

template <typename F>
void try_discovery(const uint8_t* bytes, size_t n, F&& discover) {
  encoder_state().reset();
  m2::RegionList program;
  try {
    if (discover(program)) check_program(program, bytes, n);
  } catch (const std::exception&) {
  }
  encoder_state().reset();
}

void discover_table(const uint8_t* bytes, size_t n) {
  m2::RegionList prog;
  bool found = false;
  try {
    found = m2::dtx::discover_table_impl(encoder_state(), bytes, n, prog, false);
  } catch (const std::exception&) {
    found = false;  // a refusal, as segment analysis takes it
  }
  if (found) {
    if (prog.size() != 2 || static_cast<size_t>(prog[0].length + prog[1].length) != n) std::abort();
    const m2::mcvec<m2::mcvec<long>> hinted = encoder_state().table_hints.streams;
    encoder_state().table_hints.ready = false;
    const m2::mcvec<m2::mcvec<long>> computed = m2::forward_regions(encoder_state(), prog, bytes, n);
    if (computed.size() < hinted.size() ||
        !std::equal(hinted.begin(), hinted.end(), computed.end() - static_cast<std::ptrdiff_t>(hinted.size()))) {
      std::abort();
    }
  }
  encoder_state().reset();
}

void discover(const uint8_t* bytes, size_t n, uint8_t pick) {
  try_discovery(bytes, n,
                [&](m2::RegionList& p) { return m2::dtx::discover_fields_impl(encoder_state(), bytes, n, p, false); });
  m2::dtx::TextDiscovery td;
  td.text = reinterpret_cast<const char*>(bytes);
  td.text_length = n;
  m2::dtx::fill_line_table(td);
  if (!(pick & 32 ? m2::dtx::fill_markup_ids(td) : m2::dtx::fill_shape_ids(td))) return;
  if (td.fine_ids.size() != td.line_count || td.shape_ids.size() != td.line_count) std::abort();
  // Text discovery wants a segment of 4 KiB or more: the input repeated.
  if (n == 0 || !(pick & 64)) return;
  std::string text;
  while (text.size() < 4096) text.append(reinterpret_cast<const char*>(bytes), n);
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text.data());
  try_discovery(t, text.size(),
                [&](m2::RegionList& p) { return m2::dtx::discover_text(encoder_state(), t, text.size(), p, false); });
}

void discover_records(const uint8_t* bytes, size_t n, uint8_t pick) {
  // The attempt runs tuple discovery and decodes its own sample again.
  m2::RegionList program;
  double ratio = 1.0;
  if (m2::dtx::try_tuple(encoder_state(), bytes, n, program, ratio, 0)) {
    uint64_t covered = 0;
    for (const m2::Region& r : program) covered += static_cast<uint64_t>(r.length);
    if (covered != n) std::abort();
  }
  const int64_t width = 2 + pick % 31;
  const m2::mcvec<uint8_t> sample = m2::dtx::record_sample(bytes, n, static_cast<uint64_t>(width), 8, 64);
  m2::RecordLayout layout;
  if (!m2::dtx::discover_record_frames(encoder_state(), bytes, n, sample.data(), sample.size(), width, layout)) return;
  int64_t free_from = 0;
  for (const m2::FrameSlot& slot : layout.slots) {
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
  m2::dtx::record_width_candidates(bytes, n);
  check_chain(bytes, n, pick);
  scan_lines(bytes, n, pick);
  discover(bytes, n, pick);
  discover_table(bytes, n);
  discover_records(bytes, n, pick);
  return 0;
}
