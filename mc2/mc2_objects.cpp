// \file
// \brief The object model's records, the kind ids' places, and the
// encoder's memory estimate.
#include "mc2/mc2_objects.hpp"

#include <string>

#include "mc2/mc2.hpp"

namespace mc2 {

RegionProgram::~RegionProgram() = default;

std::shared_ptr<RegionProgram> MakeRecordProgram() { return std::make_shared<FrameProgram>(); }

size_t KindIndex(uint32_t id) {
  if (id <= 3) return id;
  if (id >= 8 && id <= 12) return id - 4;
  RaiseRuntimeError("unknown frame kind " + std::to_string(id));
}

uint64_t EncodeBlockMemory(uint64_t n) { return 24 * n + (uint64_t{64} << 20); }

const Slot& ClassSlotAt(const TokenClass& cls, size_t column) {
  const int32_t item = cls.column_items[column];
  return cls.items[static_cast<size_t>(item)].slot;
}

}  // namespace mc2
