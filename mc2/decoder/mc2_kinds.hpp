// \file
// \brief The reading side of the region kinds: one immutable object per
// kind id that reads the kind's program body (parse) and rebuilds the
// region's bytes from its value streams (inverse).
//
// Exactly nine objects exist, made before main and never changed; they are
// reached through KindById only.  The writing side (body writers and
// forward transforms) is a second set of objects under the same ids
// (mc2/kinds/mc2_kind_writers.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

class ProgReader;    // reader over an MCP2 program's bytes (program container)
class StreamReader;  // mc2_stream_reader.hpp

// A region kind's reading side.  One object per kind id; immutable and
// shared by every thread.
class Kind {
 public:
  constexpr Kind(uint32_t kind_id, const char* kind_name) : id(kind_id), name(kind_name) {}
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;
  virtual ~Kind();

  // Reads the kind body at the reader's position; the region length is the
  // bytes the region covers.
  virtual std::shared_ptr<RegionProgram> Parse(ProgReader& reader, uint64_t region_length) const = 0;
  // Writes exactly `length` bytes from the region's streams.
  virtual void Inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const = 0;

  const uint32_t id;        ///< the FrameKind id this object serves
  const char* const name;   ///< "raw", "record", ...
};

class Kind0 : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> Parse(ProgReader& reader, uint64_t region_length) const override;
  void Inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindImage2 : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> Parse(ProgReader& reader, uint64_t region_length) const override;
  void Inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindText : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> Parse(ProgReader& reader, uint64_t region_length) const override;
  void Inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindTuple : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> Parse(ProgReader& reader, uint64_t region_length) const override;
  void Inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindNlMap : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> Parse(ProgReader& reader, uint64_t region_length) const override;
  void Inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindFields : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> Parse(ProgReader& reader, uint64_t region_length) const override;
  void Inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindTable : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> Parse(ProgReader& reader, uint64_t region_length) const override;
  void Inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

// The reading object of a kind id; any other id throws "unknown frame kind N".
const Kind& KindById(uint32_t id);

}  // namespace mc2
