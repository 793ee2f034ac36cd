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

// Whether `st` describes the folder `seen` recorded.
bool IsFolderSeen(const struct stat& st, const FolderSeen& seen) {
  return S_ISDIR(st.st_mode) && st.st_dev == seen.device && st.st_ino == seen.inode;
}

// Removes the empty folder `seen` inside `parent` only while its name
// refers to that folder; true when it is gone.  Between this look and the
// rmdir only an empty folder could be swapped in, and nothing is lost with
// it.
bool RemoveFolderStill(int parent, const FolderSeen& seen) {
  struct stat now;
  return ::fstatat(parent, seen.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && IsFolderSeen(now, seen) &&
         ::unlinkat(parent, seen.name.c_str(), AT_REMOVEDIR) == 0;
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

WalkResult WalkFolders(int root, std::string_view folders, bool create, Descriptor* folder) {
  Descriptor current(::openat(root, ".", kFolderFlags));
  if (!current.valid()) return WalkResult::kFailed;
  for (size_t at = 0; at < folders.size();) {
    size_t slash = folders.find('/', at);
    if (slash == std::string_view::npos) slash = folders.size();
    const std::string part(folders.substr(at, slash - at));
    Descriptor next;
    if (!OpenFolderIn(current.get(), part, &next) && errno == ENOENT && create &&
        (::mkdirat(current.get(), part.c_str(), 0777) == 0 || errno == EEXIST)) {
      OpenFolderIn(current.get(), part, &next);
    }
    if (!next.valid()) return Classify(current.get(), part, errno);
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

std::vector<std::string> NamesIn(int folder) {
  const int fd = OpenForListing(folder, ".");
  return fd < 0 ? std::vector<std::string>() : ListAndClose(fd);
}

FolderSeen SeeFolder(int fd, std::string name) {
  FolderSeen seen{std::move(name)};
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
  }
  return seen;
}

bool RemoveTwoLevelsThrough(int parent, const std::string& name, int folder,
                            const std::vector<FolderSeen>& subfolders) {
  for (const FolderSeen& sub : subfolders) {
    // The check and every unlink go through this one descriptor: a folder
    // that took the name after the check is never the one emptied.
    const Descriptor inner(OpenForListing(folder, sub.name));
    struct stat held;
    if (!inner.valid() || ::fstat(inner.get(), &held) != 0 || !IsFolderSeen(held, sub)) continue;
    for (const std::string& file : NamesIn(inner.get())) {
      std::error_code ec;
      RemoveAt(inner.get(), file, ec);
    }
    RemoveFolderStill(folder, sub);
  }
  return RemoveFolderStill(parent, SeeFolder(folder, name));
}

}  // namespace kzel
