// \file
// \brief What every step of the walk over a foreign archive shares: the
// walk's inputs, where it is in the archive, and how it opens the archive
// and fails.  The steps (taking members, passing their data, the archive's
// end, the passes over the headers) are classes of their own, each told of
// this one state rather than keeping copies of it that could fall behind.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_writers.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_names.hpp"
#include "io/foreign/foreign_raw_stream.hpp"

namespace kzel {

inline constexpr char kCancelled[] = "cancelled";
inline constexpr char kIncomplete[] = "the archive is incomplete: it ends ";

struct ForeignWalkState {
  ForeignWalkState(const std::string& path, EntryWriter* writer, std::vector<Entry>* entries,
                   ForeignReport* report, std::string* error, const std::atomic<bool>* cancel,
                   const std::string& password, ForeignTarget target, uint64_t most_holes)
      : path(path), writer(writer), entries(entries), report(report), error(error), cancel(cancel),
        password(password), target(target), most_holes(most_holes) {}

  bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }

  // Opens the archive with the readers the first pass ended up with; the
  // first pass checks its compressed stream on the way, the second reads
  // the same bytes again, from the very files the first opened.  Once the
  // walk reads through its own decompression (unpacked), so do they.
  bool Open(ForeignHandle* handle, RawCheck check);

  // The first pass's reading: its compressed stream checked, the check
  // ending with a cancel.
  RawCheck Checked() const { return {.stream = true, .cancel = cancel}; }

  // The name reports and messages use for a member: a lone stream's is its
  // file's (libarchive calls it "data").
  std::string MemberName(struct archive* handle, struct archive_entry* member) const;

  // Where a skip over damage began: after the last header read.
  std::string SkipPlace() const { return last_name.empty() ? "at its start" : "after " + last_name; }

  // A failure of the archive's reading, told as the volume stream tells
  // it when the archive is a volume: a volume's own failure, or the volume
  // missing when the data ran out at the end of the last one.
  bool FailReading(const ForeignHandle& handle, const std::string& prefix, const std::string& message);

  // A failure of the archive itself, not of the writer's or a cancel.
  bool FailArchive(const std::string& message);

  // What the check of handle's stream found, placed where the archive
  // being read begins when it is an image's part in a compression of its
  // own (part_at, PlacedInPart); else as it is.
  std::string InOwnPart(const ForeignHandle& handle, const std::string& finding) const;

  void CountFile(uint64_t size) {
    ++report->files;
    report->bytes += size;
  }

  // With a writer, the file of entry index was taken, its data read by
  // handle's reading: where that reading is, its bytes all come from
  // before (files_read).
  void FileRead(struct archive* handle, uint64_t index);

  const std::string& path;
  EntryWriter* writer;                    ///< may be null: listing
  std::vector<Entry>* entries;            ///< filled as the walk goes
  ForeignReport* report;
  std::string* error;
  const std::atomic<bool>* cancel;        ///< may be null
  const std::string& password;
  ForeignTarget target;
  uint64_t most_holes;                    ///< the bytes the members may declare unheld in all
  std::string stream_name;                ///< the name of a lone stream's file
  ForeignNameFault stream_fault = ForeignNameFault::kNone;  ///< why it has none
  bool streamed_zip = false;              ///< read by the streaming zip reader
  OpenedFiles first_opened;               ///< the files the first pass read, as it opened them
  std::string last_name;                  ///< the raw name of the last header read
  /// where that member's data ends in the unpacked stream, when known
  std::optional<uint64_t> last_data_end;
  /// "the archive is incomplete: it ends inside member X" once its bytes ran
  /// out after that member's header
  std::string incomplete;
  std::optional<uint64_t> ends_inside;    ///< the header position of the member it ends inside
  /// where the archives after the first begin in the stream the first
  /// one's format read, in order (ForeignArchiveChain): the second pass
  /// reads the same archives, but for those that held no member
  std::vector<uint64_t> next_archives;
  /// where the archive being read begins, when it is an image's part in a
  /// compression of its own (ForeignArchiveChain::Open), in the stream the
  /// first archive's format read (the file, unless that one was
  /// compressed): what the check of its stream finds is placed there
  /// (PlacedInPart)
  std::optional<uint64_t> part_at;
  uint64_t headers = 0;                   ///< headers read so far
  uint64_t ordinal = 0;                   ///< the current header's position
  bool archive_failed = false;  ///< the walk failed for what the archive holds (FailArchive)
  /// the headers given in place of damaged zip headers, for every reading
  /// again (ForeignReopening)
  std::vector<ByteOverlay> overlays;
  /// where in the archive's bytes a 7z's data last failed for good, and
  /// libarchive's words for it: a reading again fails any read below that
  /// place, so that a member of the same folder meets the damage without
  /// its folder decoded again from its start (ForeignReopening); 0: none
  uint64_t damage_at = 0;
  std::string damage_why;
  /// the compression of the archive's stream, found cut short, when the
  /// walk reads what the program's own decompression of it gives
  /// (RawCheck::unpacked); empty while libarchive decompresses it
  std::string unpacked;
  /// Of a compressed stream found cut short: how much of what it
  /// decompresses to came out of members, streams or frames its check saw
  /// end whole (RawWholeUnitsOutput).  A file whose bytes come from past it
  /// came out of the one cut short, whose checksum lies past the cut:
  /// nothing checked it.  None while no such cut was found.
  std::optional<uint64_t> checked_output;
  /// with a writer, per file taken: its entry, and how far the reading of
  /// the stream the format reads had gone once its data was read
  std::vector<std::pair<uint64_t, uint64_t>> files_read;
  /// the reader gave up for good at the current member, which alone is
  /// lost: the walk reads on in the archive opened again (ForeignReopening)
  bool reader_dead = false;
  /// members left out, without a password, for an encryption no password
  /// undoes
  uint64_t encryption_left_out = 0;
};

// What the check of an image's part in a compression of its own found
// ("its gzip data is cut short"), placed where that part begins ("its gzip
// data at byte 512 is cut short"): the words are the part's, not the
// archive's before it.  Words of another shape ("its gzip member 2 is
// damaged") are led by the place.
std::string PlacedInPart(const std::string& finding, const std::string& compression, uint64_t at);

}  // namespace kzel
