// Fuzz target of the MC2 region kinds' forwards: any bytes forced into a
// raw, record, image, image2, text, tuple, table, fields or nlmap region
// under a program of a few fixed shapes.
// The first byte picks the kind and the second the program's shape and
// parameters; the rest is the region.  The forward must refuse (a runtime error) or
// give streams that the kind's inverse turns back into exactly the region.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/kinds/mc2_fields_lexer.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/kinds/mc2_nlmap_transforms.hpp"
#include "mc2/kinds/mc2_table_parse.hpp"
#include "mc2/kinds/mc2_tuple_program_writer.hpp"
#include "mc2/mc2_fields_program.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_stream_reader.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "tests/support/mc2_field_builders.hpp"
#include "tests/support/mc2_in_order_streams.hpp"

namespace {

// The encoder state this program's calls share, as one block's would.
mc2::EncoderContext& encoder_state() {
  static mc2::EncoderContext encoder;
  return encoder;
}

}  // namespace

namespace {

using mc2test::Constant;
using mc2test::Field;
using mc2test::InOrderStreams;
using mc2test::Streams;

mc2::Segment literal(const std::string& text) {
  mc2::Segment s;
  s.is_literal = 1;
  s.literal = text;
  return s;
}

mc2::Segment slot(uint32_t kind, uint32_t token_mode = 0, bool exceptions = false) {
  mc2::Segment s;
  s.slot.kind = kind;
  s.slot.token_mode = token_mode;
  s.slot.exceptions = exceptions;
  return s;
}

std::shared_ptr<mc2::RegionProgram> record_program(uint8_t p) {
  auto f = std::make_shared<mc2::FrameProgram>();
  f->kind = 1;
  f->width = 3 + p % 9;
  mc2::FrameSlot a;
  a.width = 2;
  a.type = p & 1;
  a.big_endian = (p >> 1) & 1;
  if (p & 4) a.stages.push_back({.kind = mc2::kSlotDelta});
  f->slots.push_back(a);
  if (f->width >= 7) {
    mc2::FrameSlot b;
    b.offset = 3;
    b.width = 4;
    b.type = (p & 8) ? 2 : 0;
    if (p & 16) b.stages.push_back({.kind = mc2::kSlotPool});
    f->slots.push_back(b);
  }
  return f;
}

std::shared_ptr<mc2::RegionProgram> image_program(uint8_t p) {
  auto f = std::make_shared<mc2::FrameProgram>();
  f->kind = 2;
  f->width = 1 + p % 13;
  f->sample_bytes = (p & 16) ? 2 : 1;
  f->sample_type = (p >> 5) & 1;
  f->byte_order = (p >> 6) & 1;
  f->predictor = p % 5;
  return f;
}

std::shared_ptr<mc2::RegionProgram> image2_program(uint8_t p) {
  auto f = std::make_shared<mc2::Image2Program>();
  f->width = 3 + p % 11;
  f->sample_bytes = (p & 16) ? 2 : 1;
  f->sample_type = (p >> 5) & 1;
  f->predictor = p % 5;
  f->flags = (p >> 6) & 3;
  f->edges = {0, 3, 9, 40};
  if (f->flags & 1) f->biases = {1, -2, 0, 5, 7};
  return f;
}

std::shared_ptr<mc2::RegionProgram> tuple_program(uint8_t p, size_t length) {
  mc2::TupleProgram layout;
  layout.header_len = p % 3;
  layout.len_width = (p & 4) ? 2 : 1;
  layout.len_big_endian = (p >> 3) & 1;
  layout.align = (p & 16) ? 4 : 1;
  if (layout.header_len == 1) layout.ext_counts = {{"E", 1}};
  mc2::TupleSegmentPlan fixed;
  fixed.kind = 0;
  fixed.record_length = 3;
  fixed.fields = {{0, 2, 0}, {2, 1, 0}};
  fixed.field_stages = {{}, {}};
  mc2::TupleSegmentPlan chars;
  chars.kind = 1;
  chars.record_length = 2;
  chars.chars = {{0, 2}};
  chars.char_slots = {slot(2, p >> 6).slot};
  mc2::TupleSegmentPlan text;
  text.kind = 2;
  text.elements = {literal("n="), slot(0, 0, (p & 32) != 0), literal(" "), slot(2, 1)};
  mc2::CheckedVector<mc2::TupleSegmentPlan> plans;
  if (p & 32) plans.push_back(text);
  if (length >= 3) plans.push_back(fixed);
  if (length >= 2) plans.push_back(chars);
  plans.push_back(text);
  mc2::CheckedVector<uint8_t> body;
  mc2::WriteTupleProgram(body, layout, plans);
  mc2::ProgReader reader(body.data(), body.data() + body.size());
  return mc2::KindById(9).Parse(reader, length);
}

// A structured class of the given items, decoding its value slots in order.
mc2::TokenClass items_class(std::initializer_list<mc2::Segment> items, size_t index) {
  mc2::TokenClass c;
  c.structured = true;
  c.name = "L" + std::to_string(index);
  for (const mc2::Segment& item : items) {
    if (!item.is_literal) {
      c.ops.push_back({1, static_cast<int32_t>(c.column_items.size())});
      c.column_items.push_back(static_cast<int32_t>(c.items.size()));
    }
    c.items.push_back(item);
  }
  c.slot_count = static_cast<int32_t>(c.column_items.size());
  return c;
}

void set_classes(mc2::TokenProgram& program, std::initializer_list<mc2::TokenClass> classes) {
  program.classes.assign(classes.begin(), classes.end());
  program.class_count = static_cast<int32_t>(classes.size());
  program.class_order.clear();
  for (size_t c = 0; c < classes.size(); ++c) program.class_order.push_back(static_cast<int32_t>(c));
}

// Three columns (a token, a number with exceptions, a token dictionary);
// the row, states and raw classes first.
std::shared_ptr<mc2::RegionProgram> table_program(uint8_t p, const uint8_t* bytes, size_t length) {
  auto t = std::make_shared<mc2::TableProgram>();
  t->version = 0;
  t->parsed = 1;
  t->delim = (p & 1) ? '\t' : ',';
  t->quote = (p & 2) ? '\'' : '"';
  t->flags = (p >> 2) & 3;
  t->columns = 3;
  mc2::TokenProgram& program = t->program;
  mc2::TokenClass rows;
  rows.structured = true;
  rows.name = "L0";
  rows.items = {slot(0), slot(0)};
  rows.column_items = {0, 1};
  rows.slot_count = 2;
  rows.ops = {{1, 0}, {1, 1}};
  mc2::TokenClass states = rows;
  states.name = "L1";
  states.items.push_back(slot(0));
  states.column_items.push_back(2);
  states.slot_count = 3;
  states.ops.push_back({1, 2});
  set_classes(program, {rows, states, items_class({slot(2)}, 2), items_class({slot(2, p >> 6)}, 3),
                        items_class({slot(0, 0, true)}, 4), items_class({slot(2, 1)}, 5)});
  mc2::TableParse parse;
  if (!mc2::ParseTableRegion(*t, bytes, length, parse, 0)) return nullptr;
  t->rows = parse.row_kinds.size();
  return t;
}

// Lines "<prefix><number> <token>" (or "<prefix><token>" when p & 2) in
// class 0 among raw lines in class 1, each class's line counts in its
// "runs" stream; the hints class every line by its prefix, as discovery
// would.
mc2::TokenProgram line_classes(uint8_t p, const std::string& prefix, const uint8_t* text, size_t length,
                               mc2::ColumnScratch& hints) {
  mc2::TokenClass line =
      (p & 2) ? items_class({literal(prefix), slot(2, p >> 6)}, 0)
              : items_class({literal(prefix), slot(0, 0, (p & 1) != 0), literal(" "), slot(2, p >> 6)}, 0);
  line.has_runs = true;
  mc2::TokenClass raw;
  raw.has_runs = true;
  raw.name = "misc";
  mc2::TokenProgram program;
  set_classes(program, {line, raw});
  program.length = length;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    const bool prefixed = i - start >= prefix.size() && std::memcmp(text + start, prefix.data(), prefix.size()) == 0;
    hints.line_units.push_back(prefixed ? 0 : 1);
    start = i + 1;
  }
  hints.run_dicts.resize(2);
  hints.latent_runs.resize(2);
  return program;
}

