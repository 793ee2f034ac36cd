// \file
// \brief Descriptor-relative file-system operations: see folder_descriptors.hpp.
#include "io/common/folder_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "io/common/file_helpers.hpp"

namespace kzel {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Why opening `name` in `parent` as a folder failed with error `error`.
WalkResult Classify(int parent, const std::string& name, int error) {
  if (error == ENAMETOOLONG) return WalkResult::kTooLong;
  if (error == ENOENT) return WalkResult::kMissing;
  struct stat st;
  const bool link = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  errno = error;  // the open's reason, whatever the look found
  return link ? WalkResult::kLink : WalkResult::kFailed;
}

// Changes the mode of what an O_PATH descriptor names.  fchmod refuses
// O_PATH descriptors, so the change goes through the descriptor's entry in
// /proc, which names the object itself, not a path that could be swapped.
bool ChangeModeOfPathDescriptor(int fd, mode_t mode) {
  char proc[48];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::chmod(proc, mode) == 0;
}

// The most bytes of a path the kernel takes in one call, without its end
// byte.
constexpr size_t kMostAtOnce = PATH_MAX - 1;

// The end of the stretch of `folders` from `at` that one call may open:
// the end of the last whole folder name within kMostAtOnce bytes, or of
// the first one when it alone is longer.
size_t StretchEnd(std::string_view folders, size_t at) {
  if (folders.size() - at <= kMostAtOnce) return folders.size();
  const size_t slash = folders.rfind('/', at + kMostAtOnce);
  if (slash != std::string_view::npos && slash > at) return slash;
  const size_t next = folders.find('/', at);
  return next == std::string_view::npos ? folders.size() : next;
}

// Opens `path` (several folders) below `from` in one call, never through a
// link on its way or at its end, and never above `from`; invalid when it
// cannot (a folder missing, a link, a kernel without openat2).
Descriptor OpenBeneath(int from, const std::string& path) {
  return Descriptor(CurrentFileCalls().open_folder(from, path.c_str(), kFolderFlags | O_NOFOLLOW,
                                                   RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS));
}

using OpenFolderCall = int (*)(int folder, const char* path, int flags, uint64_t resolve);

// The folder-opening call found to have no openat2 at all: a kernel
// without it (ENOSYS), or a sandbox whose filter refuses it (EPERM) even
// for a plain path.  Walks go a folder at a time from then on, without
// trying it again on every stretch.  Known by the call, so that a test's
// stand-in refusing it is not taken for the system's.
std::atomic<OpenFolderCall>& CallWithoutOpenat2() {
  static std::atomic<OpenFolderCall> call{nullptr};
  return call;
}

// Whether openat2 failing with `error` from `from` is the call refused
// rather than the path: ENOSYS, or EPERM where "." alone is refused too (a
// link on the way is ELOOP, a way out EXDEV: the path's).
bool Openat2Refused(OpenFolderCall open_folder, int from, int error) {
  if (error == ENOSYS) return true;
  if (error != EPERM) return false;
  const Descriptor plain(open_folder(from, ".", kFolderFlags, RESOLVE_BENEATH));
  return !plain.valid() && (errno == EPERM || errno == ENOSYS);
}

// Moves *current down the longest run of the folders of `stretch` (at most
// kMostAtOnce bytes) that opens in one call: the whole stretch when it
// can, else the deepest of its folders that opens, found by halving (one
// call for each halving of its count of folders).  The length of
// `stretch` taken (0 for none, all of it for every folder).
size_t OpenAtOnce(Descriptor* current, std::string_view stretch) {
  const OpenFolderCall open_folder = CurrentFileCalls().open_folder;
  if (CallWithoutOpenat2().load(std::memory_order_relaxed) == open_folder) return 0;
  if (Descriptor whole = OpenBeneath(current->get(), std::string(stretch)); whole.valid()) {
    *current = std::move(whole);
    return stretch.size();
  }
  // Without openat2 no part of it opens either.
  if (Openat2Refused(open_folder, current->get(), errno)) {
    CallWithoutOpenat2().store(open_folder, std::memory_order_relaxed);
    return 0;
  }
  // The ends of the stretch's folders before its last, and the one found.
  std::vector<size_t> ends;
  for (size_t slash = stretch.find('/'); slash != std::string_view::npos; slash = stretch.find('/', slash + 1))
    ends.push_back(slash);
  size_t low = 0;  // the folders known to open
  size_t high = ends.size() + 1;  // a count known not to
  Descriptor deepest;
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    Descriptor tried = OpenBeneath(current->get(), std::string(stretch.substr(0, ends[middle - 1])));
    if (tried.valid()) {
      low = middle;
      deepest = std::move(tried);
    } else {
      high = middle;
    }
  }
  if (low == 0) return 0;
  *current = std::move(deepest);
  return ends[low - 1];
}

// Walks *current down `folders` one at a time (see WalkFolders).
WalkResult WalkOneByOne(Descriptor* current, std::string_view folders, bool create, SeenTree* made) {
  for (size_t at = 0; at < folders.size();) {
    size_t slash = folders.find('/', at);
    if (slash == std::string_view::npos) slash = folders.size();
    const std::string part(folders.substr(at, slash - at));
    Descriptor next;
    bool made_now = false;
    if (!OpenFolderIn(current->get(), part, &next) && errno == ENOENT && create) {
      made_now = ::mkdirat(current->get(), part.c_str(), 0777) == 0;
      if (made_now || errno == EEXIST) OpenFolderIn(current->get(), part, &next);
    }
    if (!next.valid()) return Classify(current->get(), part, errno);
    if (made_now && made) made->NoteOpen(next.get());
    *current = std::move(next);
    at = slash + 1;
  }
  return WalkResult::kDone;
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
  folder->Reset(CurrentFileCalls().open_folder(parent, name.c_str(), kFolderFlags | O_NOFOLLOW, 0));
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
    const size_t end = StretchEnd(folders, at);
    const std::string_view stretch = folders.substr(at, end - at);
    // The folders of the stretch that can be opened at once, then one at a
    // time what is left: a folder missing is made there, and a failure is
    // told for the folder it met.
    const size_t opened = OpenAtOnce(&current, stretch);
    if (opened < stretch.size()) {
      const WalkResult result =
          WalkOneByOne(&current, stretch.substr(opened == 0 ? 0 : opened + 1), create, made);
      if (result != WalkResult::kDone) return result;
    }
    at = end + 1;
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
