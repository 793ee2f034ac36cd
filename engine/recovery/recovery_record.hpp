// \file
// \brief The recovery record: Reed-Solomon redundancy appended after an
// archive, its plan, and finding and validating it in a file.
//
// Layout after the S archive bytes: header A (64 bytes), checksum table A
// (4(n + R) bytes), R recovery pieces of P bytes, table B, header B; the file
// ends with header B.  Every figure of a record follows from S and the
// percent, so readers re-plan and trust only a header that agrees, and
// accept it only where its own fields place it (at S, or ending the record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_streams.hpp"

namespace kzel {

constexpr size_t kRecoveryHeaderBytes = 64;
// Data pieces per group at most.
constexpr uint64_t kRecoveryGroupPieces = 16384;

// One recovery record's layout.
struct RecoveryRecord {
  uint64_t archive_size = 0;              ///< S
  uint32_t piece_size = 0;                ///< P
  int32_t percent = 0;                    ///< 1..100
  uint64_t piece_count = 0;               ///< n
  uint64_t recovery_count = 0;            ///< R
  uint32_t table_crc = 0;                 ///< CRC-32C of the checksum table (0 when only planned)
  std::vector<uint64_t> group_starts;     ///< first piece of each group, then n
  std::vector<uint64_t> recovery_starts;  ///< 0, then the running totals of r

  ~RecoveryRecord();

  uint64_t group_count() const { return group_starts.empty() ? 0 : group_starts.size() - 1; }
  // 4(n + R): one checksum table.
  uint64_t table_bytes() const { return 4 * (piece_count + recovery_count); }
  // 128 + 8(n + R) + R x P.
  uint64_t record_size() const {
    return 2 * kRecoveryHeaderBytes + 2 * table_bytes() + recovery_count * piece_size;
  }
  // Offset of recovery piece 0 in the file.
  uint64_t recovery_offset() const { return archive_size + kRecoveryHeaderBytes + table_bytes(); }
  // Offset of table B in the file.
  uint64_t table_b_offset() const { return recovery_offset() + recovery_count * piece_size; }
};

// Fills `out` by the plan for an archive of archive_size bytes; table_crc
// becomes 0.  Always true; inputs are not checked (size 0 gives no groups).
bool PlanRecovery(uint64_t archive_size, int percent, RecoveryRecord* out);

// PlanRecovery when 1 <= percent <= 100 and archive_size > 0; else false
// with `out` untouched.
bool PlanRecoveryChecked(uint64_t archive_size, unsigned percent, RecoveryRecord* out);

// Validates the 64-byte header found at file offset header_offset and fills
// `out` only when it is accepted: tag, CRC, percent, its piece size and
// record size as planned, and placed where its fields put it (header A at S,
// header B ending the record).  Sizes are checked before anything is
// allocated.
bool ParseRecoveryHeader(const uint8_t* header, uint64_t header_offset, RecoveryRecord* out);

// Accepts the header that ends the first `size` bytes of `source` when the
// record it describes ends exactly there.
bool ReadRecoveryTrailer(ArchiveSource& source, uint64_t size, RecoveryRecord* out);

// The trailer first, then a backward scan of the whole source (1 MiB
// windows) for the valid header nearest its end.
bool FindRecoveryRecord(ArchiveSource& source, RecoveryRecord* out);

// Treats everything written to `sink` so far as the archive and appends a
// record of `percent` for it, reading the archive back group by group.
bool AppendRecoveryRecord(ArchiveSink& sink, unsigned percent, std::string* error);

// Initialises the erasure kit once per process (thread-safe); true when it
// is usable.  Shared by writing records and repairing.
bool RecoveryKitUsable();

}  // namespace kzel
