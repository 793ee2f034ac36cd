// \file
// \brief Descriptor-relative file-system operations: see folder_descriptors.hpp.
#include "io/common/folder_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

}  // namespace

bool MountOf(int folder, FolderMount* mount) {
  struct statx st;
  if (::statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0) return false;
  mount->device = makedev(st.stx_dev_major, st.stx_dev_minor);
  mount->id = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
  return true;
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

bool OpenFolderHolding(const std::filesystem::path& path, Descriptor* folder) {
  return OpenFolder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), folder);
}

bool OpenFolderIn(int parent, const std::string& name, Descriptor* folder) {
  folder->Reset(::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW));
  return folder->valid();
}

int OpenForListing(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
  return readable.valid() && ::fstat(readable.get(), &again) == 0 && SameObject(again, st) &&
         ::fchmod(readable.get(), mode) == 0;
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

}  // namespace kzel
