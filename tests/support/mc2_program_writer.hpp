// Test-only writer of MC2 program bytes: the primitives, stage lists, slot
// formats, class programs and the kind bodies of all nine region kinds, and
// the assembly of a whole MC2 block.  The layouts are those the decoder
// reads; the writer trusts its input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_fields_program.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_table_program.hpp"
#include "mc2/mc2_tuple_program.hpp"
#include "mc2_stream_writer.hpp"

namespace mc2test {

class ProgWriter {
 public:
  ProgWriter& Byte(uint64_t b);
  ProgWriter& Varint(uint64_t v);
  ProgWriter& Zigzag(int64_t v);
  ProgWriter& U64(uint64_t v);
  ProgWriter& Raw(const Bytes& bytes);
  ProgWriter& String(const std::string& s);  // varint length and the bytes
  ProgWriter& Key(const mc2::Key& key);
  ProgWriter& Keys(const mc2::CheckedVector<mc2::Key>& keys);
  // An expression tree stored children first (as the decoder keeps it),
  // written in program order from its root.
  ProgWriter& Expression(const mc2::CheckedVector<mc2::ExprNode>& nodes, size_t root);
  // A stage as the stage reader reads it; `tag_type` overrides the type
  // written (20 and 21 for the stages that copy the last source fields).
  ProgWriter& Stage(const mc2::TStage& stage, int tag_type = -1);
  ProgWriter& Stages(const mc2::CheckedVector<mc2::TStage>& list);
  ProgWriter& Slot(const mc2::Slot& slot);
  ProgWriter& ClassItems(const mc2::TokenClass& cls);
  ProgWriter& ClassProgram(const mc2::TokenProgram& program);

  // Kind bodies.
  ProgWriter& Kind0(const mc2::FrameProgram& program);
  ProgWriter& Image2(const mc2::Image2Program& program);
  ProgWriter& Nlmap(const mc2::NlMapProgram& program);
  ProgWriter& TableBody(const mc2::TableProgram& table);     // from the delimiter on
  ProgWriter& FieldsBody(const mc2::FieldsProgram& fields);  // from the record count on
  ProgWriter& Tuple(const mc2::TupleProgram& program);

  const Bytes& Written() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A fields body split as version-1 streams carry it: every byte, varint and
// string length in `body`, the strings' bytes in `strings`.
void SplitFieldsBody(const mc2::FieldsProgram& fields, Bytes& body, Bytes& strings);

struct RegionSpec {
  uint64_t length = 0;
  uint8_t kind = 0;
  Bytes body;
};

// "MCP2", the region count, per region its length, kind id and body.
Bytes ProgramBytes(const std::vector<RegionSpec>& regions);

struct ExternalSpec {
  uint8_t slot = 0;
  uint8_t codec = 0;  // 0 stored: packed = raw bytes
  Bytes packed;       // empty: the section's raw bytes themselves
};

// A whole MC2 block: version 1, the external blocks, the payload (magic,
// raw length, program, section lengths and sections).
Bytes BlockBytes(uint64_t raw, const Bytes& program, const StreamSections& sections,
                 const std::vector<ExternalSpec>& externals = {});

// The payload alone (from the magic on).
Bytes PayloadBytes(uint64_t raw, const Bytes& program, const StreamSections& sections);

}  // namespace mc2test
