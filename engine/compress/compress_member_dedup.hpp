// \file
// \brief Member de-duplication's plan, passed from the deciding half
// (compress_member_dedup.cpp: containers split into new parts, the third
// duplicate pass, the sets and their selection) to the applying half
// (compress_member_apply.cpp: entries, recipes, parts and streams rebuilt).
#pragma once

#include <cstdint>
#include <vector>

namespace kzel {

struct CompressRun;

// One split container part.
struct MemberGroup {
  uint32_t container = 0;        ///< the container's part entry
  std::vector<uint32_t> parts;   ///< its new part entries, in segment order
  uint64_t stream = 0;           ///< the stream the container belongs to
  bool selected = false;         ///< the split is kept
};

// Drops selected containers and unselected new parts, gives changed
// streams their new members, points the recipes' rebuilt segments at the
// new parts (kind 5), renumbers every entry index, compacts the parts'
// bytes and the per-entry tables, and drops streams left empty together
// with their per-stream results.
void ApplyMemberGroups(CompressRun& run, const std::vector<MemberGroup>& groups);

}  // namespace kzel
