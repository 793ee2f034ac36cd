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
#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "base/message_text.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_volume_stream.hpp"
#include "io/foreign/taken_names.hpp"

namespace kzel {
namespace {

// Why members are left out, of one and of several.
constexpr LeftOutReason Reason(const char* one, const char* many) { return {"file", "left out", one, many}; }
constexpr LeftOutReason kLeavesFolder =
    Reason("its name leaves the destination folder", "their names leave the destination folder");
constexpr LeftOutReason kUpStep =
    Reason("its name goes up a folder with \"..\"", "their names go up a folder with \"..\"");
constexpr LeftOutReason kColonName = Reason("a name holding ':' cannot be stored in this archive format",
                                            "names holding ':' cannot be stored in this archive format");
constexpr LeftOutReason kBelowAFile =
    Reason("its folder's name is taken by a file", "their folder's name is taken by a file");
constexpr LeftOutReason kSecondEntry = Reason("a second entry of that name", "second entries of a name");
constexpr LeftOutReason kLinkNotTaken =
    Reason("a hard link to an entry not taken", "hard links to entries not taken");
constexpr LeftOutReason kNoLinkTarget = Reason("a symbolic link without a target", "symbolic links without a target");
constexpr LeftOutReason kLinkTooLong = Reason("a symbolic link whose target is too long to store",
                                              "symbolic links whose targets are too long to store");
constexpr LeftOutReason kNotRegular = Reason("not a regular file", "not regular files");
constexpr LeftOutReason kNameNotUtf8 =
    Reason("its name cannot be converted to UTF-8", "their names cannot be converted to UTF-8");
constexpr LeftOutReason kEmptyName = Reason("its name is empty", "their names are empty");
constexpr char kCancelled[] = "cancelled";
constexpr char kBlocksOutOfOrder[] = "its data blocks overlap or come out of order";
constexpr char kOutOfProportion[] = " bytes is out of all proportion to the data the archive holds";
constexpr char kIncomplete[] = "the archive is incomplete: it ends ";

// How a member's data went: whole, dropped for damage or for a compression
// method libarchive cannot decode (either leaving the rest of the archive
// readable), dropped where the archive's bytes end inside it (nothing
// follows), or failed so that the walk stops.
enum class DataRead { kWhole, kDamaged, kUnsupported, kCut, kFailed };

// What is said of a member whose compression method cannot be read, and
// of several.
constexpr char kUsesMethod[] = " uses a compression method this program cannot read";
constexpr char kUseMethod[] = " use a compression method this program cannot read";

// What a member whose data failed lost, in words, with libarchive's text.
std::string DataDamage(const std::string& text) {
  if (text.find("nsupported") != std::string::npos) return "its data cannot be read (" + text + ")";
  if (text.find("ecompress") != std::string::npos) return "its compressed data is damaged (" + text + ")";
  return "its data is damaged (" + text + ")";
}

// The outcome of a failure's step (which has set the message): the walk stops.
DataRead Stop(bool) { return DataRead::kFailed; }

std::string CountOf(uint64_t count, const char* thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// True for the path of the destination folder itself ("./", "/", "."),
// which tar archives made of a whole folder begin with: it needs no entry
// and is no loss.
bool IsRootPath(const char* path) {
  if (!path || !*path) return false;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') continue;
    if (*p != '.' || (p[1] && p[1] != '/' && p[1] != '\\')) return false;
  }
  return true;
}

// A hard-link member that brings its group's data itself: the last member
// of a group in the cpio layout, or a tar hard link stored with data.
bool CarriesData(struct archive_entry* member, const char* hard_link) {
  const auto type = archive_entry_filetype(member);
  return hard_link && (type == AE_IFREG || type == 0) && archive_entry_size_is_set(member) &&
         archive_entry_size(member) > 0;
}

// The first member of a hard-link group stored empty, as the cpio layout
// stores every member but the last: its data may come with a later one.
bool MayWaitForData(struct archive_entry* member) {
  return archive_entry_filetype(member) == AE_IFREG && archive_entry_nlink(member) > 1 &&
         archive_entry_size_is_set(member) && archive_entry_size(member) == 0;
}

// Why a member's data, of which data_end bytes came, is cut short: the
// size its entry declares is more, and its reader gives data whole (a set
// missing a volume ends there, with no error from libarchive).  Empty when
// it is not.
std::string DataCutShort(struct archive* handle, struct archive_entry* member, uint64_t data_end) {
  if (!archive_entry_size_is_set(member) || MayEndInAHole(handle)) return {};
  const int64_t declared = archive_entry_size(member);
  if (declared <= 0 || static_cast<uint64_t>(declared) <= data_end) return {};
  return "its data ends early (" + std::to_string(data_end) + " of " + std::to_string(declared) +
         " bytes)";
}

// Why a tar member's data, of which data_end bytes came, cannot be placed:
// it ends before the size the entry declares and the entry has no map of
// its holes.  An intact member fills its size or comes with its map; a
// reader that could read no map (a malformed sparse map) lays what the
// member stores out from its start, at the wrong offsets.  Nothing stored
// is all holes whatever a map says.  Empty when the data can be placed.
std::string UnplacedTarData(struct archive* handle, struct archive_entry* member, uint64_t data_end) {
  if (!IsTarFormat(handle) || data_end == 0 || archive_entry_sparse_count(member) > 0) return {};
  const int64_t declared = archive_entry_size_is_set(member) ? archive_entry_size(member) : 0;
  if (declared <= 0 || static_cast<uint64_t>(declared) <= data_end) return {};
  return "its map of data and holes cannot be read (it holds " + std::to_string(data_end) + " of its " +
         std::to_string(declared) + " bytes)";
}

// Why a tar member's data, of which `held` bytes came, does not fill the
// map of data and holes it came with: the map places more data than the
// member holds, and where the data runs out the rest of the map would
// become holes, zeros where data belongs.  Empty when it fills it (or the
// member has no map).
std::string UnheldSparseData(struct archive* handle, struct archive_entry* member, uint64_t held) {
  if (!IsTarFormat(handle) || archive_entry_sparse_reset(member) == 0) return {};
  uint64_t placed = 0;
  la_int64_t offset = 0;
  la_int64_t length = 0;
  while (archive_entry_sparse_next(member, &offset, &length) == ARCHIVE_OK)
    if (length > 0 && !CheckedAdd(placed, static_cast<uint64_t>(length), &placed)) placed = ~0ull;
  if (held >= placed) return {};
  return "its sparse map places more data than it holds (it holds " + std::to_string(held) + " of the " +
         std::to_string(placed) + " bytes its map places)";
}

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

// A tar archive's headers and stored data come in blocks of this size.
constexpr uint64_t kTarBlock = 512;

class ForeignWalk {
 public:
  ForeignWalk(const std::string& path, EntryWriter* writer, std::vector<Entry>* entries,
              ForeignReport* report, std::string* error, const std::atomic<bool>* cancel,
              const std::string& password, ForeignTarget target, uint64_t most_holes)
      : path_(path), writer_(writer), entries_(entries), report_(report), error_(error),
        cancel_(cancel), password_(password), target_(target), most_holes_(most_holes) {}

