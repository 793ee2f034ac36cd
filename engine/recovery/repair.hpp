// \file
// \brief Checking a damaged archive file against its recovery record, and
// repairing it into a new file with a fresh record.
//
// The source must expose the whole file, record included; the record comes
// from FindRecoveryRecord.  Reads are clipped to the source's size, so a
// file cut short reads as zeros past its end.  The damaged file is only read.
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_streams.hpp"
#include "engine/recovery/recovery_record.hpp"

namespace kzel {

// What a pass found.
struct RepairReport {
  uint64_t damaged_pieces = 0;           ///< data pieces missing or failing their checksum
  uint64_t damaged_recovery_pieces = 0;  ///< recovery pieces failing their checksum
  bool repairable = true;                ///< no group lost more data than it has sound recovery
  bool table_damaged = false;            ///< checksum table A was rejected
};

// The pass: with a sink it writes the S repaired archive bytes to it, group
// by group; with a null sink it only checks (and never decodes).
bool RepairWithRecord(ArchiveSource& source, const RecoveryRecord& record, ByteSink* sink,
                      RepairReport* report, std::string* error);

// RepairWithRecord with a null sink: true when the pass ran to its end;
// whether the archive can be repaired is report->repairable.
bool CheckRecoverable(ArchiveSource& source, const RecoveryRecord& record, RepairReport* report,
                      std::string* error);

}  // namespace kzel
