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
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "base/message_text.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_archive_end.hpp"
#include "io/foreign/foreign_damage_book.hpp"
#include "io/foreign/foreign_data_pass.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_member_table.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_volume_stream.hpp"
#include "io/foreign/foreign_walk_state.hpp"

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
      : walk_(path, writer, entries, report, error, cancel, password, target, most_holes) {}
  ForeignWalk(const ForeignWalk&) = delete;
  ForeignWalk& operator=(const ForeignWalk&) = delete;

  bool Run() {
    const ForeignLocaleScope utf8_names;
    walk_.entries->clear();
    *walk_.report = ForeignReport();
    return Walk();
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
    walk_.report->reached_end = true;
    // Damage to the compressed stream says the most: any byte may be wrong.
    if (walk_.report->stream_damaged) return Fail(walk_.error, "the archive is damaged: " + end_.stream_damage());
    if (!walk_.report->damaged.empty() || !walk_.incomplete.empty())
      return Fail(walk_.error, book_.FailureSummary(walk_.incomplete));
    if (end_.stream_unchecked()) return Fail(walk_.error, "cannot check the archive: " + end_.stream_damage());
    return true;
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
    if (next < 0 || (static_cast<uint64_t>(next) - *start) % kTarBlock == 0) return;
    book_.NoteDamagedPlace("at " + walk_.last_name, walk_.last_name + ": the archive is damaged here (its sparse map "
                                                      "leaves some of its stored data unread)");
  }

  // The stretch the header read gave up skipping: the walk ends there.
  void NoteUnreadableRest(const HeaderDamage& met) {
    const std::string place = walk_.SkipPlace();
    book_.NoteUnreadableRest(place, "a damaged stretch of the archive " + place +
                                        ", longer than the archive's size can account for, was skipped in part (" +
                                        met.skip_reason + "): the rest of the archive cannot be read");
  }

  bool FirstPass() {
    ForeignHandle handle;
    if (!walk_.Open(&handle, walk_.Checked())) return handle && end_.NoteUnreadStream(handle, false);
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
          // Compressed data that begins with zeros reads as an empty tar:
          // it is one compressed stream (a disk image, say).
          if (walk_.headers == 0 && EndedAsEmptyCompressedTar(handle.get())) {
            if (!OpenLoneStream(walk_.path, walk_.password, &handle, walk_.error, walk_.Checked())) return false;
            continue;
          }
          if (walk_.headers == 0 && IsRawFormat(handle.get()) && !TakeEmptyStream(handle)) return false;
          NoteSkippedStretch(met, nullptr);
          if (const std::string cut = SetEndedBetweenMembers(handle, walk_.cancel); !cut.empty())
            return cut == kCancelled ? Fail(walk_.error, cut) : walk_.FailArchive(cut);
          return end_.FinishArchive(handle);
        case HeaderRead::kFailed:
          // libarchive reads a 7z's list of files from its end first, and
          // has little to say of one that is not there.
          if (walk_.headers == 0 && !handle.opened.set.IsVolume() && IsCut7z(walk_.path))
            return Fail(walk_.error, kDamaged7z);
          if (!met.gave_up && end_.RanOutEarly(handle)) {
            NoteSkippedStretch(met, nullptr);
            end_.NoteEndAfterLastMember(handle.get());
            return true;
          }
          if (!met.gave_up) return walk_.FailReading(handle, "", ForeignError(handle.get()));
          NoteUnreadableRest(met);
          return true;
        case HeaderRead::kEntry:
          if (walk_.headers == 0 && IsRawFormat(handle.get()) && archive_filter_count(handle.get()) == 1 &&
              CompressionAtStart(handle) && end_.NoteUntakenStream())
            return true;
          if (walk_.headers == 0 && IsCutZip(handle.get(), walk_.path)) {
            // The seekable zip reader looks for the directory near the end
            // only; a zip whose directory is further back reads front to
            // back, as other tools read it.
            if (walk_.streamed_zip || !HasZipEndRecord(walk_.path)) return Fail(walk_.error, kDamagedZip);
            walk_.streamed_zip = true;
            if (!walk_.Open(&handle, walk_.Checked())) return false;
            continue;
          }
          NoteSkippedStretch(met, member);
          walk_.last_name = walk_.MemberName(handle.get(), member);
          walk_.last_data_end = MemberDataEnd(handle.get(), member);
          if (!met.warning.empty()) {
            book_.NoteDamagedPlace("at " + walk_.last_name,
                             walk_.last_name + ": the archive is damaged here (" + met.warning + ")");
          } else if (const la_int64_t start = archive_filter_bytes(handle.get(), 0);
                     IsTarFormat(handle.get()) && start >= 0) {
            data_start_ = static_cast<uint64_t>(start);
          }
          walk_.ordinal = walk_.headers++;
          if (!TakeMember(handle, member)) return false;
          ReadPastSparseData(handle.get(), member, walk_.cancel);
          // The archive ended inside that member's data: nothing follows.
          if (!walk_.incomplete.empty()) return true;
          break;
      }
    }
  }

  // A compressed empty file: one member of no data, as a lone stream's
  // (raw format's) entry is, which libarchive's empty format gives none.
  bool TakeEmptyStream(const ForeignHandle& handle) {
    const std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> member(archive_entry_new(),
                                                                                       archive_entry_free);
    if (!member) return Fail(walk_.error, "not enough memory");
    archive_entry_set_pathname(member.get(), "data");
    archive_entry_set_filetype(member.get(), AE_IFREG);
    archive_entry_set_perm(member.get(), 0644);
    archive_entry_set_size(member.get(), 0);
    walk_.last_name = walk_.MemberName(handle.get(), member.get());
    walk_.ordinal = walk_.headers++;
    empty_stream_ = true;
    return TakeMember(handle, member.get());
  }

  // False only when the walk must stop; a member left out is a report line.
  bool TakeMember(const ForeignHandle& handle, struct archive_entry* member) {
    const bool raw = IsRawFormat(handle.get());
    const std::string raw_name = walk_.MemberName(handle.get(), member);
    Entry entry;
    ForeignNameFault fault = walk_.stream_fault;
    if (raw) {
      entry.name = walk_.stream_name;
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
      if (!raw && !EntryPath(member)) return book_.Skip(raw_name, kNameNotUtf8);
      if (!raw && !*EntryPath(member)) return book_.Skip(raw_name, kEmptyName);
      return book_.Skip(raw_name, fault == ForeignNameFault::kUpStep ? kUpStep : kLeavesFolder);
    }
    if (walk_.target == ForeignTarget::kArchive && entry.name.find(':') != std::string::npos)
      return book_.Skip(raw_name, kColonName);
    if (table_.BelowAFile(entry.name)) return book_.Skip(raw_name, kBelowAFile);
    if (type == AE_IFDIR) return TakeFolder(entry, raw_name);
    if (table_.Holds(entry.name)) return book_.Skip(raw_name, kSecondEntry);
    if (hard_link && !carries_data) {
      // A cpio member of a linked symbolic link names its target itself.
      if (type == AE_IFLNK && EntrySymLink(member))
        return TakeSymLink(entry, EntrySymLink(member), raw_name);
      return TakeHardLink(entry, hard_link, raw_name);
    }
    if (!raw && type == AE_IFLNK) return TakeSymLink(entry, EntrySymLink(member), raw_name);
    if (!raw && type != AE_IFREG && !carries_data) return book_.Skip(raw_name, kNotRegular);
    if (!raw && MayWaitForData(member)) return TakeWaitingFile(handle.get(), entry);
    return TakeFile(handle, member, entry, raw_name);
  }

  bool TakeFolder(Entry& entry, const std::string& raw_name) {
    if (const std::optional<uint64_t> found = table_.Find(entry.name))
      return (*walk_.entries)[*found].is_folder ? true : book_.Skip(raw_name, kSecondEntry);
    entry.is_folder = 1;
    if (walk_.writer && !walk_.writer->MakeFolder(entry, walk_.error)) return false;
    table_.Take(entry, walk_.ordinal);
    ++walk_.report->folders;
    return true;
  }

  void NoteFormat(struct archive* handle) {
    if (!walk_.report->format.empty()) return;
    walk_.report->format = ForeignFormatName(handle);
    walk_.report->filters = ForeignFilterNames(handle);
  }

  bool TakeHardLink(Entry& entry, const char* target_path, const std::string& raw_name) {
    const std::string target = CleanForeignName(target_path);
    const std::optional<uint64_t> found = target.empty() ? std::nullopt : table_.Find(target);
    if (!found || (*walk_.entries)[*found].is_folder) return book_.Skip(raw_name, kLinkNotTaken);
    const uint64_t source_index = *found;
    // A hard link to a symbolic link is that link once more.
    if (!(*walk_.entries)[source_index].link.empty())
      return TakeSymLink(entry, (*walk_.entries)[source_index].link.c_str(), raw_name);
    entry.size = (*walk_.entries)[source_index].size;
    table_.Wait(walk_.entries->size(), table_.DataSourceOf(source_index));
    table_.Take(entry, walk_.ordinal);
    // With a writer the link is counted when its data is copied.
    if (!walk_.writer) walk_.CountFile(entry.size);
    return true;
  }

  // A group's first member stored empty: it waits for its own header's
  // data, unless a later member of its group brings data (HandOverGroup).
  bool TakeWaitingFile(struct archive* handle, Entry& entry) {
    NoteFormat(handle);
    table_.Wait(walk_.entries->size(), walk_.ordinal);
    table_.Take(entry, walk_.ordinal);
    if (!walk_.writer) walk_.CountFile(0);
    return true;
  }

  // The current header is a hard link to hard_link that carries data of
  // the given size: every member waiting for the group's data now waits
  // for this header's.
  void HandOverGroup(const char* hard_link, uint64_t size) {
    const std::vector<uint64_t> members = table_.HandOverGroup(hard_link, walk_.ordinal);
    if (walk_.writer) return;
    for (const uint64_t index : members) {
      walk_.report->bytes += size - (*walk_.entries)[index].size;
      (*walk_.entries)[index].size = size;
    }
  }

  bool TakeSymLink(Entry& entry, const char* target, const std::string& raw_name) {
    if (!target || !*target) return book_.Skip(raw_name, kNoLinkTarget);
    // The archive format stores targets up to this length: a longer one
    // would make an archive that its own reader refuses.
    if (std::strlen(target) > kMaxLinkLength) return book_.Skip(raw_name, kLinkTooLong);
    entry.link = target;
    entry.mode = -1;
    entry.size = 0;
    if (walk_.writer && !walk_.writer->AddLink(entry, walk_.error)) return false;
    table_.Take(entry, walk_.ordinal);
    ++walk_.report->links;
    return true;
  }

  bool TakeFile(const ForeignHandle& handle, struct archive_entry* member, Entry& entry,
                const std::string& raw_name) {
    const bool encrypted = archive_entry_is_data_encrypted(member);
    if (encrypted) {
      ++walk_.report->encrypted;
      if (walk_.writer && walk_.password.empty()) return Fail(walk_.error, kNeedsPassword);
    }
    NoteFormat(handle.get());
    if (!walk_.writer) {
      const int64_t declared = archive_entry_size_is_set(member) ? archive_entry_size(member) : 0;
      entry.size = declared > 0 ? static_cast<uint64_t>(declared) : 0;
      table_.Take(entry, walk_.ordinal);
      walk_.CountFile(entry.size);
      return true;
    }
    const uint64_t index = walk_.entries->size();
    if (!walk_.writer->BeginFile(index, entry, walk_.error)) return false;
    std::string damage;
    // An empty stream has no data to read (its reading is at its end).
    const DataRead data =
        empty_stream_ ? DataRead::kWhole : data_.PassData(handle, member, index, raw_name, encrypted, &entry.size, &damage);
    if (data == DataRead::kDamaged) book_.NoteUnreadable(raw_name + ": " + damage, 1);
    if (data == DataRead::kUnsupported) book_.NoteUnsupported(raw_name, damage, 1);
    if (data != DataRead::kWhole || !walk_.writer->CloseFile(index, walk_.error) ||
        !walk_.writer->CommitFile(index, walk_.error)) {
      walk_.writer->DropFile(index);
      return data == DataRead::kDamaged || data == DataRead::kUnsupported || data == DataRead::kCut;
    }
    table_.Take(entry, walk_.ordinal);
    walk_.CountFile(entry.size);
    return true;
  }

  ForeignWalkState walk_;                  ///< the inputs, and where the walk is
  ForeignDamageBook book_{walk_.report};   ///< what was found wrong and left out
  ForeignMemberTable table_{walk_.entries};  ///< the members taken, and the links waiting for data
  ForeignArchiveEnd end_{walk_, book_};    ///< the archive's end, and the check of its stream
  ForeignDataPass data_{walk_, book_, table_, end_};  ///< the members' data, and the second pass
  bool empty_stream_ = false;              ///< the archive is a compressed empty file (TakeEmptyStream)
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
