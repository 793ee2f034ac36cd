// \file
// \brief TupleProgram, the program of a tuple region: a chain of binary records
// (header, length field, extension bytes, a body of segments, padding to an
// alignment), each segment a class of a class program the program builds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct BinField {
  uint64_t offset = 0;  ///< within the segment
  uint64_t size = 0;    ///< 1, 2, 4 or 8 bytes, least significant first
  int32_t flag = 0;     ///< carried, unused
};

struct CharField {
  uint64_t offset = 0;
  uint64_t width = 0;
};

struct TupleSegment {
  uint32_t kind = 0;     ///< 0 binary fields, 1 character fields, 2 length-prefixed text
  uint64_t width = 0;    ///< bytes per record (kinds 0 and 1)
  CheckedVector<BinField> bin;
  CheckedVector<CharField> chars;
};

struct TupleProgram : RegionProgram {
  uint32_t header_len = 0;      ///< header bytes per record, 0..8
  uint32_t len_width = 1;       ///< bytes of the length field, 1 or 2
  uint32_t len_big_endian = 0;
  uint64_t align = 1;           ///< 1..64, counted from the region's start
  std::map<std::string, int32_t> ext_counts;               ///< header -> extension bytes
  std::map<std::pair<int32_t, int32_t>, int32_t> header_fix;  ///< (header byte, body length mod align) -> addend
  std::map<std::pair<int32_t, int32_t>, int32_t> ext_fix;     ///< (extension byte, body length mod align) -> addend
  CheckedVector<TupleSegment> segments;
  TokenProgram program;         ///< class i is segment i, named "seg" + i
};

}  // namespace mc2
