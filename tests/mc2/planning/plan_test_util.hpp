// Small sandboxes for the planning tests: classes of numeric slots whose
// raw, residual and snapshot tables hold given columns.
#pragma once

#include <string>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"
#include "support/mc2_test_encoder.hpp"

namespace plantest {

using mc2::CheckedVector;

inline double cost_of(const CheckedVector<long>& v) {
  return mc2::StreamCost(mc2test::TestEncoder().costs, v.data(), v.size());
}

inline mc2::TStage stage_of(mc2::StageType type) {
  mc2::TStage s;
  s.type = static_cast<uint32_t>(type);
  return s;
}

// A structured class "L<index>" with one numeric slot (integer format) per
// column.
inline mc2::TokenClass numeric_class(size_t slots, int index) {
  mc2::TokenClass cls;
  cls.structured = true;
  cls.name = "L" + std::to_string(index);
  for (size_t s = 0; s < slots; ++s) {
    if (s > 0) cls.items.push_back(mc2::Segment{1, ",", {}});
    cls.column_items.push_back(static_cast<int32_t>(cls.items.size()));
    cls.items.push_back(mc2::Segment{});
  }
  cls.slot_count = static_cast<int32_t>(slots);
  return cls;
}

// Classes of numeric slots; every key table of column (c, s) holds
// columns[c][s].
inline void fill_sand(mc2::Sand& sand, const CheckedVector<CheckedVector<CheckedVector<long>>>& columns) {
  sand.program = mc2::TokenProgram{};
  for (size_t c = 0; c < columns.size(); ++c) sand.program.classes.push_back(numeric_class(columns[c].size(), int(c)));
  sand.program.class_count = static_cast<int32_t>(columns.size());
  sand.SizeTables();
  for (size_t c = 0; c < columns.size(); ++c) {
    for (size_t s = 0; s < columns[c].size(); ++s) {
      sand.keys.values[c][s] = columns[c][s];
      sand.keys.stored[c][s] = columns[c][s];
      sand.keys.stage_latent[c][s] = columns[c][s];
    }
  }
}

inline mc2::Key raw_key(int cls, int slot) { return mc2::Key{0, cls, slot, 0, 0}; }

}  // namespace plantest
