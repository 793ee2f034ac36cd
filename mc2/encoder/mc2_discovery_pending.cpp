// \file
// \brief Stand-ins while structure discovery is not in this build: every
// discovery finds nothing, so segment analysis offers the raw program, 16-bit
// images and nothing else.  Deleted when discovery arrives.
#include "mc2/mc2_discovery.hpp"

namespace m2::dtx {

bool discover_fields_impl(const uint8_t*, size_t, Prog&, bool) { return false; }
bool discover_table_impl(const uint8_t*, size_t, Prog&, bool) { return false; }
bool discover_text(const uint8_t*, size_t, Prog&, bool) { return false; }
bool try_tuple(const uint8_t*, size_t, Prog&, double&, int) { return false; }
mcvec<int64_t> record_width_candidates(const uint8_t*, size_t) { return {}; }
bool discover_record_frames(const uint8_t*, size_t, const uint8_t*, size_t, int64_t, RecordLayout&) { return false; }

}  // namespace m2::dtx
