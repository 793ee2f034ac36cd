// \file
// \brief Which processor an executable's code is for, from its PE, ELF or
// Mach-O headers.  Where the answer depends on bytes further into the file
// (the CLR header of a .NET image, the code of a 32-bit ARM ELF file) they
// are asked of the caller's reader: at most one 72-byte read for a PE file
// and four reads of at most 4096 bytes for an ARM ELF file.
#pragma once

#include <cstdint>

#include "analysis/content_ids.hpp"

namespace kzel {

// The machine of the executable whose first n bytes are given; reader (may
// be empty) reads the file at any offset.  Never fails: a malformed or
// truncated header gives one of the answers.
Machine DetectMachine(const uint8_t* bytes, uint64_t n, const ContentReader& reader);

// kArm or kArmThumb for a 32-bit ARM ELF file, by counting calls in its code.
Machine DetectElfArmMode(const uint8_t* bytes, uint64_t n, const ContentReader& reader);

// Adds the ARM (BL always, near target) and Thumb (BL pair) calls of a block
// to the two counters.
void CountArmThumbCalls(const uint8_t* bytes, uint64_t len, uint64_t* thumb, uint64_t* arm);

}  // namespace kzel
