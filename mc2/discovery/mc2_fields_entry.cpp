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

namespace mc2 {

namespace {

constexpr uint32_t kRawKind = 0;
constexpr uint32_t kFieldsKind = 11;

TokenClass ColumnClass(size_t index, const CheckedVector<Slot>& formats) {
  TokenClass cls;
  cls.structured = true;
  cls.name = "L" + std::to_string(index);
  for (const Slot& format : formats) {
    cls.column_items.push_back(static_cast<int32_t>(cls.items.size()));
    PushSlotSegment(cls.items, format);
  }
  cls.slot_count = static_cast<int32_t>(formats.size());
  return cls;
}

// Class 0 holds the template index (and the gaps); every other class one
// column per group of fields, in the format its values take.
void MakeClasses(TokenProgram& program, const ClassTexts& texts, bool gap_mode) {
  Slot index;
  index.lead_zero = true;
  CheckedVector<Slot> first = {index};
  if (gap_mode) first.push_back(TokenFormat());
  program.classes.push_back(ColumnClass(0, first));
  for (size_t c = 1; c < texts.size(); ++c) {
    CheckedVector<Slot> formats;
    for (const CheckedVector<std::string_view>& column : texts[c]) formats.push_back(InferFieldFormat(column));
    program.classes.push_back(ColumnClass(c, formats));
  }
  program.class_count = static_cast<int32_t>(program.classes.size());
  program.structured_count = static_cast<uint32_t>(program.classes.size());
}

// The sandbox's row lists and value columns; the token columns' texts.
void FillColumns(Sand& sand, const FieldsProgram& f, const CheckedVector<long>& ids, const ClassTexts& texts,
                 CheckedVector<CheckedVector<CheckedVector<std::string>>>& tokens) {
  sand.SizeTables();
  NoStreams no_streams;
  sand.keys.reader = &no_streams;
  FieldsTemplates(f, ids, sand.keys);
  sand.keys.reader = nullptr;
  sand.keys.values[0][0] = ids;
  tokens.assign(texts.size(), {});
  for (size_t c = 1; c < texts.size(); ++c) {
    ClassColumns parsed;
    const TokenClass& cls = sand.program.classes[c];
    CheckFieldsRecords(cls, texts[c], sand.keys.row_lines[c].size(), parsed);
    tokens[c] = std::move(parsed.tokens);
    for (size_t j = 0; j < texts[c].size(); ++j) {
      if (ClassSlotAt(cls, j).kind != 2) sand.keys.values[c][j] = std::move(parsed.values[j]);
    }
  }
}

// The fields body: a structure area (numbers, string lengths, the class
// program) and a string area (the strings' bytes).
void WriteFieldsBody(const FieldsProgram& f, CheckedVector<uint8_t>& body, CheckedVector<uint8_t>& strings) {
  WriteVarint(body, f.records);
  WriteString(body, strings, f.terminator);
  body.push_back(static_cast<uint8_t>(f.flags));
  WriteVarint(body, f.wrappers.size());
  for (const FieldWrapper& w : f.wrappers) {
    body.push_back(static_cast<uint8_t>(w.kind));
    WriteString(body, strings, w.open);
    if (w.kind == 1) WriteString(body, strings, w.close);
  }
  WriteVarint(body, f.fields.size());
  for (const FieldDef& d : f.fields) {
    body.push_back(static_cast<uint8_t>(d.constant * 128 + d.kind));
    WriteString(body, strings, d.name);
    if (d.kind == 1) WriteString(body, strings, d.suffix);
    if (d.constant) {
      WriteString(body, strings, d.text);
    } else {
      WriteVarint32(body, d.cls);
      WriteVarint32(body, d.slot);
    }
  }
  WriteVarint(body, f.templates.size());
  for (const FieldTemplate& t : f.templates) {
    WriteVarint32(body, t.wrapper);
    WriteString(body, strings, t.sep);
    WriteVarint(body, t.field_ids.size());
    for (int32_t id : t.field_ids) WriteVarint32(body, id);
  }
  const CheckedVector<uint8_t> classes = WriteClassProgram(f.program);
  body.insert(body.end(), classes.begin(), classes.end());
}

// The program the region carries: the body read back exactly as the
// decoder will read it from the region's streams.
std::shared_ptr<FieldsProgram> CarriedProgram(const FieldsProgram& f) {
  auto carried = std::make_shared<FieldsProgram>();
  WriteFieldsBody(f, carried->prog_bytes, carried->prog_strings);
  ProgReader body(carried->prog_bytes.data(), carried->prog_bytes.data() + carried->prog_bytes.size());
  ProgReader strings(carried->prog_strings.data(), carried->prog_strings.data() + carried->prog_strings.size());
  ReadFieldsBody(body, strings, *carried);
  carried->version = 1;
  carried->parsed = 1;
  return carried;
}

void PushRaw(RegionList& prog, size_t length) {
  if (length == 0) return;
  Region r;
  r.kind = kRawKind;
  r.length = static_cast<int64_t>(length);
  r.program = MakeRecordProgram();
  prog.push_back(std::move(r));
}

}  // namespace

bool DiscoverFieldsImpl(EncoderContext& encoder, const uint8_t* data, size_t n, RegionList& prog, bool) {
  FieldsRun run;
  if (!FindFieldsRun(data, n, run)) return false;
  FieldsProgram f;
  CheckedVector<long> ids;
  ClassTexts texts;
  if (!BuildFieldsStructure(run, f, ids, texts)) return false;

  const bool gap_mode = run.mode == 2;
  Sand sand(encoder);
  MakeClasses(sand.program, texts, gap_mode);
  f.program = sand.program;
  BuildFieldTags(f);
  CheckedVector<CheckedVector<CheckedVector<std::string>>> tokens;
  FillColumns(sand, f, ids, texts, tokens);
  CheckedVector<std::string> gaps(run.gaps.begin(), run.gaps.end());
  if (!PlanFieldsColumns(sand, gap_mode, gaps, tokens)) return false;
  f.program = sand.program;
  BuildFieldTags(f);

  Region region;
  region.kind = kFieldsKind;
  region.length = static_cast<int64_t>(run.end - run.start);
  region.program = CarriedProgram(f);
  region.body = {1};
  prog.clear();
  PushRaw(prog, run.start);
  prog.push_back(std::move(region));
  PushRaw(prog, n - run.end);
  return true;
}

}  // namespace mc2
