// \file
// \brief The first stage of the tables encoder: one pass over plain tables
// that checks their layout and sorts every field into the packed tables'
// columns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/codecs/tables_format.hpp"

namespace kzel::tables {

// Parses n bytes of plain tables (with header: from the magic "KZEL" to the
// end of the block index) into *out, which must be freshly made.  Varints
// must be minimal; counts and lengths at most n; names and links hold no 0
// byte; class bytes are not 255; every byte must be used.  False, with *out
// partly filled, on any fault.
bool ParseTables(const uint8_t* src, size_t n, bool with_header, bool component_names,
                 Columns* out);

}  // namespace kzel::tables
