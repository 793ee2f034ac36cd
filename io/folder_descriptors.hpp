// \file
// \brief Descriptor-relative file-system operations for extraction and the
// conversion's spill folder: every step from a folder already open to the
// next entry is taken relative to that folder's descriptor and never
// through a symbolic link, so a local process that swaps a checked folder
// or file for a link cannot redirect what is created, moved, removed or
// changed, and what is removed is only what was made or checked.
//
// Folders are held as O_PATH descriptors: they need no read permission and
// serve only as the starting point of the *at() calls.  Permission bits are
// changed through an O_PATH | O_NOFOLLOW descriptor of the entry itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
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

// Whether a and b describe one object: the same device and inode.
bool SameObject(const struct stat& a, const struct stat& b);

// Opens a folder named by a path the caller chose (links in it followed).
bool OpenFolder(const std::filesystem::path& path, Descriptor* folder);

// Opens the folder `name` inside `parent` without following a link there.
bool OpenFolderIn(int parent, const std::string& name, Descriptor* folder);

// Makes the folder `name` inside `parent` (mode 0700) and opens it into
// *folder; false with errno set when either fails, or when the folder
// opened is not seen to be empty (it holds something, or cannot be listed),
// so may not be the one just made (a folder swapped in between the two
// calls is never taken for the caller's own).
bool MakeFreshFolderIn(int parent, const std::string& name, Descriptor* folder);

// Whether the open folder `folder` can be listed and holds nothing; false
// with errno set otherwise (EEXIST when it holds something).
bool SeenEmpty(int folder);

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
// the umask), and noted into *made when given, as opened right after (a
// folder swapped in between the two calls would be noted in its stead).
// On kDone *folder holds the last folder (root itself for an empty path).
WalkResult WalkFolders(int root, std::string_view folders, bool create, Descriptor* folder,
                       SeenTree* made = nullptr);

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

// What UnlinkIfStill did.
enum class Unlinked { kDone, kOtherFile, kFailed };

// Removes the name `leaf` in `folder` only while it still refers to the
// file `file` describes (an fstat of the file's own descriptor); kFailed
// leaves errno telling why.  The file is first moved to a fresh name in the
// same folder and checked there, so a file exchanged onto `leaf` after the
// look is never the one unlinked (it goes back under its name).
Unlinked UnlinkIfStill(int folder, const std::string& leaf, const struct stat& file);

// The fresh names files are moved to on their way out: this prefix and
// sixteen lowercase hex digits.
inline constexpr char kAsidePrefix[] = ".kzel-removing-";

// Whether name is such a fresh name: what a process ended between the move
// and the unlink leaves behind (a leftover temporary folder holding one is
// still a writer's).
bool IsAsideName(const std::string& name);

// The names in an open folder other than "." and ".." into *names; false
// with errno set when it cannot be listed.
bool ListNames(int folder, std::vector<std::string>* names);
// The same names; none when the folder cannot be listed.
std::vector<std::string> NamesIn(int folder);

// The walks below (SeeTree, RemoveTreeThrough) go to any depth with a
// stack of their own, not the thread's, and hold two descriptors at most
// whatever the depth: a member thousands of folders deep can neither
// overflow a job thread's stack nor use up the process's descriptors.
// Each goes down by name, each folder opened relative to the one holding
// it, never through a link, and only into the folder the look just before
// found; it comes back up through "..", which must be the folder it came
// from (device and inode).  A folder moved elsewhere meanwhile ends the
// walk there: what is not done stays, and is told as such.

// Notes into *seen what the open folder `folder` holds, at any depth: every
// file, link and other non-folder, and every folder on `folder`'s own
// device (a folder of another file system, a mount point, is neither noted
// nor entered).
void SeeTree(int folder, SeenTree* seen);

// Removes the folder `name` inside `parent`, held open by the caller as
// `folder`, with what `seen` holds inside it, at any depth.  Each folder is
// opened relative to the one holding it, never through a link, and emptied
// through that descriptor only while it is one `seen` holds; a file goes
// only when `seen` holds it, as the look just before its unlink finds it;
// a folder loses its name only while the name still refers to it, and only
// when empty.  Anything else (a folder or file swapped in under a name, or
// a name nobody noted) stays where it is, and so do the folders holding it.
// True when the folder is gone, also when another process removed it (or
// anything in it) first; errors of removal are otherwise passed over.
//
// Files go as UnlinkIfStill takes them: moved aside, checked, then
// unlinked.  A folder's removal is a look and an rmdir by name, but only
// an empty folder can go between the two, and nothing is lost with it.
bool RemoveTreeThrough(int parent, const std::string& name, int folder, const SeenTree& seen);

}  // namespace kzel
