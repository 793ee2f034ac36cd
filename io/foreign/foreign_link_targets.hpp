// \file
// \brief The targets of a zip's encrypted symbolic links, read apart from
// the walk.  A zip stores a link's target as the member's data, encrypted
// as any member's; libarchive's zip reader takes the target from those
// bytes as it reads the header, before any decryption, and leaves the
// member no data to read (IsEncryptedLink).  Its reader of zips front to
// back knows no link (a zip keeps a member's kind in its central directory
// alone) and hands the same member's bytes on as a file's data, decrypted,
// decompressed and checked (the CRC-32, AES's authentication code) as any
// file's.  So such a reader goes beside the walk through the very files
// the walk read, forward only as the members come, and a link's target is
// the data of the next member it meets under the link's name.
#pragma once

#include <string>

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
  // read, at path (its name as the archive gives it, EntryPath) and called
  // name in messages: its data, of which no more than one byte past the
  // longest target stored is read (a longer one is left out for its length
  // anyway).  The reader gets to no member when the archive's bytes come
  // once (a pipe) or do not begin as a zip (a self-extracting one), nor
  // past a member it cannot read; from the first link it cannot reach on,
  // it reaches none.
  TargetRead Read(const char* path, const std::string& name, std::string* target);

 private:
  // Moves the reader on to the next encrypted member at path: false when
  // there is none it can reach (or a cancel came, which *cancelled says).
  bool ReachMember(const char* path, bool* cancelled);

  ForeignWalkState& walk_;
  ForeignHandle reader_;
  bool given_up_ = false;  ///< a link was not reached: nor is any after it
};

}  // namespace kzel
