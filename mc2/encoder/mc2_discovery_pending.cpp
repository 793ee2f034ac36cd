// \file
// \brief Stand-ins for the discoveries not built yet: each finds nothing,
// so segment analysis offers the raw program, 16-bit images and nothing
// else.  Record widths are discovery's own already.  Deleted when the
// discoveries arrive.
#include "mc2/mc2_discovery.hpp"

namespace m2::dtx {

bool discover_fields_impl(const uint8_t*, size_t, Prog&, bool) { return false; }
bool discover_table_impl(const uint8_t*, size_t, Prog&, bool) { return false; }
bool discover_text(const uint8_t*, size_t, Prog&, bool) { return false; }

}  // namespace m2::dtx