  bool Run() {
    const ForeignLocaleScope utf8_names;
    entries_->clear();
    *report_ = ForeignReport();
    return Walk();
  }

 private:
  bool Walk() {
    if (!FirstPass()) {
      if (archive_failed_) MakeLinksReadBefore();
      return false;
    }
    // Links whose data is in the member the archive ends inside get none.
    if (ends_inside_) pending_.erase(*ends_inside_);
    if (writer_ && !(pending_.empty() ? writer_->Finish(error_) : SecondPass())) return false;
    report_->reached_end = true;
    // Damage to the compressed stream says the most: any byte may be wrong.
    if (report_->stream_damaged) return Fail(error_, "the archive is damaged: " + stream_damage_);
    if (!report_->damaged.empty() || !incomplete_.empty()) return Fail(error_, FailureSummary());
    if (stream_unchecked_) return Fail(error_, "cannot check the archive: " + stream_damage_);
    return true;
  }

  bool Cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }

  // The walk stopped where the archive could not be read on.  The links
  // read before that place are made still, as they are when the walk gets
  // past damage: a writer makes symbolic links after every file, and the
  // second pass copies hard links from their targets, all read whole
  // before it.  The walk's failure stays its own; one met making them
  // leaves those links unmade.
  void MakeLinksReadBefore() {
    if (!writer_ || Cancelled()) return;
    const std::string failure = *error_;
    if (pending_.empty()) {
      writer_->Finish(error_);
    } else {
      SecondPass();
    }
    *error_ = failure;
  }

  // "the archive is damaged after a.txt: members may be missing or wrong
  // there; 2 members could not be read", as much of it as applies; empty
  // when nothing but members of a method this program cannot read was met.
  std::string DamageSummary() const {
    if (places_ == 0 && report_->unreadable == 0 && !rest_unreadable_) return {};
    std::string text = "the archive is damaged";
    if (places_ == 1) text += " " + first_place_;
    if (places_ > 1) text += " in " + CountOf(places_, "place") + ", the first " + first_place_;
    if (places_ > 0) text += ": members may be missing or wrong there";
    if (report_->unreadable > 0)
      text += (places_ > 0 ? "; " : ": ") + CountOf(report_->unreadable, "member") + " could not be read";
    if (rest_unreadable_) text += "; the rest of it cannot be read";
    return text;
  }

  // "3 members use a compression method this program cannot read:
  // deflate64"; empty when none does.
  std::string UnsupportedSummary() const {
    const uint64_t count = report_->unsupported;
    if (count == 0) return {};
    std::string text = CountOf(count, "member") + (count == 1 ? kUsesMethod : kUseMethod) + ": ";
    for (size_t k = 0; k < report_->unsupported_methods.size(); ++k)
      text += (k > 0 ? ", " : "") + report_->unsupported_methods[k];
    return text;
  }

  // The damage, the members of a method this program cannot read, and
  // where the archive ends early, as much of it as applies.
  std::string FailureSummary() const {
    std::string text;
    for (const std::string& part : {DamageSummary(), UnsupportedSummary(), incomplete_})
      if (!part.empty()) text += (text.empty() ? "" : "; ") + part;
    return text;
  }

  // True when libarchive failed because the archive's bytes ran out, after
  // a member was read (a file or a pipe cut short; none of its reads
  // failed, no volume of a set is to blame): what came before is all there
  // is, every member of it read.  Of a compressed archive the check of its
  // stream tells: decompression reads ahead, to the file's end, also before
  // it meets damage, and before the first member (a small archive cut
  // anywhere, its trailer alone missing, fails as the format looks at what
  // it decompresses to).  Of an archive whose reader seeks nothing tells.
  bool RanOutEarly(const ForeignHandle& handle) const {
    // A set's reading says itself which volume is missing when its data
    // runs out (VolumeStreamFailure).
    if (Cancelled() || handle.opened.set.IsVolume()) return false;
    const std::string why = ForeignError(handle.get());
    if (why == kNeedsPassword || VolumeStreamFailure(handle, why) != why) return false;
    if (archive_filter_count(handle.get()) == 1)
      return headers_ > 0 && ReadsFrontToBack(handle.get()) && RawSourceRanOut(handle);
    std::string finding;
    return FinishRawStream(handle, cancel_, &finding) == RawEnd::kCutShort;
  }

