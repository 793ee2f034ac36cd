// \file
// \brief What becomes of each member of a foreign archive: see
// foreign_member_taker.hpp.
#include "io/foreign/foreign_member_taker.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "engine/layout/archive_layout.hpp"
#include "io/common/left_out.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_names.hpp"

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
// Serves files and links whose name is held, and a folder whose name was taken by something else.
constexpr LeftOutReason kSecondEntry = Reason("a second entry of that name", "second entries of a name");
constexpr LeftOutReason kLinkNotTaken =
    Reason("a hard link to an entry not taken", "hard links to entries not taken");
constexpr LeftOutReason kNoLinkTarget = Reason("a symbolic link without a target", "symbolic links without a target");
constexpr LeftOutReason kLinkTooLong = Reason("a symbolic link whose target is too long to store",
                                              "symbolic links whose targets are too long to store");
// Given when members are only listed and no password is set; with a password the target is tried,
// and kUnreadTarget is the reason when the reader cannot get to it.
constexpr LeftOutReason kEncryptedTarget =
    Reason("a symbolic link whose target is encrypted", "symbolic links whose targets are encrypted");
constexpr LeftOutReason kUnreadTarget = Reason("a symbolic link whose encrypted target could not be read",
                                               "symbolic links whose encrypted targets could not be read");
constexpr LeftOutReason kUnreadableEncrypted = Reason("encrypted in a way this program cannot read",
                                                     "encrypted in a way this program cannot read");
constexpr LeftOutReason kNotRegular = Reason("not a regular file", "not regular files");
constexpr LeftOutReason kNameNotUtf8 =
    Reason("its name cannot be converted to UTF-8", "their names cannot be converted to UTF-8");
constexpr LeftOutReason kEmptyName = Reason("its name is empty", "their names are empty");

// True for the path of the destination folder itself ("./", "/", "."),
// which tar archives made of a whole folder begin with: it needs no entry
// and is no loss.
bool IsRootPath(const char* path) {
  // An empty path is not the root: TakeMember reports it under a reason of its own.
  if (!path || !*path) return false;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') continue;
    // A '.' passes only as a whole path part: "./." is the root, while ".." and ".a" fail at their
    // first dot, which neither a separator nor the end follows.
    if (*p != '.' || (p[1] && p[1] != '/' && p[1] != '\\')) return false;
  }
  return true;
}

// A hard-link member that brings its group's data itself: the last member
// of a group in the cpio layout, or a tar hard link stored with data.
bool CarriesData(struct archive_entry* member, const char* hard_link) {
  // Type 0, a member with no type set, counts as a file here, since a hard link may come without
  // one. An unset size does not count as data.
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

}  // namespace

// Sorts a member by a chain of tests whose order matters: the name's faults first, then folders,
// names already held, hard links, symbolic links, and at last files. Each member ends in one Take
// method or is skipped with a reason.
bool ForeignMemberTaker::TakeMember(const ForeignHandle& handle, struct archive_entry* member) {
  // Not a member, and no loss: ar's own tables.
  if (IsArTable(handle.get(), member, walk_.ordinal)) return true;
  const bool raw = IsRawFormat(handle.get());
  const std::string raw_name = walk_.MemberName(handle.get(), member);
  Entry entry;
  // For a raw stream both the name and its fault come from the walk; for other formats
  // CleanForeignName gives them from the member's path.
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
    // The destination folder itself cleans to an empty name, so it must be let go before the empty
    // name is reported as a loss.
    if (type == AE_IFDIR && IsRootPath(EntryPath(member))) return true;
    // libarchive gives no name when it cannot convert the archive's.
    if (!raw && !EntryPath(member)) return book_.Skip(raw_name, kNameNotUtf8);
    // A null path has returned just above, so there is a string to look into here.
    if (!raw && !*EntryPath(member)) return book_.Skip(raw_name, kEmptyName);
    return book_.Skip(raw_name, fault == ForeignNameFault::kUpStep ? kUpStep : kLeavesFolder);
  }
  // Only an archive as target refuses ':'; for other targets the name goes on to the next tests.
  if (walk_.target == ForeignTarget::kArchive && entry.name.find(':') != std::string::npos)
    return book_.Skip(raw_name, kColonName);
  if (table_.BelowAFile(entry.name)) return book_.Skip(raw_name, kBelowAFile);
  // Folders go before the Holds test, which is also true for folders merely on the way to a taken
  // name: with "a/b" taken, a later folder "a" would otherwise be left out as a second entry.
  if (type == AE_IFDIR) return TakeFolder(entry, raw_name);
  // The entry is left out, but its data is noted, since a later hard link to this name means this
  // entry and not the one taken first.
  if (table_.Holds(entry.name)) {
    NoteSecondEntry(entry.name, member, hard_link, carries_data);
    return book_.Skip(raw_name, kSecondEntry);
  }
  // A hard link that carries data goes on below and is taken as a file of its own.
  if (hard_link && !carries_data) {
    // A cpio member of a linked symbolic link names its target itself.
    if (type == AE_IFLNK && EntrySymLink(member))
      return TakeSymLink(entry, EntrySymLink(member), raw_name);
    return TakeHardLink(entry, hard_link, raw_name);
  }
  // Tested before the plain symbolic link, because the target libarchive gives for such a member
  // is still encrypted.
  if (!raw && IsEncryptedLink(member)) return TakeEncryptedLink(handle.get(), member, entry, raw_name);
  if (!raw && type == AE_IFLNK) return TakeSymLink(entry, EntrySymLink(member), raw_name);
  // A hard link with data may have type 0, so carries_data lets it past the test for regular
  // files.
  if (!raw && type != AE_IFREG && !carries_data) return book_.Skip(raw_name, kNotRegular);
  if (!raw && MayWaitForData(member)) return TakeWaitingFile(handle.get(), entry);
  return TakeFile(handle, member, entry, raw_name);
}

