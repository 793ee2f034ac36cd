// \file
// \brief The object model's records, the kind ids' places, and the
// encoder's memory estimate.
#include "mc2/mc2_objects.hpp"

#include <string>

#include "mc2/mc2.hpp"

namespace m2 {

RegionProgram::~RegionProgram() = default;

std::shared_ptr<RegionProgram> make_record_program() { return std::make_shared<FrameProgram>(); }

size_t kind_index(uint32_t id) {
  if (id <= 3) return id;
  if (id >= 8 && id <= 12) return id - 4;
  raise_runtime_error("unknown frame kind " + std::to_string(id));
}

uint64_t mc2_encode_memory(uint64_t n) { return 24 * n + (uint64_t{64} << 20); }

const tv::Slot& class_slot_at(const TokenClass& cls, size_t column) {
  const int32_t item = cls.column_items[column];
  return cls.items[static_cast<size_t>(item)].slot;
}

}  // namespace m2
