// \file
// \brief Grouping of large files that share content.
//
// Stand-in until grouping lands: no groups.
#include "engine/compress/compress_run.hpp"

namespace kzel {

bool GroupLargeFiles(CompressRun& run) {
  run.group_parent.assign(run.entries.size(), kNoIndex);
  return true;
}

}  // namespace kzel