// Stands in a made-up empty regular file for a stream that gives no member, and sends it through
// TakeMember, so that naming, faults and counting work as for a member read. empty_stream_ keeps
// TakeFile from reading data.
bool ForeignMemberTaker::TakeEmptyStream(const ForeignHandle& handle) {
  const std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> member(archive_entry_new(),
                                                                                     archive_entry_free);
  if (!member) return Fail(walk_.error, "not enough memory");
  archive_entry_set_pathname(member.get(), "data");
  archive_entry_set_filetype(member.get(), AE_IFREG);
  archive_entry_set_perm(member.get(), 0644);
  archive_entry_set_size(member.get(), 0);
  walk_.last_name = walk_.MemberName(handle.get(), member.get());
  // The made-up member uses up a header position like a real one; it must have it before
  // TakeMember, which records the ordinal.
  walk_.ordinal = walk_.headers++;
  empty_stream_ = true;
  return TakeMember(handle, member.get());
}

bool ForeignMemberTaker::TakeFolder(Entry& entry, const std::string& raw_name) {
  // A folder met again is no loss and changes nothing: the first one's time and mode stay. Find,
  // unlike Holds, tells only of names taken themselves.
  if (const std::optional<uint64_t> found = table_.Find(entry.name))
    return (*walk_.entries)[*found].is_folder ? true : book_.Skip(raw_name, kSecondEntry);
  entry.is_folder = 1;
  // The writer goes first, so a folder it could not make is neither in the table nor counted.
  if (walk_.writer && !walk_.writer->MakeFolder(entry, walk_.error)) return false;
  table_.Take(entry, walk_.ordinal);
  ++walk_.report->folders;
  return true;
}

// Keeps, for a name left out as a second entry, where its data lies and how long it is. The latest
// such entry wins; an empty value says that the name now stands for something no hard link can get
// data from.
void ForeignMemberTaker::NoteSecondEntry(const std::string& name, struct archive_entry* member,
                                         const char* hard_link, bool carries_data) {
  // The key is made even when no data follows: TakeHardLink tells a name never left out from one
  // left out without usable data by whether it is there.
  std::optional<LeftOutData>& data = second_entries_[name];
  data.reset();
  if (archive_entry_filetype(member) != AE_IFREG || archive_entry_is_encrypted(member) ||
      !archive_entry_size_is_set(member) || archive_entry_size(member) < 0)
    return;
  if (!hard_link || carries_data) {
    data = LeftOutData{walk_.ordinal, static_cast<uint64_t>(archive_entry_size(member))};
    return;
  }
  // A hard link left out is to what its own target's name gave then.
  const std::string target = CleanForeignName(hard_link);
  // An entry left out under the target's name came after the one taken, so it is asked first and
  // the table only when there is none.
  if (const auto earlier = second_entries_.find(target); earlier != second_entries_.end()) {
    data = earlier->second;
  } else if (const std::optional<uint64_t> found = target.empty() ? std::nullopt : table_.Find(target);
             found && !(*walk_.entries)[*found].is_folder && (*walk_.entries)[*found].link.empty()) {
    data = LeftOutData{table_.DataSourceOf(*found), (*walk_.entries)[*found].size};
  }
}

