// \file
// \brief What a job killed between a move aside and its unlink left: see
// aside_leftovers.hpp.
#include "io/removal/aside_leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/removal/file_removal.hpp"
#include "io/removal/file_takeover.hpp"
#include "io/common/folder_descriptors.hpp"

namespace kzel {

void RemoveLeftAsideFile(int folder, const std::string& name) {
  if (!IsAsideName(name)) return;
  // The look before the open keeps it from opening anything but this
  // user's regular file (a device, a pipe); the look through the open
  // descriptor is what counts.
  struct stat named;
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_uid != ::geteuid()) {
    return;
  }
  const Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened;
  if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_uid != ::geteuid() || LockFile(file.get(), LOCK_EX | LOCK_NB) != LockResult::kLocked) {
    return;
  }
  // Under its lock, and only while the name still leads to the file
  // opened; the lock goes with the descriptor, after the unlink.
  UnlinkIfStill(folder, name, opened);
}

void RemoveLeftAsideFiles(int folder) {
  for (const std::string& name : NamesIn(folder)) RemoveLeftAsideFile(folder, name);
}

}  // namespace kzel