std::shared_ptr<mc2::RegionProgram> text_program(uint8_t p, const uint8_t* bytes, size_t length,
                                                 mc2::ColumnScratch& hints) {
  auto t = std::make_shared<mc2::TextProgram>();
  t->program = line_classes(p, "k=", bytes, length, hints);
  return t;
}

// The first two bytes of the first line that has two, else "k=".
std::string first_line_prefix(const mc2::CheckedVector<uint8_t>& text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i - start >= 2) return std::string(reinterpret_cast<const char*>(text.data() + start), 2);
    start = i + 1;
  }
  return "k=";
}

// The transform the region itself gives (none when it gives none: then the
// forward must refuse), the transformed lines classed by the prefix of the
// first line that has one.
std::shared_ptr<mc2::RegionProgram> nlmap_program(uint8_t p, const uint8_t* bytes, size_t length,
                                                  mc2::ColumnScratch& hints) {
  auto n = std::make_shared<mc2::NlMapProgram>();
  mc2::CheckedVector<uint8_t> text;
  if (!mc2::NestedLineTransform(bytes, length, text, n->substitute) &&
      (length < 4096 || !mc2::LineEndingCensus(bytes, length, text, n->substitute, n->transform))) {
    text.assign(bytes, bytes + length);
  }
  n->transformed_length = text.size();
  n->program = line_classes(p, first_line_prefix(text), text.data(), text.size(), hints);
  return n;
}

