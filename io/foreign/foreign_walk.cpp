// \file
// \brief The walk over a foreign archive: every member in archive order
// becomes an entry (or a line in the report's skipped list), and with a
// writer its folder, file data or link goes to that writer.
//
// The first pass takes folders, files and symbolic links as they come.  A
// hard link's header arrives after its group's data has gone by (or, in
// the cpio layout where the last member of a group carries the data and
// the earlier ones are stored empty, before it), so with a writer the
// members waiting for data are kept by the position of the header that
// carries it, and a second pass over the archive writes those bytes once
// and makes the group's other members copies of that file (the writer
// links or copies what it holds, so memory does not grow with the group).
// That pass reads the very files the first one read and checked, each
// still as it was then: an archive rewritten in between would give the
// copies bytes no check saw.
// A hard link to a symbolic link is that link again.  Names are unique
// across folders, files and links: the first member of a name wins, and
// nothing is taken below a file.
//
// Damage the reader gets past is noted where it is met and the walk goes
// on; only at its end does it fail for it (foreign_archive.hpp).
//
// This file holds the first pass over the headers and the walk's verdict;
// each step it hands a member or the archive's end to is a class of its
// own beside it: the member taker (what becomes of a member), the member
// table (names taken, links waiting), the data pass (a member's data, and
// the second pass), the archive's end (where the bytes ran out, the check
// of the compressed stream), the damage book (the report's lines and the
// failure's words) and the reopening (reading on where the reader gave up
// at one damaged member), all sharing one ForeignWalkState.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_archive_end.hpp"
#include "io/foreign/foreign_damage_book.hpp"
#include "io/foreign/foreign_data_pass.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_member_table.hpp"
#include "io/foreign/foreign_header_cut.hpp"
#include "io/foreign/foreign_member_taker.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_reopening.hpp"
#include "io/foreign/foreign_volume_stream.hpp"
#include "io/foreign/foreign_walk_state.hpp"
#include "io/streams/tar_blocks.hpp"

namespace kzel {
namespace {

// Where the data of the member whose header was just read ends in the
// stream the format reads (unpacked), when the reader tells where it is
// and the member declares its size.
std::optional<uint64_t> MemberDataEnd(struct archive* handle, struct archive_entry* member) {
  const la_int64_t start = archive_filter_bytes(handle, 0);
  if (start < 0 || !archive_entry_size_is_set(member) || archive_entry_size(member) < 0) return std::nullopt;
  uint64_t end = 0;
  if (!CheckedAdd(static_cast<uint64_t>(start), static_cast<uint64_t>(archive_entry_size(member)), &end))
    return std::nullopt;
  return end;
}

class ForeignWalk {
 public:
  ForeignWalk(const std::string& path, EntryWriter* writer, std::vector<Entry>* entries,
              ForeignReport* report, std::string* error, const std::atomic<bool>* cancel,
              const std::string& password, ForeignTarget target, uint64_t most_holes)
      : walk_(path, writer, entries, report, error, cancel, password, target, most_holes) {}
  ForeignWalk(const ForeignWalk&) = delete;
  ForeignWalk& operator=(const ForeignWalk&) = delete;

  bool Run() {
    const ForeignLocaleScope utf8_names;
    walk_.entries->clear();
    *walk_.report = ForeignReport();
    const bool whole = Walk();
    NoteUncheckedFiles();
    walk_.report->opened = walk_.first_opened.seen;
    return whole;
  }

 private:
  bool Walk() {
    if (!FirstPass()) {
      if (walk_.archive_failed) MakeLinksReadBefore();
      return false;
    }
    // Links whose data is in the member the archive ends inside get none.
    if (walk_.ends_inside) table_.pending().erase(*walk_.ends_inside);
    if (walk_.writer && !(table_.pending().empty() ? walk_.writer->Finish(walk_.error) : data_.SecondPass()))
      return false;
    // Nothing but members no password opens: the archive gave nothing,
    // and is refused whole as its preview is.
    if (walk_.encryption_left_out > 0 && walk_.report->files == 0 && walk_.report->links == 0)
      return Fail(walk_.error, kUnreadableEncryption);
    walk_.report->reached_end = true;
    // Damage to the compressed stream says the most: any byte may be wrong.
    if (walk_.report->stream_damaged) return Fail(walk_.error, "the archive is damaged: " + end_.stream_damage());
    if (!walk_.report->damaged.empty() || !walk_.incomplete.empty())
      return Fail(walk_.error, book_.FailureSummary(walk_.incomplete));
    if (end_.stream_unchecked()) return Fail(walk_.error, "cannot check the archive: " + end_.stream_damage());
    return true;
  }

