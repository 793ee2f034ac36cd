// \file
// \brief Looking for an archive's recovery record after a failure, and
// what the user is told about repairing it.
#pragma once

#include <cstdint>
#include <string>

namespace kzel::gui {

// What is said of an archive of its whole length whose end the reader does
// not find (a damaged trailer, or a recovery record's closing header).
inline constexpr char kEndDamaged[] = "the archive's end is damaged";

// What a damaged archive's file says about repairing it.
struct RepairOutlook {
  int offer = 0;                  ///< a RepairOfferKind: kRepairPossible or kRepairImpossible
  bool cut_short = false;         ///< an archive's file that lost its end: shorter than its record says, or
                                  ///< ending with none of the marks a finished one ends with, not even damaged
  uint64_t file_size = 0;
  uint64_t expected_size = 0;     ///< the size a surviving recovery header gives the file, else 0
  bool too_damaged = false;       ///< a record was found, but it cannot rebuild this much
  uint64_t damaged_pieces = 0;    ///< with too_damaged: damaged data pieces ...
  uint64_t piece_count = 0;       ///< ... of the record's data pieces
};

// Reads the whole file: its end marks, its recovery record and, when there
// is one, what the record finds damaged.  kRepairImpossible also when the
// file cannot be opened.  Logs nothing.
RepairOutlook LookAtRepair(const std::string& archive);

// Our reader's failure told as what the file is when it is no archive at
// all: not one of ours ("not a Korvane ZEL archive") with no recovery
// record to rebuild it from, after no other format took it either.  "the
// file is empty, not an archive" or "not an archive of a format this
// program reads"; "" when the failure is told as damage.
std::string NoArchiveText(const std::string& error, const RepairOutlook& outlook);
// The log line that follows a damaged archive's error: the repair offer,
// or why there is none.
std::string RepairOutlookLine(const RepairOutlook& outlook);
// The tree box's account of a damaged archive whose listing failed with
// `error`: what is wrong, then whether it can be repaired.
std::string DamagedArchiveMessage(const std::string& error, const RepairOutlook& outlook);

}  // namespace kzel::gui