  // A compressed stream that libarchive could not start on (UnreadStreamEnd):
  // cut short, it is incomplete before its first member; damaged, the
  // damage is the walk's failure.  False when nothing tells which: the walk
  // fails with libarchive's reason.
  bool NoteUnreadStream(const ForeignHandle& handle, bool opened) {
    if (Cancelled() || handle.opened.set.IsVolume()) return false;
    std::string finding;
    switch (UnreadStreamEnd(handle, opened, cancel_, &finding)) {
      case RawEnd::kCutShort:
        NoteEndAfterLastMember(handle.get());
        return true;
      case RawEnd::kDamaged:
        stream_damage_ = finding;
        report_->stream_damaged = true;
        return true;
      default:
        return false;
    }
  }

  // The archive, which libarchive read as a lone stream of no compression,
  // begins as a compressed stream: one whose start is too short or damaged
  // for libarchive's filter.  The formats' looks at the file moved about in
  // it, so the check reads it again in order (ReopenAsLoneStream).  True
  // with the walk's failure noted.
  bool NoteUntakenStream() {
    ForeignHandle lone;
    bool opened = false;
    return ReopenAsLoneStream(path_, password_, Checked(), &lone, &opened) && NoteUnreadStream(lone, opened);
  }

  // The archive ran out at a header read: before its first member, inside
  // the last member's data (skipped, as a listing skips it) or after it,
  // in the next header.
  void NoteEndAfterLastMember(struct archive* handle) {
    if (headers_ == 0) {
      incomplete_ = std::string(kIncomplete) + "before its first member";
      return;
    }
    const la_int64_t reached = archive_filter_bytes(handle, 0);
    const bool after = last_data_end_ && reached >= 0 && static_cast<uint64_t>(reached) >= *last_data_end_;
    incomplete_ = std::string(kIncomplete) + (after ? "after" : "inside") + " member " + last_name_;
    if (!after) ends_inside_ = ordinal_;
  }

  // A place where the archive is damaged, and what was met there.
  void NoteDamagedPlace(const std::string& place, const std::string& line) {
    if (places_++ == 0) first_place_ = place;
    NoteDamage(line);
  }

  // Where a skip over damage began: after the last header read.
  std::string SkipPlace() const { return last_name_.empty() ? "at its start" : "after " + last_name_; }

