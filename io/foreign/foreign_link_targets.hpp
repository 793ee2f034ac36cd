// \file
// \brief The targets of a zip's encrypted symbolic links, read apart from
// the walk.  A zip stores a link's target as the member's data, encrypted
// as any member's; libarchive's zip reader takes the target from those
// bytes as it reads the header, before any decryption, and leaves the
// member no data to read (IsEncryptedLink).  It knows a link from the
// central directory alone, so a second reading of the same zip, its
// directory's link records saying "file" (zip_link_records.hpp), reads
// the same member's bytes as a file's data: decrypted, decompressed and
// checked (the CRC-32, AES's authentication code) as any file's.  That
// reader goes beside the walk through the very files the walk read, with
// the same headers given in place of damaged ones, forward only; as it
// takes the members in the walk's order, both from the directory, the
// walk's n-th header is its n-th: the member whose local header the
// directory points at, never another that holds the same name.
#pragma once

#include <archive.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_walk_state.hpp"

namespace kzel {

class ForeignLinkTargets {
 public:
  enum class TargetRead {
    kRead,       ///< the target is in *target
    kUnreached,  ///< the reader cannot get to the member's data
    kFailed,     ///< the data failed (a wrong password) or a cancel came: the walk fails, its error set
  };

  explicit ForeignLinkTargets(ForeignWalkState& walk) : walk_(walk) {}
  ForeignLinkTargets(const ForeignLinkTargets&) = delete;
  ForeignLinkTargets& operator=(const ForeignLinkTargets&) = delete;

  // The target of the encrypted link member whose header the walk just
  // read with handle, at the walk's ordinal, at path (its name as the
  // archive gives it, EntryPath) and called name in messages: its data, of
  // which no more than one byte past the longest target stored is read (a
  // longer one is left out for its length anyway).  The reader gets to no
  // member of an archive read front to back, nor of one whose bytes come
  // once (a pipe) or in volumes, nor past a header it cannot read, and to
  // none whose header it reads as anything but that encrypted file.
  TargetRead Read(struct archive* handle, const char* path, const std::string& name, std::string* target);

 private:
  // Moves the reader to the walk's ordinal: false when it cannot get there
  // or finds another member there (or a cancel came, which *cancelled
  // says).
  bool ReachMember(const char* path, bool* cancelled);

  // Opens the reader, with the link records as files and the walk's
  // headers in place of damaged ones.
  bool Open();

  ForeignWalkState& walk_;
  ForeignHandle reader_;
  std::vector<ByteOverlay> overlays_;  ///< the link records as files, and the walk's
  bool records_read_ = false;          ///< the directory's link records were looked for
  uint64_t headers_ = 0;               ///< headers the reader read
  size_t walk_overlays_ = 0;           ///< the walk's overlays when the reader opened
  bool given_up_ = false;              ///< the reader failed: it reaches no member
};

}  // namespace kzel
