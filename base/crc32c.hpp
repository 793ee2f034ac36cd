// \file
// \brief CRC-32C (Castagnoli), the checksum of every byte format of the
// engine: the archive, the encrypted archive's trailer, the recovery record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzel {

// CRC-32C of data[0..n), continuing from the result of an earlier range
// (`previous`, 0 to start).  The state starts at all ones and the result is
// its complement, so Crc32c(b, Crc32c(a)) == Crc32c(a followed by b) and the
// CRC of nothing is 0.  Uses the processor's CRC-32C instruction.
uint32_t Crc32c(const void* data, size_t n, uint32_t previous = 0);

}  // namespace kzel
