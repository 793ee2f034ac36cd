// \file
// \brief What becomes of each member a walk over a foreign archive reads:
// a folder, a file, a symbolic link or a hard link taken into the entries
// (and with a writer to it), or a line in the report's list of members
// left out, with the reason.  The rules of what may be taken live here,
// apart from the reading of the headers that hands the members over.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/archive/archive_records.hpp"
#include "io/foreign/foreign_damage_book.hpp"
#include "io/foreign/foreign_data_pass.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_link_targets.hpp"
#include "io/foreign/foreign_member_table.hpp"
#include "io/foreign/foreign_walk_state.hpp"

namespace kzel {

class ForeignMemberTaker {
 public:
  ForeignMemberTaker(ForeignWalkState& walk, ForeignDamageBook& book, ForeignMemberTable& table,
                     ForeignDataPass& data)
      : walk_(walk), book_(book), table_(table), data_(data) {}

  // Takes the member whose header was just read, at the walk's ordinal.
  // False only when the walk must stop; a member left out is a report line.
  bool TakeMember(const ForeignHandle& handle, struct archive_entry* member);

  // A compressed empty file: one member of no data, as a lone stream's
  // (raw format's) entry is, which libarchive's empty format gives none.
  bool TakeEmptyStream(const ForeignHandle& handle);

 private:
  bool TakeFolder(Entry& entry, const std::string& raw_name);
  bool TakeHardLink(Entry& entry, const char* target_path, const std::string& raw_name);

  // The member at the current header, a second entry of name left out:
  // a hard link after it is to it, not to the entry taken (archives end to
  // end hold a later version of a file), and gets its data.
  void NoteSecondEntry(const std::string& name, struct archive_entry* member, const char* hard_link,
                       bool carries_data);

  // A group's first member stored empty: it waits for its own header's
  // data, unless a later member of its group brings data (HandOverGroup).
  bool TakeWaitingFile(struct archive* handle, Entry& entry);

  // The current header is a hard link to hard_link that carries data of
  // the given size: every member waiting for the group's data now waits
  // for this header's.
  void HandOverGroup(const char* hard_link, uint64_t size);

  bool TakeSymLink(Entry& entry, const char* target, const std::string& raw_name);

  // A symbolic link whose target is stored encrypted (IsEncryptedLink):
  // counted as encrypted, and taken with its target decrypted, never with
  // the bytes the header gives; without a password, a writer's walk asks
  // for one and a listing leaves the link out.
  bool TakeEncryptedLink(struct archive* handle, struct archive_entry* member, Entry& entry,
                         const std::string& raw_name);
  bool TakeFile(const ForeignHandle& handle, struct archive_entry* member, Entry& entry,
                const std::string& raw_name);

  // The report's format and filters, from the first file taken.
  void NoteFormat(struct archive* handle);

  // Whether a password could undo the archive's encryption, as its first
  // encrypted member shows (ForeignEncryptionReadable); asked once a walk.
  bool EncryptionReadable();
  // Without a password, a writer's walk leaves out a member that no
  // password would open (a 7z's, a rar's), naming it, and takes the others.
  bool LeaveOutEncrypted(const std::string& raw_name);

  ForeignWalkState& walk_;
  ForeignDamageBook& book_;
  ForeignMemberTable& table_;
  ForeignDataPass& data_;
  ForeignLinkTargets targets_{walk_};  ///< the decrypted targets of encrypted links
  bool empty_stream_ = false;  ///< the archive is a compressed empty file (TakeEmptyStream)
  std::optional<bool> encryption_readable_;  ///< EncryptionReadable's answer, once asked
  /// Where the data of the last second entry of a name left out is.
  struct LeftOutData {
    uint64_t ordinal = 0;  ///< the position of the header that brings it
    uint64_t size = 0;
  };
  /// per name whose last member was a second entry left out: its data,
  /// none when it brings no file's data a hard link could get
  std::unordered_map<std::string, std::optional<LeftOutData>> second_entries_;
};

}  // namespace kzel
