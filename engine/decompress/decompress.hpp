// \file
// \brief The one road out of an archive: every folder, link and file of an
// archive read through an ArchiveSource, handed to an EntryWriter.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/archive/archive_records.hpp"
#include "base/byte_streams.hpp"
#include "engine/archive/entry_writers.hpp"

namespace kzel {

// Decodes every block (CRC-32C checked) on `threads` workers within
// `memory` bytes (0: DefaultMemoryBudget; a block whose decoding alone
// needs more is refused before anything is written), cuts the streams into
// files, makes files stored as parts again and passes everything to writer in
// this order: MakeFolder for every folder; AddLink for links and
// Begin/Close/CommitFile for empty files, in entry order; then block by
// block each stream's files (each call followed by the same call for the
// file's duplicates); Finish at the end of a successful run.  A failed run
// drops every file begun and not committed.  done receives the raw size of
// every block and the size of every duplicate; cancel is polled
// throughout.  info is filled only on success; error receives "cancelled"
// when the cancel flag is set once decoding has begun, else the failure.
// An archive cut after its end byte (its header copy and trailer lost) is
// written whole, Finish included, and then fails with "the archive is cut
// short: its end is missing", so that a test reports it as damaged.
bool Decompress(ArchiveSource& source, int threads, EntryWriter& writer, ArchiveInfo* info,
                std::string* error, std::atomic<uint64_t>* done, const std::atomic<bool>* cancel,
                uint64_t memory);

}  // namespace kzel
