// \file
// \brief What a file is, for the code that removes and takes over files
// (see file_removal.hpp for the rules it keeps): a file's identity (device
// and inode, with the size and times an input was seen with), whether a
// name or a status still describes the file a job made or saw, and the
// record of what a job made or saw below a folder, which is all a removal
// may take away.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kzel {

// A file as the input scan saw it: its device and inode (both 0 when
// unknown) and, when they are known, its size, modification time and
// change time.  The change time is kept here only, never in an archive:
// a rewrite that puts the modification time back (cp -p onto the file, a
// sync in place) still moves it, and nothing can set it back.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;     ///< bytes the scan counted, which the archive will hold
  int64_t mtime_ns = 0;  ///< modification time, ns since the epoch
  int64_t ctime_ns = 0;  ///< change time (of content or metadata), ns since the epoch
  bool known() const { return device != 0 || inode != 0; }
  // The same file (device and inode), whatever its size and times.
  bool SameFileAs(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};
// What a reader expects of the regular file `st` describes, whose entry
// counts `size` bytes.
FileIdentity InputIdentityOf(const struct stat& st, uint64_t size);
// Whether `st` describes the file `expected` was taken of, as it was then:
// the same device and inode, still of its size, modification time and
// change time (always so when `expected` is unknown).  What OpenInputFile
// asks of the file it opens and CheckInputUnchanged after every read.
bool IsFileAsSeen(const struct stat& st, const FileIdentity& expected);
// Why the file `st` describes is not the one `seen` was taken of, as it was
// then ("it is shorter than when it was opened", ...); empty when it is.
std::string ChangeSince(const struct stat& st, const FileIdentity& seen);

// Whether a and b describe one object: the same device and inode.
bool SameObject(const struct stat& a, const struct stat& b);
// A status with only the device and inode of `file`, for SameObject.
struct stat StatusOf(const FileIdentity& file);

// Whether `st` describes the file `file` (device and inode; never when
// `file` is unknown).
bool IsTheFile(const struct stat& st, const FileIdentity& file);

// Whether the name `leaf` in the open folder `folder` leads to the file
// `file` (device and inode), a link at the name not followed.
bool NameLeadsTo(int folder, const std::string& leaf, const FileIdentity& file);

// What a removal may take away below a folder it holds: the folders and
// files as a job made them or a check saw them, by device and inode.  A
// folder has one name, so a folder noted is the one made; a file may have
// more (a hard link), and only a name of it goes.
struct SeenTree {
  using Identity = std::pair<uint64_t, uint64_t>;  ///< device, inode
  std::set<Identity> folders;
  // Sorted, each once: a conversion's spill folder notes millions of
  // files, at 16 bytes each here.
  std::vector<Identity> files;

  // The identity of what `st` describes.
  static Identity IdentityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  // Notes what `st` describes, as a folder or as a file.
  void Note(const struct stat& st);
  // Notes what the open descriptor `fd` is; false when it cannot be examined.
  bool NoteOpen(int fd);
  // Notes the files `more` names, in any order.
  void NoteFiles(std::vector<Identity> more);
  void Merge(const SeenTree& other);
  bool HasFolder(const struct stat& st) const;
  bool HasFile(const struct stat& st) const;
};

}  // namespace kzel
