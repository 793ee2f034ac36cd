// \file
// \brief Descriptor-relative file-system operations: see folder_descriptors.hpp.
#include "io/folder_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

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

// The entries of an open folder other than "." and ".."; the descriptor
// is consumed.
std::vector<std::string> ListAndClose(int fd) {
  std::vector<std::string> names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// Opens a folder inside `parent` for listing, never through a link.
int OpenForListing(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::pair<uint64_t, uint64_t> IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Removes the empty folder `leaf` inside `parent` only while its name
// refers to the folder `held` describes; true when it is gone.  Between
// this look and the rmdir only an empty folder could be swapped in, and
// nothing is lost with it.
bool RemoveFolderStill(int parent, const std::string& leaf, const struct stat& held) {
  struct stat now;
  return ::fstatat(parent, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(now.st_mode) &&
         IdentityOf(now) == IdentityOf(held) && ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0;
}

// Opens the folder `name` of `folder` for listing, never through a link,
// into *inner, and its status into *held; true when it is the folder the
// look `st` found.
bool OpenSameFolder(int folder, const std::string& name, const struct stat& st, Descriptor* inner,
                    struct stat* held) {
  inner->Reset(OpenForListing(folder, name));
  return inner->valid() && ::fstat(inner->get(), held) == 0 && IdentityOf(*held) == IdentityOf(st);
}

// Empties the open folder `folder` of what `seen` holds; inside_noted:
// `folder` is itself one of seen's folders.  True when nothing is left.
bool EmptySeen(int folder, const SeenTree& seen, bool inside_noted) {
  bool all_gone = true;
  for (const std::string& name : NamesIn(folder)) {
    struct stat st, held;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      all_gone = all_gone && errno == ENOENT;
      continue;
    }
    Descriptor inner;
    if (S_ISDIR(st.st_mode)) {
      // The check and every unlink inside go through this one descriptor:
      // a folder that took the name after the look is never the one
      // emptied.
      all_gone = seen.HasFolder(st) && OpenSameFolder(folder, name, st, &inner, &held) &&
                 EmptySeen(inner.get(), seen, true) && RemoveFolderStill(folder, name, held) && all_gone;
    } else if (seen.HasFile(st) || (inside_noted && seen.any_file_inside)) {
      all_gone = (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) && all_gone;
    } else {
      all_gone = false;
    }
  }
  return all_gone;
}

}  // namespace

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
  if (NamesIn(folder->get()).empty()) return true;
  folder->Reset();
  errno = EEXIST;
  return false;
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
  if (named.st_dev != file.st_dev || named.st_ino != file.st_ino) return Unlinked::kOtherFile;
  return ::unlinkat(folder, leaf.c_str(), 0) == 0 ? Unlinked::kDone : Unlinked::kFailed;
}

std::vector<std::string> NamesIn(int folder) {
  const int fd = OpenForListing(folder, ".");
  return fd < 0 ? std::vector<std::string>() : ListAndClose(fd);
}

void SeenTree::Note(const struct stat& st) {
  (S_ISDIR(st.st_mode) ? folders : files).insert(IdentityOf(st));
}

bool SeenTree::NoteOpen(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  Note(st);
  return true;
}

void SeenTree::Merge(const SeenTree& other) {
  folders.insert(other.folders.begin(), other.folders.end());
  files.insert(other.files.begin(), other.files.end());
}

bool SeenTree::HasFolder(const struct stat& st) const {
  return S_ISDIR(st.st_mode) && folders.count(IdentityOf(st)) != 0;
}

bool SeenTree::HasFile(const struct stat& st) const {
  return !S_ISDIR(st.st_mode) && files.count(IdentityOf(st)) != 0;
}

void SeeTree(int folder, SeenTree* seen, bool only_noted) {
  struct stat top;
  if (::fstat(folder, &top) != 0) return;
  for (const std::string& name : NamesIn(folder)) {
    struct stat st, held;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      seen->Note(st);
      continue;
    }
    const bool enter = only_noted ? seen->HasFolder(st) : st.st_dev == top.st_dev;
    Descriptor inner;
    if (!enter || !OpenSameFolder(folder, name, st, &inner, &held)) continue;
    if (!only_noted) seen->Note(held);
    SeeTree(inner.get(), seen, only_noted);
  }
}

bool RemoveTreeThrough(int parent, const std::string& name, int folder, const SeenTree& seen) {
  struct stat held;
  return EmptySeen(folder, seen, false) && ::fstat(folder, &held) == 0 &&
         RemoveFolderStill(parent, name, held);
}

}  // namespace kzel