// Gives the link its target's size and makes it wait for the header holding the target's data; no
// data is read here.
bool ForeignMemberTaker::TakeHardLink(Entry& entry, const char* target_path, const std::string& raw_name) {
  const std::string target = CleanForeignName(target_path);
  // With "a" of 10 bytes at header 0, "a" again of 20 bytes at header 1 and "b" linked to "a" at
  // header 2, "b" gets size 20 and waits for header 1.
  if (const auto second = second_entries_.find(target); second != second_entries_.end()) {
    if (!second->second) return book_.Skip(raw_name, kLinkNotTaken);
    entry.size = second->second->size;
    // The list's size is the index Take is about to give, so Wait must come before it.
    table_.Wait(walk_.entries->size(), second->second->ordinal);
    table_.Take(entry, walk_.ordinal);
    if (!walk_.writer) walk_.CountFile(entry.size);
    return true;
  }
  const std::optional<uint64_t> found = target.empty() ? std::nullopt : table_.Find(target);
  if (!found || (*walk_.entries)[*found].is_folder) return book_.Skip(raw_name, kLinkNotTaken);
  const uint64_t source_index = *found;
  // A hard link to a symbolic link is that link once more.
  if (!(*walk_.entries)[source_index].link.empty())
    return TakeSymLink(entry, (*walk_.entries)[source_index].link.c_str(), raw_name);
  entry.size = (*walk_.entries)[source_index].size;
  // DataSourceOf follows a target that itself waits: a link to a link waits for the header with
  // the data, not for the link between.
  table_.Wait(walk_.entries->size(), table_.DataSourceOf(source_index));
  table_.Take(entry, walk_.ordinal);
  // With a writer the link is counted when its data is copied.
  if (!walk_.writer) walk_.CountFile(entry.size);
  return true;
}

// The file waits for its own header, which makes it the head of a group: later links to it join
// under the same position, and a later member with data moves them all. If none comes it stays
// empty.
bool ForeignMemberTaker::TakeWaitingFile(struct archive* handle, Entry& entry) {
  NoteFormat(handle);
  table_.Wait(walk_.entries->size(), walk_.ordinal);
  table_.Take(entry, walk_.ordinal);
  if (!walk_.writer) walk_.CountFile(0);
  return true;
}

// Moves the waiting group to the header now met. Without a writer the sizes given earlier are
// corrected too.
void ForeignMemberTaker::HandOverGroup(const char* hard_link, uint64_t size) {
  const std::vector<uint64_t> members = table_.HandOverGroup(hard_link, walk_.ordinal);
  if (walk_.writer) return;
  for (const uint64_t index : members) {
    // Only the difference is added, as each member was counted with its old size: two members
    // counted as 0 and a size of 500 add 1000 bytes.
    walk_.report->bytes += size - (*walk_.entries)[index].size;
    (*walk_.entries)[index].size = size;
  }
}

bool ForeignMemberTaker::TakeSymLink(Entry& entry, const char* target, const std::string& raw_name) {
  if (!target || !*target) return book_.Skip(raw_name, kNoLinkTarget);
  // The archive format stores targets up to this length: a longer one
  // would make an archive that its own reader refuses.
  if (std::strlen(target) > kMaxLinkLength) return book_.Skip(raw_name, kLinkTooLong);
  // The text is copied into the entry, as target may point into another entry or a caller's local
  // string.
  entry.link = target;
  entry.mode = -1;
  entry.size = 0;
  if (walk_.writer && !walk_.writer->AddLink(entry, walk_.error)) return false;
  table_.Take(entry, walk_.ordinal);
  ++walk_.report->links;
  return true;
}

