// \file
// \brief Field offsets of the recovery record's header and the little-endian
// helpers the record code shares.
#pragma once

#include <cstddef>
#include <cstdint>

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

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t LoadLe64(const uint8_t* p) { return LoadLe32(p) | uint64_t{LoadLe32(p + 4)} << 32; }
inline void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace kzel
