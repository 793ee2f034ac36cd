// \file
// \brief The one road out of an archive: every folder, link and file of an
// archive opened once (opened_archive.hpp), handed to an EntryWriter.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_writers.hpp"
#include "engine/decompress/opened_archive.hpp"

namespace kzel {

// How one decoding runs, and where it reports.  Every pointer may be null.
struct DecodeOptions {
  int threads = 1;      ///< workers; below 1 counts as 1
  uint64_t memory = 0;  ///< bytes the blocks in flight may take; 0: DefaultMemoryBudget
  std::atomic<uint64_t>* done = nullptr;     ///< progress, in raw bytes
  const std::atomic<bool>* cancel = nullptr; ///< polled throughout
  ArchiveInfo* info = nullptr;  ///< the report, filled only on success
  std::string* error = nullptr; ///< the failure's text
};

// Decodes every block of archive (CRC-32C checked) on options.threads
// workers within options.memory bytes (a block whose decoding alone needs
// more is refused before anything is written), cuts the streams into files,
// makes files stored as parts again and passes everything to writer in this
// order: MakeFolder for every folder; AddLink for links and
// Begin/Close/CommitFile for empty files, in entry order; then block by
// block each stream's files (each call followed by the same call for the
// file's duplicates); Finish at the end of a successful run.  A failed run
// drops every file begun and not committed.  done receives the raw size of
// every block and the size of every duplicate; cancel is polled throughout.
// info is filled only on success (block rows with their decoding times, each
// stream with the full name of its first block's codec); error receives
// "cancelled" when the cancel flag is set once decoding has begun, else the
// failure.  An archive cut after its end byte (its header copy and trailer
// lost) is written whole, Finish included, and then fails with "the archive
// is cut short: its end is missing", so that a test reports it as damaged;
// one whose header copy fails the trailer's CRC likewise, with "the copy of
// the tables at the archive's end is damaged".
// The archive's tables are only read: one opened archive may be decoded
// again, one call at a time.
bool Decompress(const OpenedArchive& archive, EntryWriter& writer, const DecodeOptions& options);

}  // namespace kzel
