// \file
// \brief The writing side of the region kinds: one immutable object per
// kind id that appends the kind's program body (write) and turns the
// region's bytes into value streams (forward).  The raw, record, image and
// image2 kinds' writers are the encoder's; the structured kinds' are in
// mc2/kinds/, which also holds the table (KindWriterById).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// A region kind's writing side, under the same ids as the reading side
// (mc2/decoder/mc2_kinds.hpp).  Immutable and shared by every thread.
class KindWriter {
 public:
  constexpr KindWriter(uint32_t kind_id, const char* kind_name) : id(kind_id), name(kind_name) {}
  KindWriter(const KindWriter&) = delete;
  KindWriter& operator=(const KindWriter&) = delete;
  virtual ~KindWriter() = default;

  // Appends the kind body of a program (raw, record, image and image2 only;
  // the others keep the body discovery wrote in the region).
  virtual void Write(const RegionProgram& program, CheckedVector<uint8_t>& out) const = 0;
  // Appends the region's value streams in the order the inverse takes them.
  virtual void Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
                       CheckedVector<CheckedVector<long>>& streams) const = 0;

  const uint32_t id;        ///< the FrameKind id this object serves
  const char* const name;   ///< "raw", "record", ...
};

class Kind0Writer : public KindWriter {
 public:
  using KindWriter::KindWriter;
  void Write(const RegionProgram& program, CheckedVector<uint8_t>& out) const override;
  void Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               CheckedVector<CheckedVector<long>>& streams) const override;
};

class KindImage2Writer : public KindWriter {
 public:
  using KindWriter::KindWriter;
  void Write(const RegionProgram& program, CheckedVector<uint8_t>& out) const override;
  void Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               CheckedVector<CheckedVector<long>>& streams) const override;
};

}  // namespace mc2
