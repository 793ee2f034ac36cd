// \file
// \brief The checks after routing: routing errors, the MC2 swap, the .NET
// round trip, the x64-with-unwind test, the worksheet and JPEG transforms.
//
// Stand-in until the checks land: cancel and routing errors only.
#include "engine/base/error.hpp"
#include "engine/compress/compress_run.hpp"

namespace kzel {

bool CheckStreams(CompressRun& run) {
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  for (const StreamRoute& route : run.routes) {
    if (!route.error.empty()) return Fail(run.error, route.error);
  }
  return true;
}

}  // namespace kzel
