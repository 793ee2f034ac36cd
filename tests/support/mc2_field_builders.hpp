// Builders of fields-program entries for the fields tests and fuzz target:
// a field whose value a class column holds, and a constant field.
#pragma once

#include <cstdint>
#include <string>

#include "mc2/mc2_fields_program.hpp"

namespace mc2test {

// Kind 0: `name` is a tag name; kind 1: `name` and `suffix` are the texts
// around the value.
inline mc2::FieldDef Field(uint32_t kind, const std::string& name, const std::string& suffix, int32_t cls,
                           int32_t slot) {
  mc2::FieldDef d;
  d.kind = kind;
  d.name = name;
  d.suffix = suffix;
  d.cls = cls;
  d.slot = slot;
  return d;
}

inline mc2::FieldDef Constant(uint32_t kind, const std::string& name, const std::string& suffix,
                              const std::string& text) {
  mc2::FieldDef d = Field(kind, name, suffix, 0, 0);
  d.constant = 1;
  d.text = text;
  return d;
}

}  // namespace mc2test
