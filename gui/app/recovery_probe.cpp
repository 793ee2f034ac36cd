// \file
// \brief The recovery-record look-ups of the jobs and the preview: whether
// a damaged archive can be repaired, and what a record ending the archive
// finds before a test decodes it.
#include "gui/app/recovery_probe.hpp"

#include <cstring>
#include <vector>

#include "base/byte_order.hpp"
#include "engine/archive/archive_messages.hpp"
#include "engine/archive/archive_reader.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/crypt/crypt_format.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "engine/recovery/repair.hpp"
#include "engine/recovery/written_end.hpp"
#include "gui/app/archive_preview.hpp"
#include "gui/app/zel_app.hpp"
#include "io/disk/archive_files.hpp"

namespace kzel::gui {
namespace {

bool StartsAsArchive(ArchiveSource& file) {
  uint8_t magic[kMagicSize];
  return file.Size() >= kMagicSize && file.ReadAt(kMagicOffset, magic, kMagicSize) &&
         std::memcmp(magic, kArchiveMagic, kMagicSize) == 0;
}

// A file cut short ends in whatever lay at the cut; a trailer damaged in
// place (a flipped byte at the file's end) still holds most of what it
// held: its magic, or a CRC that matches the copy of the header before it.
bool EndDamagedInPlace(ArchiveSource& file, const uint8_t* trailer) {
  if (!trailer) return false;
  const uint64_t size = file.Size();
  // An encrypted archive's trailer, at the file's end: the CRC of the
  // header copy before it, then the copy's size and the magic.
  const uint8_t* crypt_trailer = trailer + kTrailerSize - kCryptTrailerSize;
  if (std::memcmp(trailer + kTrailerMagicOffset, kTrailerMagic, 4) == 0 ||
      std::memcmp(trailer + kTrailerSize - 4, kCryptTrailerMagic, 4) == 0) {
    return true;
  }
  bool read_failed = false;
  const uint64_t copy = LoadLe64(trailer + kTrailerCopyOffset);
  if (copy > 0 && copy < size - kTrailerSize &&
      RangeCrcMatches(file, copy, size - kTrailerSize - copy, LoadLe32(trailer + kTrailerCrcOffset), &read_failed)) {
    return true;
  }
  return size > kCryptTailSize &&
         RangeCrcMatches(file, size - kCryptTailSize, kCryptHeaderSize, LoadLe32(crypt_trailer), &read_failed);
}

// "it has 900 of the 5000 bytes its recovery record expects", or "it ends
// after 900 bytes" when nothing left in the file tells its full size.
std::string SizeFacts(const RepairOutlook& outlook) {
  if (outlook.expected_size > outlook.file_size) {
    return "it has " + std::to_string(outlook.file_size) + " of the " + std::to_string(outlook.expected_size) +
           " bytes its recovery record expects";
  }
  return "it ends after " + std::to_string(outlook.file_size) + " bytes";
}

std::string TooManyPieces(const RepairOutlook& outlook) {
  return "too many damaged pieces to repair (" + std::to_string(outlook.damaged_pieces) + " of " +
         std::to_string(outlook.piece_count) + ")";
}

}  // namespace

RepairOutlook LookAtRepair(const std::string& archive) {
  RepairOutlook outlook;
  outlook.offer = kRepairImpossible;
  FileArchiveSource file(archive, true);
  if (!file.IsOpen()) return outlook;
  outlook.file_size = file.Size();
  uint8_t last_bytes[kTrailerSize];
  const uint8_t* trailer = ReadLastBytes(file, last_bytes) ? last_bytes : nullptr;
  const bool end_lost = StartsAsArchive(file) && !EndsAsWritten(file, trailer);
  RecoveryRecord record;
  if (!FindRecoveryRecord(file, &record)) {
    outlook.cut_short = end_lost && !EndDamagedInPlace(file, trailer);
    return outlook;
  }
  // The record tells the file's whole size: only a shorter file is cut.
  const uint64_t whole = record.archive_size + record.record_size();
  outlook.cut_short = end_lost && whole > outlook.file_size;
  if (outlook.cut_short) outlook.expected_size = whole;
  // The record's checksums tell whether it can rebuild what is damaged: a
  // record too small for the damage is not offered again and again.
  RepairReport report;
  std::string error;
  if (CheckRecoverable(file, record, &report, &error) && !report.repairable) {
    outlook.too_damaged = true;
    outlook.damaged_pieces = report.damaged_pieces;
    outlook.piece_count = record.piece_count;
    return outlook;
  }
  outlook.offer = kRepairPossible;
  return outlook;
}

std::string NoArchiveText(const std::string& error, const RepairOutlook& outlook) {
  if (error != kMsgNotAnArchive || outlook.offer != kRepairImpossible) return "";
  return outlook.file_size == 0 ? "the file is empty, not an archive" : "not an archive of a format this program reads";
}

std::string RepairOutlookLine(const RepairOutlook& outlook) {
  const bool possible = outlook.offer == kRepairPossible;
  if (outlook.cut_short) {
    const std::string head = "file is incomplete: " + SizeFacts(outlook) + "; ";
    if (possible) return "The " + head + "press Repair to rebuild it from its recovery record";
    if (outlook.too_damaged) return "Error: the " + head + TooManyPieces(outlook);
    return "Error: the " + head + "a recovery record at its end, if it had one, is lost with it";
  }
  if (possible) return "The archive has a recovery record: press Repair to rebuild it";
  if (outlook.too_damaged) return "Error: the archive cannot be repaired: " + TooManyPieces(outlook);
  return "Error: the archive is corrupt and cannot be repaired (no recovery record)";
}

std::string DamagedArchiveMessage(const std::string& error, const RepairOutlook& outlook) {
  std::string what;
  if (outlook.cut_short) {
    // The reader's complaint about the missing end would only mislead.
    what = "The archive is incomplete: " + SizeFacts(outlook) + ".";
  } else if (error.rfind("the archive is damaged", 0) == 0) {
    what = "T" + error.substr(1);  // says "damaged" itself
  } else {
    what = "The archive is damaged: " + error;
  }
  std::string repair;
  if (outlook.offer == kRepairPossible) {
    repair = "It has a recovery record: press Repair to rebuild it.";
  } else if (outlook.too_damaged) {
    repair = "Its recovery record cannot rebuild it: " + TooManyPieces(outlook) + ".";
  } else if (outlook.cut_short) {
    repair = "Its end is missing, and a recovery record, if it had one, was lost with it.";
  } else {
    repair = "It cannot be repaired: it was made without a recovery record.";
  }
  return what + "\n\n" + repair;
}

std::string PreviewRepairLine(const ArchivePreview& preview) {
  RepairOutlook outlook = preview.repair;
  outlook.offer = preview.repair_state;
  return RepairOutlookLine(outlook);
}

void ZelApp::LogDamageAndProbe(const std::string& archive, const std::string& message,
                               const std::function<void()>& between) {
  const RepairOutlook outlook = LookAtRepair(archive);
  repair_source = archive;
  if (const std::string no_archive = NoArchiveText(message, outlook); !no_archive.empty()) {
    // Nothing to repair, and said as the preview says it.
    LogError(no_archive);
    if (between) between();
    repair_offer.exchange(kRepairNone);
    return;
  }
  // The reader finds no end where it looks; a file of its whole length
  // has one, damaged.
  last_error = message == kMsgEndMissing && !outlook.cut_short ? kEndDamaged : message;
  if (!outlook.cut_short) Log("Error: " + last_error);
  if (between) between();
  repair_offer.exchange(outlook.offer);
  Log(RepairOutlookLine(outlook));
}

bool ZelApp::ReportRecovery(const std::string& archive) {
  FileArchiveSource source(archive, true);
  RecoveryRecord record;
  if (!source.IsOpen() || !ReadRecoveryTrailer(source, source.Size(), &record)) return false;
  RepairReport report;
  std::string error;
  if (!CheckRecoverable(source, record, &report, &error)) {
    LogError("Recovery record: " + error);
    return false;
  }
  repair_source = archive;
  const std::string head = "Recovery record (" + std::to_string(record.percent) + "%): ";
  if (report.damaged_pieces > 0) {
    const std::string count = std::to_string(report.damaged_pieces) + " of " + std::to_string(record.piece_count) +
                              (record.piece_count == 1 ? " piece" : " pieces") + " damaged: ";
    if (report.repairable) {
      repair_offer.exchange(kRepairPossible);
      Log(head + count + (report.damaged_pieces == 1 ? "press Repair to rebuild it" : "press Repair to rebuild them"));
    } else {
      repair_offer.exchange(kRepairImpossible);
      Log("Error: " + head + count + "too many to repair");
    }
    return true;
  }
  const bool record_damaged = report.damaged_recovery_pieces > 0 || report.table_damaged;
  // A repair would still write a fresh record.
  repair_offer.exchange(record_damaged ? kRepairPossible : kRepairNone);
  Log(head + (record.piece_count == 1 ? "the archive's piece is sound" : "the archive's pieces are all sound") +
      (record_damaged ? "; the record itself is damaged" : ""));
  return true;
}

}  // namespace kzel::gui
