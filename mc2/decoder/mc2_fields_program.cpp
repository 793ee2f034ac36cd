// \file
// \brief Reading the fields program.
//
// Body: a version byte (0: the fields body follows; 1: it arrives as the
// region's streams "prog.b" and "prog.s"), then the record count, the
// terminator, flags, the wrappers, the field dictionary, the templates and
// the class program.  Strings take their lengths from the body and their
// bytes from a string reader (the same reader inside a program).  The class
// program must fit the inverse: class 0 one value column (two in gap mode,
// the second a token column), every class structured, of value slots only,
// decode steps in range, a decode order that is a permutation; every field
// names an existing class and value column.
#include <algorithm>
#include <memory>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_program_readers.hpp"
#include "mc2/mc2_fields_program.hpp"

namespace mc2 {

namespace {

[[noreturn]] void Fail(const char* what) { RaiseRuntimeError(std::string("fields: ") + what); }

bool IsPermutationOfClasses(const TokenProgram& program) {
  const size_t classes = program.classes.size();
  if (program.class_order.size() != classes) return false;
  CheckedVector<uint8_t> seen(classes, 0);
  for (int32_t c : program.class_order) {
    if (c < 0 || static_cast<size_t>(c) >= classes || seen[static_cast<size_t>(c)]) return false;
    seen[static_cast<size_t>(c)] = 1;
  }
  return true;
}

void ReadDictionary(ProgReader& body, ProgReader& strings, FieldsProgram& f) {
  const uint64_t wrappers = body.ReadVarint();
  for (uint64_t i = 0; i < wrappers; ++i) {
    FieldWrapper w;
    w.kind = body.ReadByte();
    if (w.kind > 1) Fail("bad wrapper");
    w.open = ProgReader::ReadString(body, strings);
    if (w.kind == 1) w.close = ProgReader::ReadString(body, strings);
    f.wrappers.push_back(std::move(w));
  }
  const uint64_t fields = body.ReadVarint();
  for (uint64_t i = 0; i < fields; ++i) {
    FieldDef d;
    const uint8_t b = body.ReadByte();
    if (b & 0x7E) Fail("bad field");
    d.kind = b & 0x7F;
    d.constant = b >> 7;
    d.name = ProgReader::ReadString(body, strings);
    if (d.kind == 1) d.suffix = ProgReader::ReadString(body, strings);
    if (d.constant) {
      d.text = ProgReader::ReadString(body, strings);
    } else {
      d.cls = body.ReadVarint32();
      d.slot = body.ReadVarint32();
    }
    f.fields.push_back(std::move(d));
  }
  const uint64_t templates = body.ReadVarint();
  for (uint64_t i = 0; i < templates; ++i) {
    FieldTemplate t;
    t.wrapper = body.ReadVarint32();
    if (t.wrapper < 0 || static_cast<size_t>(t.wrapper) >= f.wrappers.size()) Fail("bad template wrapper");
    t.sep = ProgReader::ReadString(body, strings);
    const uint64_t n = body.ReadVarint();
    for (uint64_t k = 0; k < n; ++k) {
      const int32_t id = body.ReadVarint32();
      if (id < 0 || static_cast<size_t>(id) >= f.fields.size()) Fail("bad template field");
      t.field_ids.push_back(id);
    }
    f.templates.push_back(std::move(t));
  }
}

void CheckClasses(const FieldsProgram& f) {
  const TokenProgram& program = f.program;
  const bool gap_mode = (f.flags & 2) != 0;
  if (program.classes.empty() || program.classes[0].slot_count != (gap_mode ? 2 : 1)) {
    Fail("class 0 must hold the template id (and the gaps)");
  }
  if (!IsPermutationOfClasses(program)) Fail("class order");
  for (const TokenClass& cls : program.classes) {
    if (!cls.structured) Fail("a column class without slots");
    if (!ClassOpsInRange(cls)) Fail("op out of range");
    for (const Segment& item : cls.items) {
      if (item.is_literal) Fail("a literal in a column class");
    }
    if (!ClassFormatsInRange(cls)) Fail("format out of range");
  }
  if (gap_mode && ClassSlotAt(program.classes[0], 1).kind != 2) Fail("the gaps must be a token column");
  for (const FieldDef& d : f.fields) {
    if (d.constant) continue;
    if (d.cls < 1 || static_cast<size_t>(d.cls) >= program.classes.size() || d.slot < 0 ||
        d.slot >= program.classes[static_cast<size_t>(d.cls)].slot_count) {
      Fail("bad column");
    }
  }
}

}  // namespace

void BuildFieldTags(FieldsProgram& f) {
  f.names.clear();
  f.suffixes.clear();
  f.wrap_open.clear();
  f.wrap_close.clear();
  f.template_classes.clear();
  for (const FieldDef& d : f.fields) {
    f.names.push_back(d.kind == 0 ? "<" + d.name + ">" : d.name);
    f.suffixes.push_back(d.kind == 0 ? "</" + d.name + ">" : d.suffix);
  }
  for (const FieldWrapper& w : f.wrappers) {
    f.wrap_open.push_back(w.kind == 0 ? "<" + w.open + ">" : w.open);
    f.wrap_close.push_back(w.kind == 0 ? "</" + w.open + ">" : w.close);
  }
  for (const FieldTemplate& t : f.templates) {
    CheckedVector<int32_t> classes;
    for (int32_t id : t.field_ids) {
      const FieldDef& d = f.fields[static_cast<size_t>(id)];
      if (!d.constant && std::find(classes.begin(), classes.end(), d.cls) == classes.end()) classes.push_back(d.cls);
    }
    f.template_classes.push_back(std::move(classes));
  }
}

void ReadFieldsBody(ProgReader& body, ProgReader& strings, FieldsProgram& fields) {
  fields.records = body.ReadVarint();
  fields.terminator = ProgReader::ReadString(body, strings);
  fields.flags = body.ReadByte();
  ReadDictionary(body, strings, fields);
  ReadClassProgram(body, fields.program, 0);
  CheckClasses(fields);
  BuildFieldTags(fields);
}

std::shared_ptr<RegionProgram> KindFields::Parse(ProgReader& reader, uint64_t) const {
  auto fields = std::make_shared<FieldsProgram>();
  fields->version = reader.ReadByte();
  if (fields->version == 0) {
    ReadFieldsBody(reader, reader, *fields);
    fields->parsed = 1;
  } else if (fields->version != 1) {
    Fail("unknown version");
  }
  return fields;
}

}  // namespace mc2