  // The files taken from past what the check of a compressed stream cut
  // short vouched for (checked_output): a damaged stretch there inflates
  // to wrong bytes as often as not without an error, and the checksum that
  // would have told lies past the cut.
  void NoteUncheckedFiles() {
    if (!walk_.checked_output) return;
    std::optional<uint64_t> first;
    for (const auto& [index, read_to] : walk_.files_read) {
      if (read_to <= *walk_.checked_output) continue;
      ++walk_.report->unchecked_files;
      if (!first || index < *first) first = index;
    }
    if (first) walk_.report->first_unchecked = (*walk_.entries)[*first].name;
  }

  // The walk stopped where the archive could not be read on.  The links
  // read before that place are made still, as they are when the walk gets
  // past damage: a writer makes symbolic links after every file, and the
  // second pass copies hard links from their targets, all read whole
  // before it.  The walk's failure stays its own; one met making them
  // leaves those links unmade.
  void MakeLinksReadBefore() {
    if (!walk_.writer || walk_.Cancelled()) return;
    const std::string failure = *walk_.error;
    if (table_.pending().empty()) {
      walk_.writer->Finish(walk_.error);
    } else {
      data_.SecondPass();
    }
    *walk_.error = failure;
  }

  // The stretches libarchive skipped to reach the header it gave next
  // (null at the end): whatever members they held are lost.
  void NoteSkippedStretch(const HeaderDamage& met, struct archive_entry* next) {
    if (met.retries == 0) return;
    const std::string place = walk_.SkipPlace();
    const std::string until = next ? ", before " + RawMemberName(next) : ", up to its end";
    book_.NoteDamagedPlace(place, "a damaged stretch of the archive " + place + until + ", was skipped (" +
                                      met.skip_reason + "): members may be missing there");
  }

  // A tar member's data, which began at data_start_, and the header read
  // after it: unless the read skipped damage, that header (or the end)
  // begins whole blocks after the data, and one that does not was reached
  // with part of the member's stored bytes left unread.  Only a sparse map
  // that leaves stored bytes out does so (a malformed map read in part):
  // the member's data went out wrong.
  void NoteDataLeftUnread(struct archive* handle, const HeaderDamage& met) {
    const std::optional<uint64_t> start = std::exchange(data_start_, std::nullopt);
    if (!start || met.retries > 0) return;
    const la_int64_t next = archive_read_header_position(handle);
    if (next < 0 || (static_cast<uint64_t>(next) - *start) % kTarBlockSize == 0) return;
    book_.NoteDamagedPlace("at " + walk_.last_name, walk_.last_name +
                                                        ": the archive is damaged here (its sparse map "
                                                        "leaves some of its stored data unread)");
  }

  // A GNU tar member whose long-name or long-link record reads as zeros
  // (EmptiedByALongRecord) is damage, as a pax record that reads as zeros
  // is; the member itself is left out for its name as ever.  Its place is
  // after the member before when its name is what was lost.
  void NoteEmptiedName(struct archive* handle, struct archive_entry* member) {
    const char* emptied = EmptiedByALongRecord(handle, member);
    if (!emptied) return;
    const std::string name = walk_.MemberName(handle, member);
    const char* path = EntryPath(member);
    book_.NoteDamagedPlace(path && !*path ? walk_.SkipPlace() : "at " + name,
                           name + ": the archive is damaged here (" + emptied + ")");
  }

  // The stretch the header read gave up skipping: the walk ends there.
  void NoteUnreadableRest(const HeaderDamage& met) {
    const std::string place = walk_.SkipPlace();
    book_.NoteUnreadableRest(place, "a damaged stretch of the archive " + place +
                                        ", longer than the archive's size can account for, was skipped in part (" +
                                        met.skip_reason + "): the rest of the archive cannot be read");
  }

