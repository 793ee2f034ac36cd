// \file
// \brief MC2 probing of the streams routing flagged.
//
// Stand-in until the MC2 codec exists: no stream is routed to MC2.
#include "engine/compress/compress_run.hpp"

namespace kzel {

bool ProbeMathcodec(CompressRun& run, uint64_t) { return !run.Cancelled(); }

}  // namespace kzel
