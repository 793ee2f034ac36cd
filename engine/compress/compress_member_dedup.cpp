// \file
// \brief Member de-duplication of decoded containers.
//
// Stand-in until it lands: nothing changes.
#include "engine/compress/compress_run.hpp"

namespace kzel {

bool DeduplicateMembers(CompressRun&) { return true; }

}  // namespace kzel
