// \file
// \brief Table discovery: is the segment a first line followed by rows of
// delimited cells?  When it is, the segment becomes a raw region (the first
// line) and a table region whose columns are planned on a sample, and the
// table region's streams are left for the table kind's forward.
//
// The dialect is read from a few hundred lines, the columns' formats and
// codings from a sample of at most 4096 lines; only the final parse and the
// streams see the whole body, so the time per segment grows linearly.
#include <algorithm>
#include <memory>
#include <string_view>

#include "mc2/discovery/mc2_table_assembly.hpp"
#include "mc2/discovery/mc2_table_column_format.hpp"
#include "mc2/discovery/mc2_table_dialect.hpp"
#include "mc2/discovery/mc2_table_layout.hpp"
#include "mc2/discovery/mc2_table_plan_state.hpp"
#include "mc2/discovery/mc2_table_planning.hpp"
#include "mc2/encoder/mc2_image_probe.hpp"
#include "mc2/mc2_discovery.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace mc2 {

namespace {

constexpr uint32_t kTableKind = 12;
constexpr size_t kSmallTable = 32;
constexpr uint64_t kTrialSampleLines = 1536;
constexpr uint64_t kMinimumLines = 64;
constexpr double kMaxRawShare = 0.05;
// The most columns a table program may name (its reader refuses more).
constexpr uint64_t kMaxColumns = 100000;

uint64_t SampleBudget(uint64_t columns) { return std::clamp<uint64_t>(65536 / columns, 1024, 4096); }

// Over the table rows of a parse: all cells, quoted cells, empty cells.
struct CellCensus {
  uint64_t cells = 0;
  uint64_t quoted = 0;
  uint64_t empty = 0;
};

CellCensus CountCells(const TableParse& p, size_t columns) {
  CellCensus census;
  ForEachTableLine(p, columns, [&](size_t, bool raw, const CheckedVector<long>& states) {
    if (raw) return;
    census.cells += columns;
    for (long s : states) {
      census.quoted += s == 2 ? 1 : 0;
      census.empty += s == 0 ? 1 : 0;
    }
  });
  return census;
}

// A decimal with a point and at least 12 significant digits.
bool IsLongDecimal(std::string_view cell) {
  bool point = false, leading = true;
  int significant = 0;
  for (size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    if (c == '-' && i == 0) continue;
    if (c == '.') {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (c != '0') leading = false;
    if (!leading) ++significant;
  }
  return point && significant >= 12;
}

// Whether some column is mostly long decimals (by a spread sample).
bool HasLongDecimalColumn(const TableParse& p, size_t columns) {
  for (size_t m = 0; m < columns; ++m) {
    const CheckedVector<std::string>& cells = p.class_columns[kFirstColumnClass + m].tokens[0];
    const size_t step = std::max<size_t>(1, cells.size() / 512);
    size_t visited = 0, long_ones = 0;
    for (size_t i = 0; i < cells.size(); i += step) {
      ++visited;
      long_ones += IsLongDecimal(cells[i]) ? 1 : 0;
    }
    if (visited >= 16 && 2 * long_ones >= visited) return true;
  }
  return false;
}

CheckedVector<SegmentList> TokenLayouts(size_t columns) {
  SegmentList one;
  PushSlotSegment(one, TableTokenFormat());
  return CheckedVector<SegmentList>(columns, one);
}

CheckedVector<SegmentList> ColumnLayouts(const TableParse& first, size_t columns) {
  CheckedVector<SegmentList> layouts;
  for (size_t m = 0; m < columns; ++m) {
    const CheckedVector<std::string>& cells = first.class_columns[kFirstColumnClass + m].tokens[0];
    const CheckedVector<std::string_view> views(cells.begin(), cells.end());
    layouts.push_back(TableColumnFormat(views));
  }
  return layouts;
}

bool ParseSample(const TableProgram& table, const TableSample& sample, TableParse& out) {
  return ParseTableRegion(table, sample.text.data(), sample.text.size(), out, 0);
}

}  // namespace

bool DiscoverTableImpl(EncoderContext& encoder, const uint8_t* data, size_t size, RegionList& prog, bool /*verbose*/) {
  TableShape shape;
  if (!ChooseTableShape(data, size, shape) || shape.columns > kMaxColumns) return false;
  const TableDialect& dialect = shape.dialect;
  const size_t columns = static_cast<size_t>(shape.columns);
  const uint8_t* body = data + shape.header_length;
  const size_t body_length = size - shape.header_length;
  TableSample sample = SampleTableLines(body, body_length, dialect, SampleBudget(columns));

  auto table = std::make_shared<TableProgram>();
  table->version = 1;
  table->delim = dialect.delimiter;
  table->quote = dialect.quote;
  table->flags = dialect.crlf ? 1 : 0;
  table->columns = columns;
  BuildTableClasses(*table, TokenLayouts(columns));
  TableParse first;
  if (!ParseSample(*table, sample, first) || first.row_kinds.empty()) return false;

  const CellCensus census = CountCells(first, columns);
  const bool small = columns <= kSmallTable;
  const bool trial = small && census.quoted == 0 &&
                     static_cast<double>(census.empty) < 0.1 * static_cast<double>(census.cells);
  if (trial && first.row_kinds.size() > kTrialSampleLines) {
    sample = SampleTableLines(body, body_length, dialect, kTrialSampleLines);
    if (!ParseSample(*table, sample, first)) return false;
  }
  const size_t lines = first.row_kinds.size();
  const size_t raw_lines = static_cast<size_t>(std::count(first.row_kinds.begin(), first.row_kinds.end(), 1));
  if (lines < kMinimumLines || static_cast<double>(raw_lines) > kMaxRawShare * static_cast<double>(lines)) {
    return false;
  }
  // Long decimals are the text coder's strength when the table is small
  // and plain.
  if (HasLongDecimalColumn(first, columns) && census.quoted == 0 && small) return false;

  BuildTableClasses(*table, ColumnLayouts(first, columns));
  TableParse second;
  if (!ParseSample(*table, sample, second)) return false;
  if (!PlanTableColumns(encoder, *table, second, first, body_length, sample.text.size())) return false;
  if (trial && !TableTrial(encoder, *table, sample.text, dialect, shape.header_length, data)) return false;

  const bool open_end = body_length == 0 || body[body_length - 1] != '\n';
  table->flags = (dialect.crlf ? 1u : 0u) | (open_end ? 2u : 0u);
  TableParse whole;
  const bool reuse = sample.whole && sample.text.size() == body_length && !open_end && !second.row_kinds.empty();
  if (!reuse && !ParseTableRegion(*table, body, body_length, whole, 0)) return false;
  TableParse& final_parse = reuse ? second : whole;
  table->rows = final_parse.row_kinds.size();
  table->version = 1;
  table->parsed = 1;
  CheckedVector<CheckedVector<long>> streams;
  AssembleTable(encoder, *table, final_parse, body, body_length, streams);

  prog = RawProgram(shape.header_length);
  Region region;
  region.length = static_cast<int64_t>(body_length);
  region.kind = kTableKind;
  region.program = table;
  region.body = {0x01};
  prog.push_back(std::move(region));
  encoder.table_hints.streams = std::move(streams);
  encoder.table_hints.ready = true;
  return true;
}

}  // namespace mc2
