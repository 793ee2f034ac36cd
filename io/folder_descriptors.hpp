// \file
// \brief Descriptor-relative file-system operations for extraction: every
// step from a folder already open to the next entry is taken relative to
// that folder's descriptor and never through a symbolic link, so a local
// process that swaps a checked folder or file for a link cannot redirect
// what is created, moved, removed or changed.
//
// Folders are held as O_PATH descriptors: they need no read permission and
// serve only as the starting point of the *at() calls.  Permission bits are
// changed through an O_PATH | O_NOFOLLOW descriptor of the entry itself.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kzel {

// One open descriptor, closed by the destructor; -1 when none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes what is held and takes fd.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens a folder named by a path the caller chose (links in it followed).
bool OpenFolder(const std::filesystem::path& path, Descriptor* folder);

// Opens the folder `name` inside `parent` without following a link there.
bool OpenFolderIn(int parent, const std::string& name, Descriptor* folder);

// Where a walk below a folder ended.
enum class WalkResult {
  kDone,     ///< every folder on the way is open
  kMissing,  ///< a folder on the way does not exist (and was not to be made)
  kLink,     ///< a folder on the way is a symbolic link
  kTooLong,  ///< a name on the way is longer than the file system allows
  kFailed,   ///< anything else: not a folder, no permission, ...
};

// Walks from `root` through `folders` ('/'-separated, possibly empty) one
// component at a time, each opened with O_NOFOLLOW | O_DIRECTORY relative
// to the one before; create: a missing folder is made (mkdirat, 0777 before
// the umask).  On kDone *folder holds the last folder (root itself for an
// empty path).
WalkResult WalkFolders(int root, std::string_view folders, bool create, Descriptor* folder);

// Splits a '/'-separated name into the folders before its last '/' (empty
// when there is none) and its last component.
void SplitName(std::string_view name, std::string_view* folders, std::string* leaf);

// Changes the permission bits of `leaf` inside `folder` to `mode` exactly
// (no umask), never through a symbolic link; want_folder: only when it is a
// folder.  False when it is a link, missing, or cannot be changed.
bool ChangeModeAt(int folder, const std::string& leaf, mode_t mode, bool want_folder);

// Removes the file, link or empty folder `leaf` inside `folder`; a name
// that does not exist counts as removed.
bool RemoveAt(int folder, const std::string& leaf, std::error_code& ec);

// The names in an open folder other than "." and ".."; none when it
// cannot be listed.
std::vector<std::string> NamesIn(int folder);

// A folder as it was made or checked: its name in the folder holding it,
// its device and inode.
struct FolderSeen {
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;
};

// What the open folder `fd` is, under `name`; device and inode stay 0 (so
// that nothing matches it) when it cannot be examined.
FolderSeen SeeFolder(int fd, std::string name);

// Removes the folder `name` inside `parent`, held open by the caller as
// `folder` (and checked through it), with the subfolders `subfolders` as
// they were made or checked and the files directly inside those: the
// layout of the disk writer's temporary folder.  Each subfolder is opened
// relative to `folder`, never through a link, and emptied through that
// descriptor only while it is the folder recorded; a folder loses its name
// only while the name still refers to it, and only when empty.  Anything
// else (a folder swapped in under a recorded name, the recorded one moved
// elsewhere, a name not recorded) stays as it is.  True when the folder is
// gone; errors of removal are otherwise passed over.
bool RemoveTwoLevelsThrough(int parent, const std::string& name, int folder,
                            const std::vector<FolderSeen>& subfolders);

}  // namespace kzel
