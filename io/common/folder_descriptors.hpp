// \file
// \brief Descriptor-relative file-system operations for extraction and the
// conversion's spill folder: every step from a folder already open to the
// next entry is taken relative to that folder's descriptor and never
// through a symbolic link, so a local process that swaps a checked folder
// or file for a link cannot redirect what is created, moved or changed.
// What removes and takes over files (file_removal.hpp and its siblings)
// works through these.
//
// Folders are held as O_PATH descriptors: they need no read permission and
// serve only as the starting point of the *at() calls.  Permission bits are
// changed through an O_PATH | O_NOFOLLOW descriptor of the entry itself.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "io/common/file_identity.hpp"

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

// A second descriptor of the open file or folder fd (close-on-exec); not
// valid when fd is not or none is left.
inline Descriptor DuplicateOf(int fd) { return Descriptor(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The mount an open folder is on: its device, and the mount's own number
// where the kernel tells it (0 where it does not).  Two mounts of one
// device, a bind mount among them, are apart to a rename, and to a walk
// that keeps to one mount.
struct FolderMount {
  uint64_t device = 0;
  uint64_t id = 0;
  bool operator==(const FolderMount& other) const { return device == other.device && id == other.id; }
};
bool MountOf(int folder, FolderMount* mount);

// Opens a folder named by a path the caller chose (links in it followed).
bool OpenFolder(const std::filesystem::path& path, Descriptor* folder);

// Opens the folder that holds `path` ("." for a bare name), as OpenFolder.
bool OpenFolderHolding(const std::filesystem::path& path, Descriptor* folder);

// Opens the folder `name` inside `parent` without following a link there.
bool OpenFolderIn(int parent, const std::string& name, Descriptor* folder);

// Opens the folder `name` inside `parent` for listing (a plain descriptor,
// not O_PATH), never through a link; -1 with errno set when it cannot.
int OpenForListing(int parent, const std::string& name);

// Where a walk below a folder ended.
enum class WalkResult {
  kDone,     ///< every folder on the way is open
  kMissing,  ///< a folder on the way does not exist (and was not to be made)
  kLink,     ///< a folder on the way is a symbolic link
  kTooLong,  ///< a name on the way is longer than the file system allows
  kFailed,   ///< anything else: not a folder, no permission, ...
};

// Walks from `root` through `folders` ('/'-separated, possibly empty),
// never through a symbolic link: as many folders at once as the kernel
// takes in one path (openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH,
// relative to the folder reached before), and from the deepest one that
// opens, one component at a time, each opened with O_NOFOLLOW |
// O_DIRECTORY relative to the one before, so that a member thousands of
// folders deep costs a few calls, and what stops the walk is named for the
// folder it met.  Where openat2 is missing or refused (a sandbox's
// filter), walks go a folder at a time, and once the call is found so it
// is not tried again by the process.  create: a missing folder is made
// (mkdirat, 0777 before the umask), and noted into *made when given, as
// opened right after (a folder swapped in between the two calls would be
// noted in its stead).
// On kDone *folder holds the last folder (root itself for an empty path);
// on kFailed errno tells why.
WalkResult WalkFolders(int root, std::string_view folders, bool create, Descriptor* folder,
                       SeenTree* made = nullptr);

// Splits a '/'-separated name into the folders before its last '/' (empty
// when there is none) and its last component.
void SplitName(std::string_view name, std::string_view* folders, std::string* leaf);

// Changes the permission bits of `leaf` inside `folder` to `mode` exactly
// (no umask), never through a symbolic link; want_folder: only when it is a
// folder.  False when it is a link, missing, or cannot be changed.
bool ChangeModeAt(int folder, const std::string& leaf, mode_t mode, bool want_folder);

// The names in an open folder other than "." and ".." into *names; false
// with errno set when it cannot be listed.
bool ListNames(int folder, std::vector<std::string>* names);
// The same names; none when the folder cannot be listed.
std::vector<std::string> NamesIn(int folder);

}  // namespace kzel