  // The stretches libarchive skipped to reach the header it gave next
  // (null at the end): whatever members they held are lost.
  void NoteSkippedStretch(const HeaderDamage& met, struct archive_entry* next) {
    if (met.retries == 0) return;
    const std::string place = SkipPlace();
    const std::string until = next ? ", before " + RawMemberName(next) : ", up to its end";
    NoteDamagedPlace(place, "a damaged stretch of the archive " + place + until + ", was skipped (" +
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
    if (next < 0 || (static_cast<uint64_t>(next) - *start) % kTarBlock == 0) return;
    NoteDamagedPlace("at " + last_name_, last_name_ + ": the archive is damaged here (its sparse map "
                                                      "leaves some of its stored data unread)");
  }

  // The stretch the header read gave up skipping: the walk ends there.
  void NoteUnreadableRest(const HeaderDamage& met) {
    const std::string place = SkipPlace();
    NoteDamagedPlace(place, "a damaged stretch of the archive " + place +
                                ", longer than the archive's size can account for, was skipped in part (" +
                                met.skip_reason + "): the rest of the archive cannot be read");
    rest_unreadable_ = true;
  }

  // The report lists the first kMostListed lines of each kind and counts
  // the rest: a few kilobytes of archive can unpack to millions of them.
  static void List(std::vector<std::string>* lines, uint64_t* unlisted, const std::string& line) {
    if (lines->size() < kMostListed) {
      lines->push_back(line);
    } else {
      ++*unlisted;
    }
  }

  void NoteDamage(const std::string& line) { List(&report_->damaged, &report_->damaged_unlisted, line); }

  // Opens the archive with the readers the first pass ended up with; the
  // first pass checks its compressed stream on the way, the second reads
  // the same bytes again, from the very files the first opened.
  bool Open(ForeignHandle* handle, RawCheck check) {
    const bool opened = streamed_zip_ ? OpenStreamedZip(path_, password_, handle, error_, check)
                                      : OpenForeignHandle(path_, password_, handle, error_, check);
    if (opened && !check.again) first_opened_ = handle->opened;
    return opened;
  }

  // The first pass's reading: its compressed stream checked, the check
  // ending with a cancel.
  RawCheck Checked() const { return {.stream = true, .cancel = cancel_}; }

  // The checks of the compressed stream that libarchive leaves undone (a
  // gzip member's CRC-32 and length, the checksums at the end of an xz or
  // zstd stream), over every byte of the file, those after the archive's
  // end that libarchive never read too.  What it finds is damage to the
  // whole archive: any member may be wrong, so it is no place in the
  // damaged list but the walk's failure.  A stream cut short at the end of
  // a set's last volume says which volume is not there.  A check that
  // could not be made (no memory, bytes after the stream that are not in
  // its format) fails the walk too, but blames no member.  A listing of a
  // lone stream reads none of its data (as it reads none of a zip's), so
  // it leaves the check to the jobs that do.
  bool CheckRawStream(ForeignHandle& handle) {
    if (!writer_ && IsRawFormat(handle.get())) return true;
    switch (FinishRawStream(handle, cancel_, &stream_damage_)) {
      case RawEnd::kWhole:
        return true;
      case RawEnd::kCutShort:
        stream_damage_ = VolumeStreamFailure(handle, stream_damage_);
        report_->stream_damaged = true;
        return true;
      case RawEnd::kDamaged:
        report_->stream_damaged = true;
        return true;
      case RawEnd::kTrailed:
        stream_trailed_ = true;
        return true;
      case RawEnd::kUnchecked:
        stream_unchecked_ = true;
        return true;
      case RawEnd::kFailed:
        break;
    }
    return Cancelled() ? Fail(error_, kCancelled) : FailReading(handle, "", ForeignError(handle.get()));
  }

  // The archive's end, its reading over: its compressed stream checked to
  // the end, and after a tar's end mark nothing but zeros.  libarchive
  // ends a tar at the first header block of zeros, the usual shape of a
  // damaged sector: every member after it would be lost without a word.
  // A tar whose writer left the mark out ends where its file does, and
  // nothing follows it.  Bytes after the compressed stream that are not
  // in its format (a line of text appended) cost nothing when the tar
  // they follow shows itself whole, its end mark followed by zeros alone:
  // they are told, and the archive reads.  So are a few bytes in the
  // stream's last block after the mark, which hide no member (a writer's
  // stray newline, text appended to a whole tar).  Elsewhere (no end mark
  // to show where the archive ends, or a set of several files whose later
  // volumes they may hide) they leave the archive unchecked, and so do
  // zeros after the mark so many that the look past it stops before the
  // stream's end (a compression packs them a million to one; a member's
  // data after a zeroed header may begin so).  In a set of several volumes, data after the end
  // mark is another archive named like the set's first as much as damage,
  // and the set fails as its volumes' reading does when they are not
  // compressed (SetEndedBetweenMembers).
  bool FinishArchive(ForeignHandle& handle) {
    const std::optional<uint64_t> mark = EndMarkAt(handle.get());
    const uint64_t taken = static_cast<uint64_t>(std::max<la_int64_t>(archive_filter_bytes(handle.get(), 0), 0));
    const bool one_file = handle.opened.set.names.size() <= 1;
    // The volumes of an uncompressed set were read past the mark already.
    const bool looked_at = !one_file && archive_filter_count(handle.get()) <= 1;
    if (!CheckRawStream(handle)) return false;
    bool whole = false;
    if (mark && !looked_at && !report_->stream_damaged && !stream_unchecked_) {
      std::string failure;
      bool stopped = false;
      const std::optional<DataAfter> after = LookPastEndMark(handle, taken, cancel_, &failure, &stopped);
      if (!after) return Cancelled() ? Fail(error_, kCancelled) : FailReading(handle, "", failure);
      switch (after->kind) {
        case DataAfter::kTail:
          report_->warnings.push_back("bytes after the archive were left unread: its end mark is followed by " +
                                      CountOf(after->bytes, "byte") +
                                      (after->bytes == 1 ? " that is not zero" : " that are not all zeros"));
          [[fallthrough]];
        case DataAfter::kZeros:
          // Zeros past the stretch looked at may be a member's data after
          // a zeroed header as much as a bomb: what follows is unknown.
          if (stopped) {
            stream_unchecked_ = true;
            stream_damage_ = "its end mark is followed by more than " +
                             std::to_string(kZerosLookedAtPastEndMark >> 30) +
                             " GiB of zeros, and what follows them was not decompressed";
            break;
          }
          whole = true;
          break;
        case DataAfter::kData: {
          const std::string data = "data follows its end mark at byte " + std::to_string(*mark);
          if (!one_file) return FailArchive("the archive ends before its set does: " + data);
          NoteDamagedPlace(SkipPlace(), data + ": members may be missing");
          break;
        }
      }
    }
    if (!stream_trailed_) return true;
    if (whole && one_file) {
      report_->warnings.push_back("bytes after the archive were left unread: " + stream_damage_);
    } else {
      stream_unchecked_ = true;
    }
    return true;
  }

  // Where the end mark of a tar that came to its end lies in the stream
  // the tar reader reads: where it looked for the next header and found
  // zeros, which it took in.  None for a tar that ended where its stream
  // did, and for other formats.
  static std::optional<uint64_t> EndMarkAt(struct archive* handle) {
    const la_int64_t at = archive_read_header_position(handle);
    if (!IsTarFormat(handle) || at < 0 || archive_filter_bytes(handle, 0) <= at) return std::nullopt;
    return static_cast<uint64_t>(at);
  }

  // A failure of the archive's reading, told as the volume stream tells
  // it when the archive is a volume: a volume's own failure, or the volume
  // missing when the data ran out at the end of the last one.
  bool FailReading(const ForeignHandle& handle, const std::string& prefix, const std::string& message) {
    return FailArchive(prefix + VolumeStreamFailure(handle, message));
  }

  // A failure of the archive itself, not of the writer's or a cancel.
  bool FailArchive(const std::string& message) {
    archive_failed_ = true;
    return Fail(error_, message);
  }

  bool FirstPass() {
    ForeignHandle handle;
    if (!Open(&handle, Checked())) return handle && NoteUnreadStream(handle, false);
    // The archive's own file name is no more trusted than its members'.
    stream_fault_ = CleanForeignName(SingleStreamName(path_).c_str(), &stream_name_);
    for (;;) {
      if (Cancelled()) return Fail(error_, kCancelled);
      struct archive_entry* member = nullptr;
      HeaderDamage met;
      const HeaderRead read = NextForeignHeader(handle.get(), &member, &met, cancel_);
      if (Cancelled()) return Fail(error_, kCancelled);
      if (read != HeaderRead::kFailed) NoteDataLeftUnread(handle.get(), met);
      switch (read) {
        case HeaderRead::kEnd:
          // Compressed data that begins with zeros reads as an empty tar:
          // it is one compressed stream (a disk image, say).
          if (headers_ == 0 && EndedAsEmptyCompressedTar(handle.get())) {
            if (!OpenLoneStream(path_, password_, &handle, error_, Checked())) return false;
            continue;
          }
          if (headers_ == 0 && IsRawFormat(handle.get()) && !TakeEmptyStream(handle)) return false;
          NoteSkippedStretch(met, nullptr);
          if (const std::string cut = SetEndedBetweenMembers(handle, cancel_); !cut.empty())
            return cut == kCancelled ? Fail(error_, cut) : FailArchive(cut);
          return FinishArchive(handle);
        case HeaderRead::kFailed:
          // libarchive reads a 7z's list of files from its end first, and
          // has little to say of one that is not there.
          if (headers_ == 0 && !handle.opened.set.IsVolume() && IsCut7z(path_)) return Fail(error_, kDamaged7z);
          if (!met.gave_up && RanOutEarly(handle)) {
            NoteSkippedStretch(met, nullptr);
            NoteEndAfterLastMember(handle.get());
            return true;
          }
          if (!met.gave_up) return FailReading(handle, "", ForeignError(handle.get()));
          NoteUnreadableRest(met);
          return true;
        case HeaderRead::kEntry:
          if (headers_ == 0 && IsRawFormat(handle.get()) && archive_filter_count(handle.get()) == 1 &&
              CompressionAtStart(handle) && NoteUntakenStream())
            return true;
          if (headers_ == 0 && IsCutZip(handle.get(), path_)) {
            // The seekable zip reader looks for the directory near the end
            // only; a zip whose directory is further back reads front to
            // back, as other tools read it.
            if (streamed_zip_ || !HasZipEndRecord(path_)) return Fail(error_, kDamagedZip);
            streamed_zip_ = true;
            if (!Open(&handle, Checked())) return false;
            continue;
          }
          NoteSkippedStretch(met, member);
          last_name_ = MemberName(handle.get(), member);
          last_data_end_ = MemberDataEnd(handle.get(), member);
          if (!met.warning.empty()) {
            NoteDamagedPlace("at " + last_name_,
                             last_name_ + ": the archive is damaged here (" + met.warning + ")");
          } else if (const la_int64_t start = archive_filter_bytes(handle.get(), 0);
                     IsTarFormat(handle.get()) && start >= 0) {
            data_start_ = static_cast<uint64_t>(start);
          }
          ordinal_ = headers_++;
          if (!TakeMember(handle, member)) return false;
          ReadPastSparseData(handle.get(), member, cancel_);
          // The archive ended inside that member's data: nothing follows.
          if (!incomplete_.empty()) return true;
          break;
      }
    }
  }

  // A compressed empty file: one member of no data, as a lone stream's
  // (raw format's) entry is, which libarchive's empty format gives none.
  bool TakeEmptyStream(const ForeignHandle& handle) {
    const std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> member(archive_entry_new(),
                                                                                       archive_entry_free);
    if (!member) return Fail(error_, "not enough memory");
    archive_entry_set_pathname(member.get(), "data");
    archive_entry_set_filetype(member.get(), AE_IFREG);
    archive_entry_set_perm(member.get(), 0644);
    archive_entry_set_size(member.get(), 0);
    last_name_ = MemberName(handle.get(), member.get());
    ordinal_ = headers_++;
    empty_stream_ = true;
    return TakeMember(handle, member.get());
  }

  // False only when the walk must stop; a member left out is a report line.
  bool TakeMember(const ForeignHandle& handle, struct archive_entry* member) {
    const bool raw = IsRawFormat(handle.get());
    const std::string raw_name = MemberName(handle.get(), member);
    Entry entry;
    ForeignNameFault fault = stream_fault_;
    if (raw) {
      entry.name = stream_name_;
    } else {
      fault = CleanForeignName(EntryPath(member), &entry.name);
    }
    entry.mtime = ForeignMtime(member);
    entry.mode = ForeignMode(member);
    const auto type = archive_entry_filetype(member);
    const char* hard_link = raw ? nullptr : EntryHardLink(member);
    const bool carries_data = CarriesData(member, hard_link);
    // The group's data is at this header whatever becomes of its name.
    if (carries_data) HandOverGroup(hard_link, static_cast<uint64_t>(archive_entry_size(member)));
    if (entry.name.empty()) {
      if (type == AE_IFDIR && IsRootPath(EntryPath(member))) return true;
      // libarchive gives no name when it cannot convert the archive's.
      if (!raw && !EntryPath(member)) return Skip(raw_name, kNameNotUtf8);
      if (!raw && !*EntryPath(member)) return Skip(raw_name, kEmptyName);
      return Skip(raw_name, fault == ForeignNameFault::kUpStep ? kUpStep : kLeavesFolder);
    }
    if (target_ == ForeignTarget::kArchive && entry.name.find(':') != std::string::npos)
      return Skip(raw_name, kColonName);
    if (taken_.BelowAFile(entry.name)) return Skip(raw_name, kBelowAFile);
    if (type == AE_IFDIR) return TakeFolder(entry, raw_name);
    if (taken_.InUse(entry.name)) return Skip(raw_name, kSecondEntry);
    if (hard_link && !carries_data) {
      // A cpio member of a linked symbolic link names its target itself.
      if (type == AE_IFLNK && EntrySymLink(member))
        return TakeSymLink(entry, EntrySymLink(member), raw_name);
      return TakeHardLink(entry, hard_link, raw_name);
    }
    if (!raw && type == AE_IFLNK) return TakeSymLink(entry, EntrySymLink(member), raw_name);
    if (!raw && type != AE_IFREG && !carries_data) return Skip(raw_name, kNotRegular);
    if (!raw && MayWaitForData(member)) return TakeWaitingFile(handle.get(), entry);
    return TakeFile(handle, member, entry, raw_name);
  }

  // The name reports and messages use for a member: a lone stream's is its
  // file's (libarchive calls it "data").
  std::string MemberName(struct archive* handle, struct archive_entry* member) const {
    return IsRawFormat(handle) && !stream_name_.empty() ? EscapedForMessage(stream_name_) : RawMemberName(member);
  }

  bool Skip(const std::string& raw_name, const LeftOutReason& reason) {
    List(&report_->skipped, &report_->skipped_unlisted, raw_name + ": " + reason.one);
    report_->left_out.Add(reason);
    return true;
  }

  void Take(const Entry& entry) {
    taken_.Take(entry.name, entries_->size(), !entry.is_folder && entry.link.empty());
    entries_->push_back(entry);
    ordinals_.push_back(ordinal_);
  }

  bool TakeFolder(Entry& entry, const std::string& raw_name) {
    if (const std::optional<uint64_t> found = taken_.Find(entry.name))
      return (*entries_)[*found].is_folder ? true : Skip(raw_name, kSecondEntry);
    entry.is_folder = 1;
    if (writer_ && !writer_->MakeFolder(entry, error_)) return false;
    Take(entry);
    ++report_->folders;
    return true;
  }

  void NoteFormat(struct archive* handle) {
    if (!report_->format.empty()) return;
    report_->format = ForeignFormatName(handle);
    report_->filters = ForeignFilterNames(handle);
  }

  // index waits for the data at the header at position source.
  void Wait(uint64_t index, uint64_t source) {
    waiting_[index] = source;
    pending_[source].push_back(index);
  }

  bool TakeHardLink(Entry& entry, const char* target_path, const std::string& raw_name) {
    const std::string target = CleanForeignName(target_path);
    const std::optional<uint64_t> found = taken_.Find(target);
    if (target.empty() || !found || (*entries_)[*found].is_folder) return Skip(raw_name, kLinkNotTaken);
    const uint64_t source_index = *found;
    // A hard link to a symbolic link is that link once more.
    if (!(*entries_)[source_index].link.empty())
      return TakeSymLink(entry, (*entries_)[source_index].link.c_str(), raw_name);
    const auto waits = waiting_.find(source_index);
    entry.size = (*entries_)[source_index].size;
    Wait(entries_->size(), waits != waiting_.end() ? waits->second : ordinals_[source_index]);
    Take(entry);
    // With a writer the link is counted when its data is copied.
    if (!writer_) CountFile(entry.size);
    return true;
  }

  // A group's first member stored empty: it waits for its own header's
  // data, unless a later member of its group brings data (HandOverGroup).
  bool TakeWaitingFile(struct archive* handle, Entry& entry) {
    NoteFormat(handle);
    Wait(entries_->size(), ordinal_);
    Take(entry);
    if (!writer_) CountFile(0);
    return true;
  }

  // The current header is a hard link to hard_link that carries data of
  // the given size: every member waiting for the group's data now waits
  // for this header's.
  void HandOverGroup(const char* hard_link, uint64_t size) {
    const std::optional<uint64_t> head = taken_.Find(CleanForeignName(hard_link));
    if (!head) return;
    const auto waits = waiting_.find(*head);
    if (waits == waiting_.end()) return;
    const auto group = pending_.find(waits->second);
    if (group == pending_.end() || group->first == ordinal_) return;
    const std::vector<uint64_t> members = std::move(group->second);
    pending_.erase(group);
    for (const uint64_t index : members) {
      Wait(index, ordinal_);
      if (writer_) continue;
      report_->bytes += size - (*entries_)[index].size;
      (*entries_)[index].size = size;
    }
  }

  bool TakeSymLink(Entry& entry, const char* target, const std::string& raw_name) {
    if (!target || !*target) return Skip(raw_name, kNoLinkTarget);
    // The archive format stores targets up to this length: a longer one
    // would make an archive that its own reader refuses.
    if (std::strlen(target) > kMaxLinkLength) return Skip(raw_name, kLinkTooLong);
    entry.link = target;
    entry.mode = -1;
    entry.size = 0;
    if (writer_ && !writer_->AddLink(entry, error_)) return false;
    Take(entry);
    ++report_->links;
    return true;
  }

  bool TakeFile(const ForeignHandle& handle, struct archive_entry* member, Entry& entry,
                const std::string& raw_name) {
    const bool encrypted = archive_entry_is_data_encrypted(member);
    if (encrypted) {
      ++report_->encrypted;
      if (writer_ && password_.empty()) return Fail(error_, kNeedsPassword);
    }
    NoteFormat(handle.get());
    if (!writer_) {
      const int64_t declared = archive_entry_size_is_set(member) ? archive_entry_size(member) : 0;
      entry.size = declared > 0 ? static_cast<uint64_t>(declared) : 0;
      Take(entry);
      CountFile(entry.size);
      return true;
    }
    const uint64_t index = entries_->size();
    if (!writer_->BeginFile(index, entry, error_)) return false;
    std::string damage;
    // An empty stream has no data to read (its reading is at its end).
    const DataRead data =
        empty_stream_ ? DataRead::kWhole : PassData(handle, member, index, raw_name, encrypted, &entry.size, &damage);
    if (data == DataRead::kDamaged) NoteUnreadable(raw_name + ": " + damage, 1);
    if (data == DataRead::kUnsupported) NoteUnsupported(raw_name, damage, 1);
    if (data != DataRead::kWhole || !writer_->CloseFile(index, error_) ||
        !writer_->CommitFile(index, error_)) {
      writer_->DropFile(index);
      return data == DataRead::kDamaged || data == DataRead::kUnsupported || data == DataRead::kCut;
    }
    Take(entry);
    CountFile(entry.size);
    return true;
  }

  // Hands the current member's data to the writer's file index, block by
  // block at the offsets the reader gives: a gap before a block, and after
  // the last one up to the size the member declares, is a hole (a sparse
  // file's, or a compressed image's block left out), as long as the entry
  // says.  Data beyond the declared size is kept: bytes are never cut.
  // The file's size in *size; kFailed with the reason in *error_; kDamaged,
  // with what was lost in *damage, when the data fails but the walk may go
  // on; kUnsupported, with the method's name in *damage, when the data is
  // in a method libarchive cannot decode and the walk may go on; kCut when
  // the archive's bytes end inside it (incomplete_ says so).
  DataRead PassData(const ForeignHandle& handle, struct archive_entry* member, uint64_t index,
                    const std::string& name, bool encrypted, uint64_t* size, std::string* damage) {
    const int64_t declared = archive_entry_size_is_set(member) ? archive_entry_size(member) : 0;
    uint64_t end = 0;
    uint64_t held = 0;
    for (;;) {
      const void* block = nullptr;
      size_t n = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(handle.get(), &block, &n, &offset);
      if (Cancelled()) return Stop(Fail(error_, kCancelled));
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_OK) {
        // libarchive checks a password before the method: an encrypted
        // member's method is no fault of the password's.
        if (std::string method = UnsupportedMethod(handle.get()); !method.empty()) {
          if (!OnlyThisMemberFails(handle, r))
            return Stop(FailArchive(name + ": it" + kUsesMethod + ": " + method));
          *damage = std::move(method);
          return DataRead::kUnsupported;
        }
        // A wrong password that got past its check fails every member alike.
        const std::string why = ForeignError(handle.get(), encrypted);
        if (encrypted || !OnlyThisMemberFails(handle, r)) {
          if (EndsInside(handle, name)) return DataRead::kCut;
          return Stop(FailReading(handle, name + ": ", why));
        }
        *damage = DataDamage(why);
        return DataRead::kDamaged;
      }
      if (offset < 0 || static_cast<uint64_t>(offset) < end)
        return Stop(FailArchive(name + ": " + kBlocksOutOfOrder));
      const uint64_t at = static_cast<uint64_t>(offset);
      if (at > end && !PassHole(index, at - end, name, declared)) return DataRead::kFailed;
      if (n > 0 && !writer_->Write(index, static_cast<const uint8_t*>(block), n, error_))
        return DataRead::kFailed;
      end = at + n;
      held += n;
    }
    // Only readers that end a file in a hole may stop short of its size;
    // elsewhere the rest is lost (a volume missing, data cut off).
    if (const std::string cut = DataCutShort(handle.get(), member, end); !cut.empty())
      return EndsInside(handle, name) ? DataRead::kCut : Stop(FailReading(handle, name + ": ", cut));
    std::string unplaced = UnplacedTarData(handle.get(), member, end);
    if (unplaced.empty()) unplaced = UnheldSparseData(handle.get(), member, held);
    if (!unplaced.empty()) {
      *damage = std::move(unplaced);
      return DataRead::kDamaged;
    }
    if (declared > 0 && static_cast<uint64_t>(declared) > end) {
      if (!PassHole(index, static_cast<uint64_t>(declared) - end, name, declared)) return DataRead::kFailed;
      end = static_cast<uint64_t>(declared);
    }
    *size = end;
    return DataRead::kWhole;
  }

