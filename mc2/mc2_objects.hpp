// \file
// \brief The MC2 object model: region programs and the region list of a
// block.
//
// A block is cut into regions; each region has a kind (one byte in the
// program) and a parsed program (a RegionProgram subclass).  Each kind has
// two immutable objects under its id: the reading side
// (mc2/decoder/mc2_kinds.hpp: parse the program body, inverse the streams
// back to bytes) and the writing side (mc2/kinds/mc2_kind_writers.hpp: write
// the body, forward the bytes to streams).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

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

// The nine kinds, counted.
constexpr size_t kKindCount = 9;

// The place of a kind id among the nine kinds: 0..8 for ids 0..3 and 8..12
// in order; any other id throws "unknown frame kind N".  The reading and the
// writing objects of the kinds are looked up through it.
size_t KindIndex(uint32_t id);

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
  CheckedVector<SlotStage> stages;
  bool operator==(const FrameSlot&) const = default;
};

// Program of the raw, record and image kinds.
struct FrameProgram : RegionProgram {
  uint32_t kind = 0;               ///< the region's kind id: 0, 1 or 2
  int64_t width = 0;               ///< record width, or image row width in samples
  CheckedVector<FrameSlot> slots;  ///< record frame only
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
  uint32_t flags = 0;                  ///< bit 0 biases present, bit 1 run mode for bucket 0
  CheckedVector<unsigned long> edges;  ///< bucket edges, strictly increasing
  CheckedVector<long> biases;          ///< one per bucket when flags bit 0 is set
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

// The table (TableProgram), fields (FieldsProgram) and tuple
// (TupleProgram) programs are declared with their region kinds.

// One region of a segment's or block's program.
struct Region {
  int64_t length = 0;                      ///< bytes the region covers
  uint32_t kind = 0;                       ///< FrameKind id
  std::shared_ptr<RegionProgram> program;  ///< parsed program, shared between copies
  CheckedVector<uint8_t> body;             ///< kind body as discovery wrote it; empty when `write` makes it
};

// The ordered regions of a segment or block; they cover its bytes back to
// back.
using RegionList = CheckedVector<Region>;

// A new default record program: frame kind 0, width 0, no slots, sample
// bytes 2, the other image fields 0.
std::shared_ptr<RegionProgram> MakeRecordProgram();

}  // namespace mc2
