// \file
// \brief Stand-ins for the discoveries not built yet: each finds nothing,
// so segment analysis offers the raw program, 16-bit images and nothing
// else.  Record widths are discovery's own already.  Deleted when the
// discoveries arrive.
#include "mc2/mc2_discovery.hpp"

namespace m2::dtx {

bool try_tuple(const uint8_t*, size_t, Prog&, double&, int) { return false; }
bool discover_record_frames(const uint8_t*, size_t, const uint8_t*, size_t, int64_t, RecordLayout&) { return false; }

}  // namespace m2::dtx
