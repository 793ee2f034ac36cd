// \file
// \brief Two small helpers every planner uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_records.hpp"

namespace mc2 {

// A new stage of the given type, every other field at its default.
inline TStage StageOf(StageType type) {
  TStage s;
  s.type = static_cast<uint32_t>(type);
  return s;
}

// A class, slot or row number of the program (signed) as an index: a
// negative one becomes huge and fails the bounds check of mcvec.
inline size_t At(int64_t index) { return static_cast<size_t>(index); }

}  // namespace mc2
