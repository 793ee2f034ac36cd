// \file
// \brief Field offsets of the recovery record's header and the little-endian
// helpers the record code shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.hpp"

namespace kzel {

struct RecoveryRecord;

// "KZELRR" 00 01, compared as one 8-byte tag.
constexpr uint8_t kRecoveryTag[8] = {'K', 'Z', 'E', 'L', 'R', 'R', 0x00, 0x01};
constexpr size_t kHeaderArchiveSize = 8;  ///< u64 S
constexpr size_t kHeaderPieceSize = 16;   ///< u32 P
constexpr size_t kHeaderPercent = 20;     ///< u8 percent
constexpr size_t kHeaderRecordSize = 24;  ///< u64 record size
constexpr size_t kHeaderTableCrc = 32;    ///< u32 CRC-32C of the table
constexpr size_t kHeaderCrc = 60;         ///< u32 CRC-32C of bytes 0-59

// Writes the 64-byte header of `record` (tag, sizes, table CRC, own CRC).
void FormatRecoveryHeader(const RecoveryRecord& record, uint8_t* header);


}  // namespace kzel
