// \file
// \brief Files found at a name, taken over only where no running job
// holds them (see file_removal.hpp for the rules this home keeps): the
// lock that tells a running job's file from one a dead job left, and the
// partial file of an archive being written, made or taken over under that
// lock.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "io/common/file_identity.hpp"

namespace kzel {

// What taking a lock (flock) found.
enum class LockResult {
  kLocked,   ///< the lock is held through the descriptor
  kHeld,     ///< another descriptor holds it (only asked with LOCK_NB)
  kNoLocks,  ///< the file system cannot lock this at all
  kFailed,   ///< anything else; errno tells why
};
// Takes the flock `operation` on fd through the calls in force, again
// when a signal interrupts it.  File systems that cannot lock answer
// ENOLCK (NFS without its lock daemon), EOPNOTSUPP, or EBADF (NFS emulates
// flock with byte-range locks, which a folder opened read-only cannot
// take).  There no job can tell its own lock from another's: callers go
// on unlocked with what they made themselves and leave alone what they
// found.  errno stays as the call left it.
LockResult LockFile(int fd, int operation);

// Why the partial file did not open.
enum class PartialOpenProblem {
  kNone,        ///< it is open
  kSystem,      ///< a system call failed: PartialOpen::error tells why
  kNotRegular,  ///< something other than a regular file has the partial name
  kInUse,       ///< another job holds the partial file
  kOthersInUse, ///< another user's job holds their partial file
  kCannotLock,  ///< a partial file is there, and the file system cannot lock it
  kOthers,      ///< another user's file has the partial name, and this user may not open it or not remove it
  kInput,       ///< the file at the partial name is one the job reads, and no partial file of a killed job
};

// The files a job reads, by device and inode, for the open of its partial
// file: one of them at the partial name is the user's to keep, but for
// what a killed job left below an input folder (KilledJobsPartialFile).
struct PartialFileInputs {
  std::vector<FileIdentity> named;  ///< the inputs the user named: never taken over
  std::vector<FileIdentity> found;  ///< files met below input folders
};

// Where OpenPartialFile stands: the partial file's descriptor and a second
// one that holds its lock (where the file system can lock), whether this
// open made the file and what it is, or why they are missing.
struct PartialOpen {
  int fd = -1;
  int lock = -1;
  bool made = false;     ///< this open made the file `seen` describes
  struct stat seen = {}; ///< the open file, once fstat told
  PartialOpenProblem problem = PartialOpenProblem::kNone;
  int error = 0;

  // Records why; errno is read here, right after the call that failed.
  bool Refuse(PartialOpenProblem why) {
    error = why == PartialOpenProblem::kSystem ? errno : 0;
    problem = why;
    return false;
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    if (lock >= 0) ::close(lock);
    fd = lock = -1;
  }
};

// Opens path for reading and writing, created or emptied, refusing a
// symbolic link or anything but a regular file at that name.  The file is
// locked (flock) through a second descriptor, partial->lock, held until the
// sink is done with the name: a partial file an earlier run left when its
// process died is taken over and emptied, one that a running job holds is
// never touched.  A file with other names besides this one, or another
// user's that this user may open for writing, is not ours to empty: its
// partial name goes (under its lock) and a new file takes it, or, where
// this user may not remove that name (a sticky folder), the open is
// refused.  Another user's file this user may not open for writing (a root
// job's partial file in the user's folder) is refused as another user's
// (kOthers), even where its name could go: unopened, it cannot be locked,
// and nothing tells it from a file a job of that user writes.  A refusal
// removes a file this open made unless another job may have taken it over
// (RemoveMadeFileIfUnclaimed).  A file found there that is one of `inputs`
// is refused (kInput), its bytes untouched, unless it was met below an
// input folder and is what a killed job of this system left there: the
// user's own file of one name, empty or beginning as this system's archives
// do, and not ending as a finished one does.  That one is taken over as any partial file a dead job left, and the
// job leaves it out of what it reads.  Every step after the folder is
// relative to that folder.
FILE* OpenPartialFile(const std::filesystem::path& path, PartialOpen* partial,
                      const PartialFileInputs* inputs = nullptr);

}  // namespace kzel