  // True, noting it, when the archive's bytes ran out inside the data of
  // the member called name.
  bool EndsInside(const ForeignHandle& handle, const std::string& name) {
    if (!RanOutEarly(handle)) return false;
    incomplete_ = IsRawFormat(handle.get()) ? "the compressed file is incomplete: " + name + " is cut short"
                                            : kIncomplete + std::string("inside member ") + name;
    ends_inside_ = ordinal_;
    return true;
  }

  // True when a member whose data read failed with result leaves the rest
  // of the archive readable: libarchive says so (a warning, or a failure of
  // that member alone), or the reader finds every member from the
  // archive's directory (the seekable zip reader, whose next member does
  // not depend on where this one's data stopped).  A volume that failed
  // on its own (gone, replaced, cut, unreadable) is no member's damage,
  // whatever libarchive made of the bytes it did not get.
  bool OnlyThisMemberFails(const ForeignHandle& handle, int result) const {
    if (VolumeFailed(handle)) return false;
    if (result == ARCHIVE_WARN || result == ARCHIVE_FAILED) return true;
    return !streamed_zip_ && (archive_format(handle.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
  }

  // Notes count members left out because the data of the member called
  // name is in method, which this program cannot read; what follows says
  // what else that cost.
  void NoteUnsupported(const std::string& name, const std::string& method, uint64_t count,
                       const std::string& what_follows = "") {
    report_->unsupported += count;
    std::vector<std::string>& methods = report_->unsupported_methods;
    if (std::find(methods.begin(), methods.end(), method) == methods.end()) methods.push_back(method);
    NoteDamage(name + ": it" + kUsesMethod + " (" + method + ")" + what_follows);
  }

  // Notes count members left out because their data failed, line saying
  // which and why.
  void NoteUnreadable(const std::string& line, uint64_t count) {
    report_->unreadable += count;
    NoteDamage(line);
  }

  // Hands n bytes of the current member's holes to the writer's file
  // index, within what the walk may leave in all.
  bool PassHole(uint64_t index, uint64_t n, const std::string& name, int64_t declared) {
    if (!ChargeHoles(n, name, static_cast<uint64_t>(std::max<int64_t>(declared, 0)))) return false;
    return writer_->WriteHole(index, n, error_);
  }

  // Counts n bytes that the archive declares without holding them (holes,
  // a hard-link copy) against what the members may declare so in all.
  bool ChargeHoles(uint64_t n, const std::string& name, uint64_t declared) {
    if (n > most_holes_ - holes_) {
      return Fail(error_,
                  name + ": its declared size of " + std::to_string(declared) + kOutOfProportion);
    }
    holes_ += n;
    return true;
  }

  void CountFile(uint64_t size) {
    ++report_->files;
    report_->bytes += size;
  }

  bool SecondPass() {
    if (!first_opened_.readable_again) {
      size_t links = 0;
      for (const auto& group : pending_) links += group.second.size();
      return Fail(error_, std::to_string(links) +
                              (links == 1 ? " hard link cannot be restored: its data" : " hard links cannot be restored: their data") +
                              " would have to be read a second time, and a pipe gives its bytes only once");
    }
    ForeignHandle handle;
    if (!Open(&handle, {.again = &first_opened_})) return false;
    for (uint64_t ordinal = 0;; ++ordinal) {
      if (Cancelled()) return Fail(error_, kCancelled);
      struct archive_entry* member = nullptr;
      const HeaderRead read = NextForeignHeader(handle.get(), &member, nullptr, cancel_);
      if (Cancelled()) return Fail(error_, kCancelled);
      switch (read) {
        case HeaderRead::kEnd:
          return Fail(error_, "a hard link's target could not be read");
        case HeaderRead::kFailed:
          return FailReading(handle, "", ForeignError(handle.get()));
        case HeaderRead::kEntry:
          break;
      }
      const auto group = pending_.find(ordinal);
      if (group == pending_.end()) {
        ReadPastSparseData(handle.get(), member, cancel_);
        continue;
      }
      if (!CopyToLinks(handle, member, MemberName(handle.get(), member), group->second)) return false;
      pending_.erase(group);
      if (pending_.empty()) return writer_->Finish(error_);
    }
  }

  // Writes the current member's data once, into the first waiting member
  // of the list, and makes every other one a copy of that file: however
  // many members a group has, its data is read and held once.  Data that
  // fails as damage leaves the whole group out.
  bool CopyToLinks(const ForeignHandle& handle, struct archive_entry* member, const std::string& name,
                   const std::vector<uint64_t>& links) {
    const uint64_t first = links.front();
    if (!writer_->BeginFile(first, (*entries_)[first], error_)) return false;
    uint64_t size = 0;
    std::string damage;
    const DataRead data = PassData(handle, member, first, name, false, &size, &damage);
    if (data == DataRead::kDamaged || data == DataRead::kUnsupported || data == DataRead::kCut) {
      writer_->DropFile(first);
      const std::string left_out = ", so the " + CountOf(links.size(), "member") + " linked to it " +
                                   (links.size() == 1 ? "is" : "are") + " left out";
      if (data == DataRead::kDamaged) NoteUnreadable(name + ": " + damage + left_out, links.size());
      if (data == DataRead::kUnsupported) NoteUnsupported(name, damage, links.size(), left_out);
      return true;
    }
    bool ok = data == DataRead::kWhole && writer_->CloseFile(first, error_);
    for (size_t k = 1; ok && k < links.size(); ++k) {
      if (Cancelled()) {
        ok = Fail(error_, kCancelled);
        break;
      }
      Entry& copy = (*entries_)[links[k]];
      copy.size = size;
      // A copy holds every byte of the file once more, data and holes
      // alike, which the archive declares without holding: a million links
      // to a gigabyte of zeros would be a petabyte to hash and check.
      ok = ChargeHoles(size, EscapedForMessage(copy.name), size) &&
           writer_->CopyFile(links[k], copy, first, error_);
      if (ok) CountFile(size);
    }
    if (!ok || !writer_->CommitFile(first, error_)) {
      writer_->DropFile(first);
      return false;
    }
    (*entries_)[first].size = size;
    CountFile(size);
    return true;
  }

  const std::string& path_;
  EntryWriter* writer_;                    ///< may be null: listing
  std::vector<Entry>* entries_;            ///< filled as the walk goes
  ForeignReport* report_;
  std::string* error_;
  const std::atomic<bool>* cancel_;        ///< may be null
  const std::string& password_;
  ForeignTarget target_;
  uint64_t most_holes_;                    ///< the bytes the members may declare unheld in all
  uint64_t holes_ = 0;                     ///< those declared so far
  std::string stream_name_;                ///< the name of a lone stream's file
  ForeignNameFault stream_fault_ = ForeignNameFault::kNone;  ///< why it has none
  bool streamed_zip_ = false;              ///< read by the streaming zip reader
  bool empty_stream_ = false;              ///< the archive is a compressed empty file (TakeEmptyStream)
  OpenedFiles first_opened_;               ///< the files the first pass read, as it opened them
  std::string last_name_;                  ///< the raw name of the last header read
  /// where that member's data ends in the unpacked stream, when known
  std::optional<uint64_t> last_data_end_;
  /// "the archive is incomplete: it ends inside member X" once its bytes ran
  /// out after that member's header
  std::string incomplete_;
  std::optional<uint64_t> ends_inside_;    ///< the header position of the member it ends inside

  uint64_t places_ = 0;                    ///< places found damaged (stretches, headers)
  std::string first_place_;                ///< where the first of them is
  bool rest_unreadable_ = false;           ///< a skip over damage gave up: nothing after it was read
  /// where the last tar member's data began in the unpacked stream, while
  /// its header was sound
  std::optional<uint64_t> data_start_;
  std::string stream_damage_;              ///< what is wrong with the compressed stream
  bool stream_unchecked_ = false;          ///< stream_damage_ says why the stream could not be checked
  bool stream_trailed_ = false;            ///< stream_damage_ tells of bytes after the stream
  uint64_t headers_ = 0;                   ///< headers read so far
  uint64_t ordinal_ = 0;                   ///< the current header's position
  TakenNames taken_;                       ///< the names taken, and the folders on their way
  std::vector<uint64_t> ordinals_;         ///< per entry, its header's position
  std::unordered_map<uint64_t, uint64_t> waiting_;  ///< entry -> position of its data's header
  /// position of a header -> the entries waiting for its data, in the order met
  std::unordered_map<uint64_t, std::vector<uint64_t>> pending_;
  bool archive_failed_ = false;  ///< the walk failed for what the archive holds (FailArchive)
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