  // A header read that failed inside the archive, not at the end of a skip
  // over damage: the reader is got past it where it can be, *read_on set
  // (ForeignReopening); else the walk ends there (true: what cannot be read
  // is noted), or fails with libarchive's reason.
  bool AfterFailedHeader(ForeignHandle* handle, struct archive_entry* member, bool* read_on) {
    const std::string failure = ForeignError(handle->get());
    switch (reopening_.AfterFailedHeader(handle, member)) {
      case ForeignReopening::Outcome::kReadsOn:
        *read_on = true;
        return true;
      case ForeignReopening::Outcome::kEnds:
        return !walk_.Cancelled() || Fail(walk_.error, kCancelled);
      case ForeignReopening::Outcome::kNone:
        break;
    }
    return walk_.FailReading(*handle, "", failure);
  }

  // A cpio or ar header that lies whole in the file is damage, though the
  // reading met the file's end (its reader reads a small file whole while
  // it tells the format).
  bool HeaderDamagedWhole(const ForeignHandle& handle) const {
    return archive_filter_count(handle.get()) == 1 && !handle.opened.set.IsVolume() && walk_.last_data_end &&
           HeaderWholeInFile(handle.get(), walk_.path, *walk_.last_data_end);
  }

  bool FirstPass() {
    ForeignHandle handle;
    if (!walk_.Open(&handle, walk_.Checked())) {
      if (!handle || !end_.NoteUnreadStream(handle, false)) return false;
      // Cut before libarchive's decompression gave its first block.
      if (walk_.incomplete.empty() || !reopening_.IntoUnpackedStream(&handle, 0)) return true;
    }
    // The archive's own file name is no more trusted than its members'.
    walk_.stream_fault = CleanForeignName(SingleStreamName(walk_.path).c_str(), &walk_.stream_name);
    for (;;) {
      if (walk_.Cancelled()) return Fail(walk_.error, kCancelled);
      struct archive_entry* member = nullptr;
      HeaderDamage met;
      const HeaderRead read = NextForeignHeader(handle.get(), &member, &met, walk_.cancel);
      if (walk_.Cancelled()) return Fail(walk_.error, kCancelled);
      if (read != HeaderRead::kFailed) NoteDataLeftUnread(handle.get(), met);
      switch (read) {
        case HeaderRead::kEnd:
          // What the program decompresses itself is cut short after the
          // archive's end.
          if (!walk_.unpacked.empty()) {
            NoteSkippedStretch(met, nullptr);
            end_.NoteEndAfterLastMember(handle.get());
            return true;
          }
          // Compressed data that begins with zeros reads as an empty tar:
          // it is one compressed stream (a disk image, say).
          if (walk_.headers == 0 && EndedAsEmptyCompressedTar(handle.get())) {
            if (!OpenLoneStream(walk_.path, walk_.password, &handle, walk_.error, walk_.Checked())) return false;
            continue;
          }
          if (walk_.headers == 0 && IsRawFormat(handle.get()) && !taker_.TakeEmptyStream(handle)) return false;
          NoteSkippedStretch(met, nullptr);
          if (const std::string cut = SetEndedBetweenMembers(handle, walk_.cancel); !cut.empty())
            return cut == kCancelled ? Fail(walk_.error, cut) : walk_.FailArchive(cut);
          switch (end_.FinishArchive(handle)) {
            case ForeignArchiveEnd::End::kEnded:
              return true;
            case ForeignArchiveEnd::End::kFailed:
              return false;
            case ForeignArchiveEnd::End::kNextArchive:
              continue;
          }
          return false;
        case HeaderRead::kFailed:
          // libarchive reads a 7z's list of files from its end first, and
          // has little to say of one that is not there.
          if (walk_.headers == 0 && !handle.opened.set.IsVolume() && IsCut7z(walk_.path))
            return Fail(walk_.error, kDamaged7z);
          if (!met.gave_up && end_.RanOutEarly(handle) && !HeaderDamagedWhole(handle)) {
            end_.NoteEndAfterLastMember(handle.get());
            // Read again from the last header, the stretch skipped is met
            // again, and noted where it ends then.
            if (reopening_.IntoUnpackedStream(&handle, walk_.headers)) continue;
            NoteSkippedStretch(met, nullptr);
            return true;
          }
          if (met.gave_up) {
            NoteUnreadableRest(met);
            return true;
          }
          {
            bool read_on = false;
            const bool ended = AfterFailedHeader(&handle, member, &read_on);
            if (!read_on) return ended;
            continue;
          }
        case HeaderRead::kEntry:
          if (walk_.headers == 0 && IsRawFormat(handle.get()) && archive_filter_count(handle.get()) == 1 &&
              CompressionAtStart(handle) && end_.NoteUntakenStream())
            return true;
          if (walk_.headers == 0 && IsCutZip(handle.get(), walk_.path)) {
            // The seekable zip reader looks for the directory near the end
            // only; a zip whose directory is further back reads front to
            // back, as other tools read it.
            if (walk_.streamed_zip || !HasZipEndRecord(walk_.path, walk_.cancel))
              return Fail(walk_.error, walk_.Cancelled() ? kCancelled : kDamagedZip);
            walk_.streamed_zip = true;
            if (!walk_.Open(&handle, walk_.Checked())) return false;
            continue;
          }
          reopening_.HeaderRead();
          NoteSkippedStretch(met, member);
          NoteEmptiedName(handle.get(), member);
          walk_.last_name = walk_.MemberName(handle.get(), member);
          walk_.last_data_end = MemberDataEnd(handle.get(), member);
          if (const std::string rest = MultiVolumeTarContinuation(handle, member); !rest.empty())
            return walk_.FailArchive(walk_.last_name + ": " + rest);
          if (const std::string rest = walk_.headers == 0 ? ContinuedFromEarlierVolume(handle) : std::string();
              !rest.empty())
            return walk_.FailArchive(walk_.last_name + ": " + rest);
          if (!met.warning.empty()) {
            book_.NoteDamagedPlace("at " + walk_.last_name,
                                   walk_.last_name + ": the archive is damaged here (" + met.warning + ")");
          } else if (const la_int64_t start = archive_filter_bytes(handle.get(), 0);
                     IsTarFormat(handle.get()) && start >= 0) {
            data_start_ = static_cast<uint64_t>(start);
          }
          walk_.ordinal = walk_.headers++;
          if (!taker_.TakeMember(handle, member)) return false;
          if (walk_.reader_dead) {
            if (reopening_.PastFailedMember(&handle)) continue;
            return !walk_.Cancelled() || Fail(walk_.error, kCancelled);
          }
          ReadPastSparseData(handle.get(), member, walk_.cancel);
          // The archive ended inside that member's data: nothing follows.
          if (!walk_.incomplete.empty()) {
            if (reopening_.IntoUnpackedStream(&handle, walk_.ordinal)) continue;
            return true;
          }
          break;
      }
    }
  }

