// \file
// \brief Segment kinds from and to segment flags: see archive_records.hpp.
#include "engine/archive/archive_records.hpp"

#include "engine/layout/archive_layout.hpp"

namespace kzel {

uint8_t SegmentKind(const Segment& segment) {
  // Tested in this order: a run may carry several flags.
  if (segment.continuation) return kSegmentContinuation;
  if (!segment.parts.empty()) return kSegmentMultiPart;
  if (segment.other_stream) return kSegmentOtherStream;
  if (segment.kit_recipe) return kSegmentKitRecipe;
  if (segment.from_part) return kSegmentDeflate;
  return kSegmentLiteral;
}

Segment SegmentOfKind(uint8_t kind) {
  Segment segment;
  switch (kind) {
    case kSegmentDeflate:
      segment.from_part = 1;
      break;
    case kSegmentKitRecipe:
      segment.from_part = 1;
      segment.kit_recipe = 1;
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
