// \file
// \brief The writing side of the text, tuple, nlmap, fields and table kinds,
// and the table of every kind's writing object by kind id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/encoder/mc2_kind_writer.hpp"

namespace mc2 {

class KindTextWriter : public KindWriter {
 public:
  using KindWriter::KindWriter;
  void Write(const RegionProgram& program, CheckedVector<uint8_t>& out) const override;
  void Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               CheckedVector<CheckedVector<long>>& streams) const override;
};

class KindTupleWriter : public KindWriter {
 public:
  using KindWriter::KindWriter;
  void Write(const RegionProgram& program, CheckedVector<uint8_t>& out) const override;
  void Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               CheckedVector<CheckedVector<long>>& streams) const override;
};

class KindNlMapWriter : public KindWriter {
 public:
  using KindWriter::KindWriter;
  void Write(const RegionProgram& program, CheckedVector<uint8_t>& out) const override;
  void Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               CheckedVector<CheckedVector<long>>& streams) const override;
};

class KindFieldsWriter : public KindWriter {
 public:
  using KindWriter::KindWriter;
  void Write(const RegionProgram& program, CheckedVector<uint8_t>& out) const override;
  void Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               CheckedVector<CheckedVector<long>>& streams) const override;
};

class KindTableWriter : public KindWriter {
 public:
  using KindWriter::KindWriter;
  void Write(const RegionProgram& program, CheckedVector<uint8_t>& out) const override;
  void Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               CheckedVector<CheckedVector<long>>& streams) const override;
};

// The writing object of a kind id; any other id throws "unknown frame kind N".
const KindWriter& KindWriterById(uint32_t id);

}  // namespace mc2
