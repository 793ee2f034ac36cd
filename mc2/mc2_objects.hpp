// \file
// \brief The MC2 object model: region kinds, region programs and the region
// list of a block.
//
// A block is cut into regions; each region has a kind (one byte in the
// program) and a parsed program (a RegionProgram subclass).  The kind's codec
// turns the region's bytes into value streams under the program (forward,
// encoder) and rebuilds the bytes from them (inverse).  Exactly nine Kind
// objects exist, made before main and never changed; they are reached
// through kind_by_id only.  The kinds' operations themselves belong to the region
// kinds (mc2_kind_*.cpp); the base class answers every operation a kind does
// not provide with a thrown message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

class ProgReader;    // reader over an MCP2 program's bytes (program container)
class StreamReader;  // mc2_stream_reader.hpp
struct EncoderContext;  // mc2/encoder/mc2_encoder_context.hpp: the encoder's working state

// The kind id of a region, one byte in the program.  Ids 4..7 and 13..255
// name no kind.
enum class FrameKind : uint32_t {
  raw = 0,
  record = 1,
  image = 2,
  image2 = 3,
  text = 8,
  tuple = 9,
  nlmap = 10,
  fields = 11,
  table = 12,
};

// Base of a region's parsed program.  Programs are made with make_shared,
// held only through std::shared_ptr<RegionProgram>, and never changed once
// built; a
// region list copied from another shares them.
struct RegionProgram {
  virtual ~RegionProgram();
};

// One typed field at a fixed place inside every record of a record frame.
struct FrameSlot {
  int64_t offset = 0;      ///< byte offset inside the record
  int32_t width = 0;       ///< 1, 2, 4 or 8 bytes
  int32_t type = 0;        ///< 1 signed, 2 floating point, else unsigned
  int32_t big_endian = 0;  ///< most significant byte first
  mcvec<tv::SlotStage> stages;
  bool operator==(const FrameSlot&) const = default;
};

// Program of the raw, record and image kinds.
struct FrameProgram : RegionProgram {
  uint32_t kind = 0;         ///< the region's kind id: 0, 1 or 2
  int64_t width = 0;         ///< record width, or image row width in samples
  mcvec<FrameSlot> slots;    ///< record frame only
  uint32_t sample_bytes = 2; ///< image: 1, 2 or 4
  uint32_t sample_type = 0;  ///< image: 1 signed
  uint32_t byte_order = 0;   ///< image: most significant byte first
  uint32_t predictor = 0;    ///< image: 0 left, 1 up, 2 average, 3 gradient, 4 median edge
};

// Program of the image2 kind.
struct Image2Program : RegionProgram {
  uint64_t width = 0;
  uint32_t sample_bytes = 2;
  uint32_t sample_type = 0;
  uint32_t byte_order = 0;
  uint32_t predictor = 0;
  uint32_t flags = 0;            ///< bit 0 biases present, bit 1 run mode for bucket 0
  mcvec<unsigned long> edges;    ///< bucket edges, strictly increasing
  mcvec<long> biases;            ///< one per bucket when flags bit 0 is set
};

// Program of the text kind: the class program alone.
struct TextProgram : RegionProgram {
  TokenProgram program;
};

// Program of the nlmap kind: the line transform's parameters and the class
// program of the transformed text.
struct NlMapProgram : RegionProgram {
  uint32_t substitute = 0;          ///< the byte that stands for a line feed
  uint32_t transform = 0;           ///< 0 nested-line transform, 1 line-end transform
  uint64_t transformed_length = 0;  ///< length of the transformed text
  TokenProgram program;
};

// The table (m2::TableProgram), fields (m2::FieldsProgram) and tuple
// (m2::TupleProgram) programs are declared with their region kinds.

// One region of a segment's or block's program.
struct Region {
  int64_t length = 0;            ///< bytes the region covers
  uint32_t kind = 0;             ///< FrameKind id
  std::shared_ptr<RegionProgram> program;   ///< parsed program, shared between copies
  mcvec<uint8_t> body;           ///< kind body as discovery wrote it; empty when `write` makes it
};

// The ordered regions of a segment or block; they cover its bytes back to
// back.
using RegionList = mcvec<Region>;


// A region codec.  One object per kind id; immutable and shared by every
// thread.
class Kind {
 public:
  constexpr Kind(uint32_t kind_id, const char* kind_name) : id(kind_id), name(kind_name) {}
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;
  virtual ~Kind();

  // Reads the kind body at the reader's position; the region length is the
  // bytes the region covers.
  virtual std::shared_ptr<RegionProgram> parse(ProgReader& reader, uint64_t region_length) const;
  // Appends the kind body of a program (raw, record, image and image2 only).
  virtual void write(const RegionProgram& program, mcvec<uint8_t>& out) const;
  // Appends the region's value streams in the order inverse takes them.
  virtual void forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
                       mcvec<mcvec<long>>& streams) const;
  // Writes exactly `length` bytes from the region's streams.
  virtual void inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const;

  const uint32_t id;        ///< the FrameKind id this object serves
  const char* const name;   ///< "raw", "record", ...
};

// The decoding operations of every kind (parse, inverse) are defined in
// mc2/decoder/; the writing side adds its own.

class Kind0 : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> parse(ProgReader& reader, uint64_t region_length) const override;
  void write(const RegionProgram& program, mcvec<uint8_t>& out) const override;
  void forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               mcvec<mcvec<long>>& streams) const override;
  void inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindImage2 : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> parse(ProgReader& reader, uint64_t region_length) const override;
  void write(const RegionProgram& program, mcvec<uint8_t>& out) const override;
  void forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               mcvec<mcvec<long>>& streams) const override;
  void inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindText : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> parse(ProgReader& reader, uint64_t region_length) const override;
  void write(const RegionProgram& program, mcvec<uint8_t>& out) const override;
  void forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               mcvec<mcvec<long>>& streams) const override;
  void inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindTuple : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> parse(ProgReader& reader, uint64_t region_length) const override;
  void write(const RegionProgram& program, mcvec<uint8_t>& out) const override;
  void forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               mcvec<mcvec<long>>& streams) const override;
  void inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindNlMap : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> parse(ProgReader& reader, uint64_t region_length) const override;
  void write(const RegionProgram& program, mcvec<uint8_t>& out) const override;
  void forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               mcvec<mcvec<long>>& streams) const override;
  void inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindFields : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> parse(ProgReader& reader, uint64_t region_length) const override;
  void write(const RegionProgram& program, mcvec<uint8_t>& out) const override;
  void forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               mcvec<mcvec<long>>& streams) const override;
  void inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

class KindTable : public Kind {
 public:
  using Kind::Kind;
  std::shared_ptr<RegionProgram> parse(ProgReader& reader, uint64_t region_length) const override;
  void write(const RegionProgram& program, mcvec<uint8_t>& out) const override;
  void forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
               mcvec<mcvec<long>>& streams) const override;
  void inverse(const RegionProgram& program, StreamReader& streams, uint8_t* out, size_t length) const override;
};

// The singleton of a kind id; any other id throws "unknown frame kind N".
const Kind& kind_by_id(uint32_t id);


// A new default record program: frame kind 0, width 0, no slots, sample
// bytes 2, the other image fields 0.
std::shared_ptr<RegionProgram> make_record_program();

}  // namespace m2
