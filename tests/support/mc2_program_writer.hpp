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
  ProgWriter& byte(uint64_t b);
  ProgWriter& varint(uint64_t v);
  ProgWriter& zigzag(int64_t v);
  ProgWriter& u64(uint64_t v);
  ProgWriter& raw(const Bytes& bytes);
  ProgWriter& string(const std::string& s);  // varint length and the bytes
  ProgWriter& key(const tv::Key& key);
  ProgWriter& keys(const m2::mcvec<tv::Key>& keys);
  // An expression tree stored children first (as the decoder keeps it),
  // written in program order from its root.
  ProgWriter& expression(const m2::mcvec<tv::ExprNode>& nodes, size_t root);
  // A stage as the stage reader reads it; `tag_type` overrides the type
  // written (20 and 21 for the stages that copy the last source fields).
  ProgWriter& stage(const tv::TStage& stage, int tag_type = -1);
  ProgWriter& stages(const m2::mcvec<tv::TStage>& list);
  ProgWriter& slot(const tv::Slot& slot);
  ProgWriter& class_items(const m2::TokenClass& cls);
  ProgWriter& class_program(const m2::TokenProgram& program);

  // Kind bodies.
  ProgWriter& kind0(const m2::FrameProgram& program);
  ProgWriter& image2(const m2::Image2Program& program);
  ProgWriter& nlmap(const m2::NlMapProgram& program);
  ProgWriter& table_body(const m2::TableProgram& table);    // from the delimiter on
  ProgWriter& fields_body(const m2::FieldsProgram& fields);  // from the record count on
  ProgWriter& tuple(const m2::TupleProgram& program);

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// A fields body split as version-1 streams carry it: every byte, varint and
// string length in `body`, the strings' bytes in `strings`.
void split_fields_body(const m2::FieldsProgram& fields, Bytes& body, Bytes& strings);

struct RegionSpec {
  uint64_t length = 0;
  uint8_t kind = 0;
  Bytes body;
};

// "MCP2", the region count, per region its length, kind id and body.
Bytes program_bytes(const std::vector<RegionSpec>& regions);

struct ExternalSpec {
  uint8_t slot = 0;
  uint8_t codec = 0;  // 0 stored: packed = raw bytes
  Bytes packed;       // empty: the section's raw bytes themselves
};

// A whole MC2 block: version 1, the external blocks, the payload (magic,
// raw length, program, section lengths and sections).
Bytes block_bytes(uint64_t raw, const Bytes& program, const StreamSections& sections,
                  const std::vector<ExternalSpec>& externals = {});

// The payload alone (from the magic on).
Bytes payload_bytes(uint64_t raw, const Bytes& program, const StreamSections& sections);

}  // namespace mc2test
