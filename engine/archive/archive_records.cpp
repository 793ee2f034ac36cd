// \file
// \brief Segment kinds from and to segment flags, and the stored form of
// zlib parameters: see archive_records.hpp.
#include "engine/archive/archive_records.hpp"

#include "engine/layout/archive_layout.hpp"

namespace kzel {

void PutDeflateParams(std::vector<uint8_t>* out, const DeflateParams& params) {
  out->push_back(static_cast<uint8_t>((params.level & 0x0F) | (params.mem_level << 4)));
  out->push_back(static_cast<uint8_t>((params.window_bits & 0x7F) | (params.zlib_wrapper ? kZlibWrapperBit : 0)));
}

bool ParseDeflateParams(uint8_t levels, uint8_t window, DeflateParams* params) {
  DeflateParams p;
  p.level = levels & 0x0F;
  p.mem_level = levels >> 4;
  p.window_bits = window & 0x7F;
  p.zlib_wrapper = (window & kZlibWrapperBit) ? 1 : 0;
  if (p.level < 1 || p.level > 9 || p.mem_level < 1 || p.mem_level > 9 || p.window_bits < 8 || p.window_bits > 15) {
    return false;
  }
  *params = p;
  return true;
}

uint8_t SegmentKind(const Segment& segment) {
  // Tested in this order: a run may carry several flags.
  if (segment.continuation) return kSegmentContinuation;
  if (!segment.parts.empty()) return kSegmentMultiPart;
  if (segment.other_stream) return kSegmentOtherStream;
  if (segment.preflate) return kSegmentPreflate;
  if (segment.from_part) return kSegmentDeflate;
  return kSegmentLiteral;
}

Segment SegmentOfKind(uint8_t kind) {
  Segment segment;
  switch (kind) {
    case kSegmentDeflate:
      segment.from_part = 1;
      break;
    case kSegmentPreflate:
      segment.from_part = 1;
      segment.preflate = 1;
      break;
    case kSegmentContinuation:
      segment.continuation = 1;
      break;
    case kSegmentOtherStream:
    case kSegmentMultiPart:
      segment.from_part = 1;
      segment.other_stream = 1;
      break;
    default:
      break;
  }
  return segment;
}

}  // namespace kzel