// Without a password there are three ways out: a listing leaves the link out, a writer leaves it
// out when no password could help, and otherwise the walk fails asking for one.
bool ForeignMemberTaker::TakeEncryptedLink(struct archive* handle, struct archive_entry* member, Entry& entry,
                                           const std::string& raw_name) {
  ++walk_.report->encrypted;
  if (walk_.password.empty()) {
    if (walk_.writer && !EncryptionReadable()) return LeaveOutEncrypted(raw_name);
    if (walk_.writer) return Fail(walk_.error, kNeedsPassword);
    return book_.Skip(raw_name, kEncryptedTarget);
  }
  std::string target;
  switch (targets_.Read(handle, EntryPath(member), raw_name, &target)) {
    // A target past the longest length comes back cut just beyond it, which is enough for
    // TakeSymLink to refuse it by length.
    case ForeignLinkTargets::TargetRead::kRead:
      // A 0 byte ends the target, as it ends one libarchive gives.
      return TakeSymLink(entry, target.c_str(), raw_name);
    // Costs this link alone, unlike a failed read, which ends the walk with the error that Read
    // has set.
    case ForeignLinkTargets::TargetRead::kUnreached:
      return book_.Skip(raw_name, kUnreadTarget);
    case ForeignLinkTargets::TargetRead::kFailed:
      break;
  }
  return false;
}

bool ForeignMemberTaker::TakeFile(const ForeignHandle& handle, struct archive_entry* member, Entry& entry,
                                  const std::string& raw_name) {
  const bool encrypted = archive_entry_is_data_encrypted(member);
  NoteFormat(handle.get());
  if (encrypted) {
    ++walk_.report->encrypted;
    // A listing needs no password for files, as it takes the declared size and reads no data.
    if (walk_.writer && walk_.password.empty()) {
      if (!EncryptionReadable()) return LeaveOutEncrypted(raw_name);
      return Fail(walk_.error, kNeedsPassword);
    }
  }
  if (!walk_.writer) {
    entry.size = DeclaredSize(member);
    table_.Take(entry, walk_.ordinal);
    walk_.CountFile(entry.size);
    return true;
  }
  // The index the entry will have if it is taken; nothing may be added to the entries until Take
  // below.
  const uint64_t index = walk_.entries->size();
  if (!walk_.writer->BeginFile(index, entry, walk_.error)) return false;
  std::string damage;
  // An empty stream has no data to read (its reading is at its end).
  const DataRead data = empty_stream_ ? DataRead::kWhole
                                      : data_.PassData(handle, member, index, raw_name, encrypted, &entry.size,
                                                       &damage);
  if (data == DataRead::kDamaged) book_.NoteUnreadable(raw_name + ": " + damage, 1);
  if (data == DataRead::kUnsupported) book_.NoteUnsupported(raw_name, damage, 1);
  // The order of the tests counts: the file is closed only when its data came whole, and committed
  // only once closed.
  if (data != DataRead::kWhole || !walk_.writer->CloseFile(index, walk_.error) ||
      !walk_.writer->CommitFile(index, walk_.error)) {
    walk_.writer->DropFile(index);
    // Damaged, unsupported or cut data costs this file alone. Other read failures, and a close or
    // commit that failed after whole data, give false.
    return data == DataRead::kDamaged || data == DataRead::kUnsupported || data == DataRead::kCut;
  }
  // Taken only once committed, so a dropped file leaves its name free and its index goes to the
  // next entry; a hard link to it finds no target.
  table_.Take(entry, walk_.ordinal);
  walk_.CountFile(entry.size);
  walk_.FileRead(handle.get(), index);
  return true;
}

// The file is examined at the first call and the answer kept for later members.
bool ForeignMemberTaker::EncryptionReadable() {
  if (!encryption_readable_) encryption_readable_ = ForeignEncryptionReadable(walk_.path);
  return *encryption_readable_;
}

bool ForeignMemberTaker::LeaveOutEncrypted(const std::string& raw_name) {
  ++walk_.encryption_left_out;
  return book_.Skip(raw_name, kUnreadableEncrypted);
}

// Only the first call with a format to name has effect. Filters already found and the walk's own
// are joined with "+"; with none found, the walk's own stands alone.
void ForeignMemberTaker::NoteFormat(struct archive* handle) {
  if (!walk_.report->format.empty()) return;
  walk_.report->format = ForeignFormatName(handle);
  walk_.report->filters = ForeignFilterNames(handle);
  // The compression the walk decompresses itself is outermost.
  if (!walk_.unpacked.empty())
    walk_.report->filters += (walk_.report->filters.empty() ? "" : "+") + walk_.unpacked;
}

}  // namespace kzel
