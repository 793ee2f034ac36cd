// \file
// \brief Exception handler data of x64 images made relative: the handler
// field of every unwind block with a handler is flagged, the function
// information RVA of the compact form becomes a distance, and the table
// RVAs inside the function information become distances from where each
// table would follow the one before.
//
// Both directions walk the records in the same order, skip the same ones
// and compute the same bases (the inverse from values it has just
// restored), so the inverse undoes exactly what the forward direction did.
// RVA arithmetic is modulo 2^32; every access goes through MapRva.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/x64_pe_layout.hpp"

namespace kzel {

constexpr uint32_t kMaxCompactTableEntries = 1000000;  ///< entries read per table at most
constexpr uint64_t kCompactTableWindow = 0x100000;     ///< bytes a table is read within

// Rewrites the handler data of the blocks the records refer to: forward
// (direction 1) or inverse (0).  Every range is logged before it is
// written when a log is given.
void TransformHandlerData(uint8_t* image, const PeLayout& layout, const std::vector<FunctionRecord>& records,
                          int direction, ChangeLog* log);

// The u32 at offset: forward stores field - base and answers the old field;
// inverse stores field + base and answers it.
uint32_t RebaseRva(uint8_t* image, uint64_t offset, uint32_t base, int direction, ChangeLog* log);

// A compressed unsigned integer of the compact function information; the
// bytes used, or 0 when fewer than its form needs are available.
uint32_t ReadCompressedUint(const uint8_t* p, uint64_t available, uint32_t* value);

}  // namespace kzel
