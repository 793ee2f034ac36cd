// \file
// \brief Fields discovery: a long run of key/value records (one-line
// objects, elements with one child per value, elements with attributes)
// whose shapes vary becomes a fields region, framed by raw regions for the
// bytes before and after the run.
//
// The records' structure gives the fields program's dictionary and its
// column classes; every column is parsed under the number or token format
// its values take, planned, and the program body is written to travel in
// the region's first streams.
#include <memory>
#include <string>

#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/discovery/mc2_cell_format.hpp"
#include "mc2/discovery/mc2_fields_discovery.hpp"
#include "mc2/discovery/mc2_segment_list.hpp"
#include "mc2/encoder/mc2_program_writer.hpp"
#include "mc2/kinds/mc2_class_program_writer.hpp"
#include "mc2/kinds/mc2_fields_forward.hpp"
#include "mc2/kinds/mc2_no_streams.hpp"
#include "mc2/mc2_discovery.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace m2::dtx {

namespace {

constexpr uint32_t kRawKind = 0;
constexpr uint32_t kFieldsKind = 11;

TokenClass column_class(size_t index, const mcvec<tv::Slot>& formats) {
  TokenClass cls;
  cls.structured = true;
  cls.name = "L" + std::to_string(index);
  for (const tv::Slot& format : formats) {
    cls.column_items.push_back(static_cast<int32_t>(cls.items.size()));
    push_slot_segment(cls.items, format);
  }
  cls.slot_count = static_cast<int32_t>(formats.size());
  return cls;
}

// Class 0 holds the template index (and the gaps); every other class one
// column per group of fields, in the format its values take.
void make_classes(TokenProgram& program, const ClassTexts& texts, bool gap_mode) {
  tv::Slot index;
  index.lead_zero = true;
  mcvec<tv::Slot> first = {index};
  if (gap_mode) first.push_back(token_format());
  program.classes.push_back(column_class(0, first));
  for (size_t c = 1; c < texts.size(); ++c) {
    mcvec<tv::Slot> formats;
    for (const mcvec<std::string_view>& column : texts[c]) formats.push_back(infer_field_format(column));
    program.classes.push_back(column_class(c, formats));
  }
  program.class_count = static_cast<int32_t>(program.classes.size());
  program.structured_count = static_cast<uint32_t>(program.classes.size());
}

// The sandbox's row lists and value columns; the token columns' texts.
void fill_columns(Sand& sand, const FieldsProgram& f, const mcvec<long>& ids, const ClassTexts& texts,
                  mcvec<mcvec<mcvec<std::string>>>& tokens) {
  sand.size_tables();
  NoStreams no_streams;
  sand.keys.reader = &no_streams;
  fields_templates(f, ids, sand.keys);
  sand.keys.reader = nullptr;
  sand.keys.values[0][0] = ids;
  tokens.assign(texts.size(), {});
  for (size_t c = 1; c < texts.size(); ++c) {
    ClassColumns parsed;
    const TokenClass& cls = sand.program.classes[c];
    check_fields_records(cls, texts[c], sand.keys.row_lines[c].size(), parsed);
    tokens[c] = std::move(parsed.tokens);
    for (size_t j = 0; j < texts[c].size(); ++j) {
      if (class_slot_at(cls, j).kind != 2) sand.keys.values[c][j] = std::move(parsed.values[j]);
    }
  }
}

// The fields body: a structure area (numbers, string lengths, the class
// program) and a string area (the strings' bytes).
void write_fields_body(const FieldsProgram& f, mcvec<uint8_t>& body, mcvec<uint8_t>& strings) {
  write_varint(body, f.records);
  write_string(body, strings, f.terminator);
  body.push_back(static_cast<uint8_t>(f.flags));
  write_varint(body, f.wrappers.size());
  for (const FieldWrapper& w : f.wrappers) {
    body.push_back(static_cast<uint8_t>(w.kind));
    write_string(body, strings, w.open);
    if (w.kind == 1) write_string(body, strings, w.close);
  }
  write_varint(body, f.fields.size());
  for (const FieldDef& d : f.fields) {
    body.push_back(static_cast<uint8_t>(d.constant * 128 + d.kind));
    write_string(body, strings, d.name);
    if (d.kind == 1) write_string(body, strings, d.suffix);
    if (d.constant) {
      write_string(body, strings, d.text);
    } else {
      write_varint32(body, d.cls);
      write_varint32(body, d.slot);
    }
  }
  write_varint(body, f.templates.size());
  for (const FieldTemplate& t : f.templates) {
    write_varint32(body, t.wrapper);
    write_string(body, strings, t.sep);
    write_varint(body, t.field_ids.size());
    for (int32_t id : t.field_ids) write_varint32(body, id);
  }
  const mcvec<uint8_t> classes = write_class_program(f.program);
  body.insert(body.end(), classes.begin(), classes.end());
}

// The program the region carries: the body read back exactly as the
// decoder will read it from the region's streams.
std::shared_ptr<FieldsProgram> carried_program(const FieldsProgram& f) {
  auto carried = std::make_shared<FieldsProgram>();
  write_fields_body(f, carried->prog_bytes, carried->prog_strings);
  ProgReader body(carried->prog_bytes.data(), carried->prog_bytes.data() + carried->prog_bytes.size());
  ProgReader strings(carried->prog_strings.data(), carried->prog_strings.data() + carried->prog_strings.size());
  read_fields_body(body, strings, *carried);
  carried->version = 1;
  carried->parsed = 1;
  return carried;
}

void push_raw(RegionList& prog, size_t length) {
  if (length == 0) return;
  Region r;
  r.kind = kRawKind;
  r.length = static_cast<int64_t>(length);
  r.program = make_record_program();
  prog.push_back(std::move(r));
}

}  // namespace

bool discover_fields_impl(EncoderContext& encoder, const uint8_t* data, size_t n, RegionList& prog, bool) {
  FieldsRun run;
  if (!find_fields_run(data, n, run)) return false;
  FieldsProgram f;
  mcvec<long> ids;
  ClassTexts texts;
  if (!build_fields_structure(run, f, ids, texts)) return false;

  const bool gap_mode = run.mode == 2;
  Sand sand(encoder);
  make_classes(sand.program, texts, gap_mode);
  f.program = sand.program;
  build_field_tags(f);
  mcvec<mcvec<mcvec<std::string>>> tokens;
  fill_columns(sand, f, ids, texts, tokens);
  mcvec<std::string> gaps(run.gaps.begin(), run.gaps.end());
  if (!plan_fields_columns(sand, gap_mode, gaps, tokens)) return false;
  f.program = sand.program;
  build_field_tags(f);

  Region region;
  region.kind = kFieldsKind;
  region.length = static_cast<int64_t>(run.end - run.start);
  region.program = carried_program(f);
  region.body = {1};
  prog.clear();
  push_raw(prog, run.start);
  prog.push_back(std::move(region));
  push_raw(prog, n - run.end);
  return true;
}

}  // namespace m2::dtx
