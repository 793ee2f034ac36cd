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

using m2::mcvec;

inline double cost_of(const mcvec<long>& v) {
  return m2::stream_cost(mc2test::test_encoder().costs, v.data(), v.size());
}

inline tv::TStage stage_of(tv::StageType type) {
  tv::TStage s;
  s.type = static_cast<uint32_t>(type);
  return s;
}

// A structured class "L<index>" with one numeric slot (integer format) per
// column.
inline m2::TokenClass numeric_class(size_t slots, int index) {
  m2::TokenClass cls;
  cls.structured = true;
  cls.name = "L" + std::to_string(index);
  for (size_t s = 0; s < slots; ++s) {
    if (s > 0) cls.items.push_back(m2::Segment{1, ",", {}});
    cls.column_items.push_back(static_cast<int32_t>(cls.items.size()));
    cls.items.push_back(m2::Segment{});
  }
  cls.slot_count = static_cast<int32_t>(slots);
  return cls;
}

// Classes of numeric slots; every key table of column (c, s) holds
// columns[c][s].
inline void fill_sand(m2::dtx::Sand& sand, const mcvec<mcvec<mcvec<long>>>& columns) {
  sand.program = m2::TokenProgram{};
  for (size_t c = 0; c < columns.size(); ++c) sand.program.classes.push_back(numeric_class(columns[c].size(), int(c)));
  sand.program.class_count = static_cast<int32_t>(columns.size());
  sand.size_tables();
  for (size_t c = 0; c < columns.size(); ++c) {
    for (size_t s = 0; s < columns[c].size(); ++s) {
      sand.keys.values[c][s] = columns[c][s];
      sand.keys.stored[c][s] = columns[c][s];
      sand.keys.stage_latent[c][s] = columns[c][s];
    }
  }
}

inline tv::Key raw_key(int cls, int slot) { return tv::Key{0, cls, slot, 0, 0}; }

}  // namespace plantest
