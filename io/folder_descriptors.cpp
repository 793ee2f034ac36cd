// \file
// \brief Descriptor-relative file-system operations: see folder_descriptors.hpp.
#include "io/folder_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "io/file_helpers.hpp"

namespace kzel {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Why opening `name` in `parent` as a folder failed with error `error`.
WalkResult Classify(int parent, const std::string& name, int error) {
  if (error == ENAMETOOLONG) return WalkResult::kTooLong;
  if (error == ENOENT) return WalkResult::kMissing;
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return WalkResult::kLink;
  }
  return WalkResult::kFailed;
}

// Changes the mode of what an O_PATH descriptor names.  fchmod refuses
// O_PATH descriptors, so the change goes through the descriptor's entry in
// /proc, which names the object itself, not a path that could be swapped.
bool ChangeModeOfPathDescriptor(int fd, mode_t mode) {
  char proc[48];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::chmod(proc, mode) == 0;
}

// Opens a folder inside `parent` for listing, never through a link.
int OpenForListing(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

SeenTree::Identity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Moves from to the fresh name `to` in folder, replacing nothing (where
// the file system has no such move, NFS or some FUSE ones: a plain one,
// onto a name nobody knew).
bool MoveToFreshName(int folder, const char* from, const char* to) {
  if (CurrentFileCalls().rename_at2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
  return (errno == EINVAL || errno == ENOSYS) && ::renameat(folder, from, folder, to) == 0;
}

// Puts the file moved to aside back under leaf, replacing nothing (where
// the file system has no such move: as a second name, which replaces
// nothing either, then the fresh one dropped).  When leaf was taken again
// meanwhile, the file goes to a name the sweep of leftover temporary
// folders never takes for a writer's, so that it is kept, and the folder
// with it.
void PutBack(int folder, const char* aside, const std::string& leaf, uint64_t bits) {
  if (CurrentFileCalls().rename_at2(folder, aside, folder, leaf.c_str(), RENAME_NOREPLACE) == 0) return;
  if ((errno == EINVAL || errno == ENOSYS) && ::linkat(folder, aside, folder, leaf.c_str(), 0) == 0) {
    // The fresh name goes only while both are still names of one file.
    struct stat at_aside, at_leaf;
    if (::fstatat(folder, aside, &at_aside, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(folder, leaf.c_str(), &at_leaf, AT_SYMLINK_NOFOLLOW) == 0 && SameObject(at_aside, at_leaf))
      ::unlinkat(folder, aside, 0);
    return;
  }
  char kept[40];
  std::snprintf(kept, sizeof kept, ".kzel-kept-%016llx", static_cast<unsigned long long>(bits));
  MoveToFreshName(folder, aside, kept);
}

// Removes the file `leaf` in `folder`, just looked at and found to be the
// one `file` describes.  A file cannot be unlinked through a descriptor,
// and one exchanged onto the name after the look would go by an unlink of
// the name; so it is moved, through the folder's descriptor, to a fresh
// name nobody can guess (the kernel refusing to replace anything there),
// looked at there, and unlinked only when it is still the file; anything
// else is moved back under its name.  Another user's file is at most moved
// within this folder for a moment; when it cannot go back it is kept
// under a name of its own (PutBack), and the folder holding it is not
// empty.  A process of the same user that lists the folder between the
// move and the second look can still exchange a file onto the fresh name;
// the window is that of two calls on a name it must first find.  A private folder for the move would
// not narrow it: the same user could enter it, and others cannot rename
// this job's entries where they may not remove them anyway.
Unlinked UnlinkAside(int folder, const std::string& leaf, const struct stat& file) {
  uint64_t bits;
  if (::getrandom(&bits, sizeof bits, 0) != sizeof bits) return Unlinked::kFailed;
  char aside[40];
  std::snprintf(aside, sizeof aside, "%s%016llx", kAsidePrefix, static_cast<unsigned long long>(bits));
  if (!MoveToFreshName(folder, leaf.c_str(), aside)) return Unlinked::kFailed;
  struct stat there;
  const bool still = ::fstatat(folder, aside, &there, AT_SYMLINK_NOFOLLOW) == 0 && SameObject(there, file);
  if (still && ::unlinkat(folder, aside, 0) == 0) return Unlinked::kDone;
  const int why = errno;
  PutBack(folder, aside, leaf, bits);
  errno = why;
  return still ? Unlinked::kFailed : Unlinked::kOtherFile;
}

// Removes the empty folder `leaf` inside `parent` only while its name
// refers to the folder `held` describes; true when it is gone, also when
// another process removed it first.  Between this look and the rmdir only
// an empty folder could be swapped in, and nothing is lost with it.
bool RemoveFolderStill(int parent, const std::string& leaf, const struct stat& held) {
  struct stat now;
  if (::fstatat(parent, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return S_ISDIR(now.st_mode) && SameObject(now, held) &&
         (::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// One folder on a walk's way down.
struct Level {
  std::string name;                ///< its name in the folder above; empty at the top
  struct stat held;                ///< the folder as opened
  std::vector<std::string> names;  ///< its entries still to look at, the next one last
  bool all_gone = true;            ///< EmptySeen: nothing of it stayed so far
};

// Where a walk below a folder is, with the folders above it as a stack of
// levels on the heap: the walk holds a descriptor of the folder it is in
// (none at the top, which is the caller's), and one more while it lists a
// folder or moves to the next.
class TreeWalk {
 public:
  // Starts at the open folder `top`; Done() when it cannot be looked at.
  explicit TreeWalk(int top) : top_(top) {
    Level level;
    if (::fstat(top, &level.held) != 0) return;
    levels_.push_back(std::move(level));
    List();
  }

  bool Done() const { return levels_.empty(); }
  // The folder the walk is in, and its level.
  int folder() const { return below_.valid() ? below_.get() : top_; }
  Level& level() { return levels_.back(); }
  // True at the top folder.
  bool AtTop() const { return levels_.size() == 1; }

  // Goes into the folder `name` of the current one while it is the folder
  // the look `st` found; false when it is not, or cannot be opened.
  bool Enter(const std::string& name, const struct stat& st) {
    Descriptor inner(OpenForListing(folder(), name));
    Level level;
    if (!inner.valid() || ::fstat(inner.get(), &level.held) != 0 || !SameObject(level.held, st))
      return false;
    level.name = name;
    below_ = std::move(inner);
    levels_.push_back(std::move(level));
    List();
    return true;
  }

  // Leaves the current folder, its level moved into *left, for the folder
  // above; false (and Done()) when that is no longer the folder the walk
  // came down through.  At the top the walk is Done().
  bool Leave(Level* left) {
    *left = std::move(levels_.back());
    levels_.pop_back();
    if (levels_.empty() || AtTop()) {
      below_.Reset();
      return true;
    }
    Descriptor up(::openat(below_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!up.valid() || ::fstat(up.get(), &st) != 0 || !SameObject(st, levels_.back().held)) {
      levels_.clear();
      below_.Reset();
      return false;
    }
    below_ = std::move(up);
    return true;
  }

 private:
  // Lists the folder just entered.  One that cannot be listed counts as
  // empty only when it is gone (a folder removed, as it is being walked,
  // lists as missing), else as holding something that stays.
  void List() {
    Level& level = levels_.back();
    if (!ListNames(folder(), &level.names)) {
      level.names.clear();
      level.all_gone = errno == ENOENT;
    }
  }

  int top_;                    ///< borrowed
  Descriptor below_;           ///< the folder the walk is in, below the top
  std::vector<Level> levels_;  ///< from the top down to the folder the walk is in
};

// Empties the open folder `folder` of what `seen` holds.  True when
// nothing is left.
bool EmptySeen(int folder, const SeenTree& seen) {
  TreeWalk walk(folder);
  while (!walk.Done()) {
    Level& level = walk.level();
    if (level.names.empty()) {
      Level left;
      if (!walk.Leave(&left)) return false;
      if (walk.Done()) return left.all_gone;
      Level& above = walk.level();
      above.all_gone =
          left.all_gone && RemoveFolderStill(walk.folder(), left.name, left.held) && above.all_gone;
      continue;
    }
    const std::string name = std::move(level.names.back());
    level.names.pop_back();
    struct stat st;
    if (::fstatat(walk.folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      level.all_gone = level.all_gone && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // Every unlink inside goes through the descriptor the walk opened
      // and checked: a folder that took the name after the look is never
      // the one emptied.
      if (!seen.HasFolder(st) || !walk.Enter(name, st)) level.all_gone = false;
    } else if (seen.HasFile(st)) {
      const Unlinked unlinked = UnlinkAside(walk.folder(), name, st);
      level.all_gone = (unlinked == Unlinked::kDone || (unlinked == Unlinked::kFailed && errno == ENOENT)) &&
                       level.all_gone;
    } else {
      level.all_gone = false;
    }
  }
  return false;
}

}  // namespace

bool SameObject(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsAsideName(const std::string& name) {
  const size_t prefix = sizeof(kAsidePrefix) - 1;
  return name.size() == prefix + 16 && name.compare(0, prefix, kAsidePrefix) == 0 &&
         std::all_of(name.begin() + prefix, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    Reset(other.fd_);
    other.fd_ = -1;
  }
  return *this;
}

void Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool OpenFolder(const std::filesystem::path& path, Descriptor* folder) {
  folder->Reset(::open(path.c_str(), kFolderFlags));
  return folder->valid();
}

bool OpenFolderIn(int parent, const std::string& name, Descriptor* folder) {
  folder->Reset(::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW));
  return folder->valid();
}

bool MakeFreshFolderIn(int parent, const std::string& name, Descriptor* folder) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 || !OpenFolderIn(parent, name, folder)) return false;
  if (SeenEmpty(folder->get())) return true;
  folder->Reset();
  return false;
}

bool SeenEmpty(int folder) {
  std::vector<std::string> names;
  const bool listed = ListNames(folder, &names);
  if (listed && !names.empty()) errno = EEXIST;
  return listed && names.empty();
}

WalkResult WalkFolders(int root, std::string_view folders, bool create, Descriptor* folder,
                       SeenTree* made) {
  Descriptor current(::openat(root, ".", kFolderFlags));
  if (!current.valid()) return WalkResult::kFailed;
  for (size_t at = 0; at < folders.size();) {
    size_t slash = folders.find('/', at);
    if (slash == std::string_view::npos) slash = folders.size();
    const std::string part(folders.substr(at, slash - at));
    Descriptor next;
    bool made_now = false;
    if (!OpenFolderIn(current.get(), part, &next) && errno == ENOENT && create) {
      made_now = ::mkdirat(current.get(), part.c_str(), 0777) == 0;
      if (made_now || errno == EEXIST) OpenFolderIn(current.get(), part, &next);
    }
    if (!next.valid()) return Classify(current.get(), part, errno);
    if (made_now && made) made->NoteOpen(next.get());
    current = std::move(next);
    at = slash + 1;
  }
  *folder = std::move(current);
  return WalkResult::kDone;
}

void SplitName(std::string_view name, std::string_view* folders, std::string* leaf) {
  const size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    *folders = {};
    leaf->assign(name);
  } else {
    *folders = name.substr(0, slash);
    leaf->assign(name.substr(slash + 1));
  }
}

bool ChangeModeAt(int folder, const std::string& leaf, mode_t mode, bool want_folder) {
  const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (want_folder ? O_DIRECTORY : 0);
  const Descriptor entry(::openat(folder, leaf.c_str(), flags));
  struct stat st;
  if (!entry.valid() || ::fstat(entry.get(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  if (ChangeModeOfPathDescriptor(entry.get(), mode)) return true;
  // Without /proc: an ordinary descriptor of the same object.  O_NONBLOCK
  // keeps a FIFO from blocking the open.
  const Descriptor readable(
      ::openat(folder, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC |
                                         (want_folder ? O_DIRECTORY : 0)));
  struct stat again;
  return readable.valid() && ::fstat(readable.get(), &again) == 0 && again.st_dev == st.st_dev &&
         again.st_ino == st.st_ino && ::fchmod(readable.get(), mode) == 0;
}

bool RemoveAt(int folder, const std::string& leaf, std::error_code& ec) {
  ec.clear();
  if (::unlinkat(folder, leaf.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno == EISDIR && (::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)) {
    return true;
  }
  ec.assign(errno, std::generic_category());
  return false;
}

Unlinked UnlinkIfStill(int folder, const std::string& leaf, const struct stat& file) {
  struct stat named;
  if (::fstatat(folder, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return Unlinked::kFailed;
  return SameObject(named, file) ? UnlinkAside(folder, leaf, file) : Unlinked::kOtherFile;
}

bool ListNames(int folder, std::vector<std::string>* names) {
  const int fd = OpenForListing(folder, ".");
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int why = errno;
    ::close(fd);
    errno = why;
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const int why = errno;
  ::closedir(dir);
  errno = why;
  return why == 0;
}

std::vector<std::string> NamesIn(int folder) {
  std::vector<std::string> names;
  if (!ListNames(folder, &names)) names.clear();
  return names;
}

void SeenTree::Note(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    folders.insert(IdentityOf(st));
    return;
  }
  NoteFiles({IdentityOf(st)});
}

bool SeenTree::NoteOpen(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  Note(st);
  return true;
}

void SeenTree::NoteFiles(std::vector<Identity> more) {
  std::sort(more.begin(), more.end());
  const size_t old = files.size();
  files.insert(files.end(), more.begin(), more.end());
  std::inplace_merge(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(old), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
}

void SeenTree::Merge(const SeenTree& other) {
  folders.insert(other.folders.begin(), other.folders.end());
  NoteFiles(other.files);
}

bool SeenTree::HasFolder(const struct stat& st) const {
  return S_ISDIR(st.st_mode) && folders.count(IdentityOf(st)) != 0;
}

bool SeenTree::HasFile(const struct stat& st) const {
  return !S_ISDIR(st.st_mode) && std::binary_search(files.begin(), files.end(), IdentityOf(st));
}

void SeeTree(int folder, SeenTree* seen) {
  TreeWalk walk(folder);
  if (walk.Done()) return;
  const dev_t device = walk.level().held.st_dev;
  std::vector<SeenTree::Identity> files;
  while (!walk.Done()) {
    Level& level = walk.level();
    if (level.names.empty()) {
      Level left;
      walk.Leave(&left);
      continue;
    }
    const std::string name = std::move(level.names.back());
    level.names.pop_back();
    struct stat st;
    if (::fstatat(walk.folder(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      files.push_back(IdentityOf(st));
      continue;
    }
    if (st.st_dev == device && walk.Enter(name, st)) seen->Note(walk.level().held);
  }
  seen->NoteFiles(std::move(files));
}

bool RemoveTreeThrough(int parent, const std::string& name, int folder, const SeenTree& seen) {
  struct stat held;
  return EmptySeen(folder, seen) && ::fstat(folder, &held) == 0 &&
         RemoveFolderStill(parent, name, held);
}

}  // namespace kzel