  ForeignWalkState walk_;                  ///< the inputs, and where the walk is
  ForeignDamageBook book_{walk_.report};   ///< what was found wrong and left out
  ForeignMemberTable table_{walk_.entries};  ///< the members taken, and the links waiting for data
  ForeignArchiveEnd end_{walk_, book_};    ///< the archive's end, and the check of its stream
  ForeignDataPass data_{walk_, book_, table_, end_};  ///< the members' data, and the second pass
  ForeignMemberTaker taker_{walk_, book_, table_, data_};  ///< what becomes of each member
  ForeignReopening reopening_{walk_, book_};  ///< reading on where the reader cannot
  /// where the last tar member's data began in the unpacked stream, while
  /// its header was sound
  std::optional<uint64_t> data_start_;
};

}  // namespace

bool ReadForeignArchive(const OpenedForeignArchive& archive, EntryWriter& writer,
                        const ForeignReadOptions& options) {
  return ForeignWalk(archive.path, &writer, options.entries, options.report, options.error,
                     options.cancel, *archive.password, options.target, options.most_holes)
      .Run();
}

bool ListForeignArchive(const std::string& path, std::vector<Entry>* entries,
                        ForeignReport* report, std::string* error,
                        const std::atomic<bool>* cancel, const std::string& password) {
  return ForeignWalk(path, nullptr, entries, report, error, cancel, password, ForeignTarget::kDisk,
                     ~0ull)
      .Run();
}

}  // namespace kzel