// Brace records {"a": N, "b": "S", "ok": true} or element records
// <r><v>S</v><v>S</v><n>N</n></r> (p & 8), with a line-end terminator or in
// gap mode (p & 3 the flags); the record count is what the lexer finds, so
// that most inputs get past it.
std::shared_ptr<mc2::RegionProgram> fields_program(uint8_t p, const uint8_t* bytes, size_t length) {
  auto f = std::make_shared<mc2::FieldsProgram>();
  f->flags = p & 3;
  f->terminator = (p & 4) ? "\r\n" : "\n";
  const bool gap_mode = (f->flags & 2) != 0;
  const mc2::TokenClass ids = gap_mode ? items_class({slot(0), slot(2)}, 0) : items_class({slot(0)}, 0);
  const mc2::Segment number = slot(0, 0, (p & 16) != 0);
  if (p & 8) {
    f->wrappers = {{0, "r", ""}};
    f->fields = {Field(0, "v", "", 1, 0), Field(0, "v", "", 1, 1), Field(0, "n", "", 2, 0)};
    f->templates = {{0, "", {0, 1}}, {0, "", {0, 1, 2}}, {0, "", {2}}};
    set_classes(f->program, {ids, items_class({slot(2, p >> 6), slot(2)}, 1), items_class({number}, 2)});
  } else {
    f->wrappers = {{1, "{", "}"}};
    f->fields = {Field(1, "\"a\": ", "", 1, 0), Field(1, "\"b\": \"", "\"", 1, 1), Constant(1, "\"ok\": ", "", "true")};
    f->templates = {{0, ", ", {0, 1, 2}}, {0, ", ", {0, 1}}, {0, "", {}}};
    set_classes(f->program, {ids, items_class({number, slot(2, p >> 6)}, 1)});
  }
  mc2::CheckedVector<mc2::FieldsRecord> records;
  mc2::CheckedVector<std::string_view> gaps;
  if (mc2::ScanFieldsRecords(bytes, length, records, gaps, 0, 0)) f->records = records.size();
  f->parsed = 1;
  mc2::BuildFieldTags(*f);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0] % 9;
  const uint8_t p = data[1];
  const uint8_t* bytes = data + 2;
  const size_t length = size - 2;
  static const uint32_t kKinds[] = {0, 1, 2, 3, 9, 12, 8, 11, 10};
  const uint32_t kind = kKinds[pick];
  std::shared_ptr<mc2::RegionProgram> program;
  Streams streams;
  mc2::ColumnScratch hints;
  encoder_state().text_scratch = &hints;
  struct Reset {
    ~Reset() { encoder_state().Reset(); }
  } reset;
  try {
    switch (pick) {
      case 0:
        program = std::make_shared<mc2::FrameProgram>();
        break;
      case 1:
        program = record_program(p);
        if (static_cast<uint64_t>(static_cast<mc2::FrameProgram&>(*program).width) > length) return 0;
        break;
      case 2: program = image_program(p); break;
      case 3: program = image2_program(p); break;
      case 4: program = tuple_program(p, length); break;
      case 5: program = table_program(p, bytes, length); break;
      case 6: program = text_program(p, bytes, length, hints); break;
      case 7: program = fields_program(p, bytes, length); break;
      default: program = nlmap_program(p, bytes, length, hints); break;
    }
    if (!program) return 0;
    mc2::KindWriterById(kind).Forward(encoder_state(), *program, bytes, length, streams);
  } catch (const std::runtime_error&) {
    return 0;  // refused
  }
  InOrderStreams reader(streams);
  std::vector<uint8_t> out(length, 0xEE);
  try {
    mc2::KindById(kind).Inverse(*program, reader, out.data(), out.size());
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "kind %u: the inverse refused the forward's streams: %s\n", kind, e.what());
    std::abort();
  }
  if (reader.Left() != 0 || !std::equal(out.begin(), out.end(), bytes)) {
    std::fprintf(stderr, "kind %u: the inverse gave other bytes\n", kind);
    std::abort();
  }
  return 0;
}
