// \file
// \brief FieldsProgram, the program of a fields region: records of named
// fields laid out by templates, the field values held by the classes of a class
// program (class 0: each record's template id and, in gap mode, the text
// after the record).
#pragma once

#include <cstdint>
#include <string>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

class ProgReader;  // mc2/decoder/mc2_prog_reader.hpp

struct FieldWrapper {
  uint32_t kind = 0;   ///< 0 a tag name, 1 raw open and close texts
  std::string open;    ///< the name (kind 0) or the opening text
  std::string close;   ///< kind 1: the closing text
};

struct FieldDef {
  uint32_t kind = 0;    ///< 0 a tag name, 1 raw prefix and suffix texts
  std::string name;     ///< the name (kind 0) or the prefix
  std::string suffix;   ///< kind 1: the suffix
  uint8_t constant = 0; ///< the value is always `text`
  std::string text;     ///< constant fields: the value
  int32_t cls = 0;      ///< other fields: the class and value column giving the value
  int32_t slot = 0;
};

struct FieldTemplate {
  int32_t wrapper = 0;               ///< index into wrappers
  std::string sep;                   ///< text between two fields
  CheckedVector<int32_t> field_ids;  ///< indices into fields, in record order
};

struct FieldsProgram : RegionProgram {
  uint64_t records = 0;
  std::string terminator;      ///< text after each record (not in gap mode)
  uint32_t flags = 0;          ///< bit 0 terminator after the last record too; bit 1 gap mode
  uint32_t version = 0;        ///< 0: body in the program; 1: body in "prog.b" and "prog.s"
  uint8_t parsed = 0;
  CheckedVector<uint8_t> prog_bytes;    ///< the writing side's body bytes (never filled by decoding)
  CheckedVector<uint8_t> prog_strings;  ///< the writing side's body strings (never filled by decoding)
  CheckedVector<FieldWrapper> wrappers;
  CheckedVector<FieldDef> fields;
  CheckedVector<FieldTemplate> templates;
  TokenProgram program;
  // Derived from the above when a body is read.
  CheckedVector<std::string> names;     ///< per field, the text before its value
  CheckedVector<std::string> suffixes;  ///< per field, the text after its value
  CheckedVector<std::string> wrap_open;
  CheckedVector<std::string> wrap_close;
  CheckedVector<CheckedVector<int32_t>> template_classes;  ///< per template, the classes with a row in its records
};


// Reads a fields body (record count onwards) into `fields`: every field
// from `body`, the bytes of every string from `strings` (the same reader for
// a body inside a program), checks it and derives the texts and template
// classes; messages "fields: ...".
void ReadFieldsBody(ProgReader& body, ProgReader& strings, FieldsProgram& fields);

// Rebuilds the texts around every field and wrapper ("<" name ">" and
// "</" name ">" for a name, the two texts as given otherwise) and each
// template's classes (those of its non-constant fields, in order of first
// appearance).
void BuildFieldTags(FieldsProgram& fields);

// The row maps of the records' templates (`ids`, one template id per
// record): class 0 has every record, class c >= 1 the records whose
// template lists it ("fields: bad template id" for an id outside the
// templates).  Sizes what it fills; charged to the context's reader.
void FieldsTemplates(const FieldsProgram& fields, const CheckedVector<long>& ids, TokenContext& ctx);

}  // namespace mc2
