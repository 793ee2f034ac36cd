// \file
// \brief Files found at a name, taken over: see file_takeover.hpp.
#include "io/removal/file_takeover.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/byte_streams.hpp"
#include "engine/layout/archive_layout.hpp"
#include "engine/recovery/written_end.hpp"

#include "io/removal/aside_leftovers.hpp"
#include "io/common/file_helpers.hpp"
#include "io/removal/file_removal.hpp"
#include "io/common/folder_descriptors.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

using OpenProblem = PartialOpenProblem;

// Opens `leaf` in `folder` for reading and writing, never through a link
// nor waiting on a pipe: made here when missing (*made), else as found
// there, unless `exclusive`, which only makes.  A found file is opened
// with O_CREAT all the same: in a sticky folder others can write, the
// kernel (fs.protected_regular) then refuses another user's file, which a
// plain open would hand over.  A file made by that second open (the first
// one's vanished in between) counts as found: it is this user's all the
// same, and is taken over.
int OpenOrMake(int folder, const std::string& leaf, bool exclusive, bool* made) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_CREAT;
  const FileCalls& calls = CurrentFileCalls();
  const int fd = calls.open_at(folder, leaf.c_str(), flags | O_EXCL, 0666);
  *made = fd >= 0;
  if (fd >= 0 || exclusive || errno != EEXIST) return fd;
  return calls.open_at(folder, leaf.c_str(), flags, 0666);
}

// Whether a file of status `st` belongs to another user than the job's.
bool OthersFile(const struct stat& st) { return st.st_uid != ::geteuid(); }

// Whether the name `leaf` in `folder` is another user's file; asked only to
// tell a refusal in words, so errno stays as the refused call left it.
bool OthersFileAt(int folder, const std::string& leaf) {
  const int why = errno;
  struct stat st;
  const bool others = ::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && OthersFile(st);
  errno = why;
  return others;
}

// Whether the regular file the open found (or made) may be written through:
// one this open made, or the job's user's own, and in either case with no
// other name.  Anything else is not this job's to empty, whoever left it.
bool MayWriteThrough(const PartialOpen& partial) {
  return partial.seen.st_nlink <= 1 && (partial.made || !OthersFile(partial.seen));
}

// Opens `leaf` in `folder` (OpenOrMake), refuses anything but a regular
// file, and takes the file's lock through a second descriptor.
bool OpenLocked(int folder, const std::string& leaf, bool exclusive, PartialOpen* partial) {
  bool made = false;
  partial->made = false;
  partial->fd = OpenOrMake(folder, leaf, exclusive, &made);
  // A name taken between the removal and the exclusive create is another
  // job's new partial file.
  if (partial->fd < 0) {
    if (exclusive && errno == EEXIST) return partial->Refuse(OpenProblem::kInUse);
    const bool denied = errno == EACCES || errno == EPERM;
    return partial->Refuse(denied && OthersFileAt(folder, leaf) ? OpenProblem::kOthers : OpenProblem::kSystem);
  }
  if (::fstat(partial->fd, &partial->seen) != 0) return partial->Refuse(OpenProblem::kSystem);
  partial->made = made;
  if (!S_ISREG(partial->seen.st_mode)) return partial->Refuse(OpenProblem::kNotRegular);
  partial->lock = ::fcntl(partial->fd, F_DUPFD_CLOEXEC, 0);
  if (partial->lock < 0) return partial->Refuse(OpenProblem::kSystem);
  switch (LockFile(partial->lock, LOCK_EX | LOCK_NB)) {
    case LockResult::kLocked:
      return true;
    case LockResult::kHeld:
      return partial->Refuse(OthersFile(partial->seen) ? OpenProblem::kOthersInUse : OpenProblem::kInUse);
    // Where nothing can be locked a file made here is written unlocked, as
    // extraction does; one found there may be another job's and stays.
    case LockResult::kNoLocks:
      return made || partial->Refuse(OpenProblem::kCannotLock);
    case LockResult::kFailed:
      break;
  }
  return partial->Refuse(OpenProblem::kSystem);
}

// Removes the name `leaf` of the locked file just opened, only while the
// name still refers to it.  Another user's file whose name this user may
// not remove (a sticky folder) is refused as such.
bool UnlinkLockedName(int folder, const std::string& leaf, PartialOpen* partial) {
  switch (UnlinkIfStill(folder, leaf, partial->seen)) {
    case Unlinked::kDone:
      partial->Close();
      return true;
    case Unlinked::kOtherFile:  // another file under the name since the open: another job's
      return partial->Refuse(OpenProblem::kInUse);
    case Unlinked::kFailed:
      break;
  }
  const bool denied = errno == EACCES || errno == EPERM;
  return partial->Refuse(denied && OthersFile(partial->seen) ? OpenProblem::kOthers : OpenProblem::kSystem);
}

// After a refusal, removes the partial file this open made only where no
// other job can be writing it.  Between the make and the lock another job
// of the same archive may have found the file and taken it over, and a
// job writes a file it found only under that file's lock: the file goes
// when this open can take the lock itself (or holds it already), or where
// the file system has no locks at all (there a job refuses a file it
// finds).  A lock held elsewhere, or one the system fails to give, leaves
// the file where it is.
void RemoveMadeFileIfUnclaimed(int folder, const std::string& leaf, const PartialOpen& partial) {
  const LockResult lock = LockFile(partial.fd, LOCK_EX | LOCK_NB);
  if (lock == LockResult::kLocked || lock == LockResult::kNoLocks) {
    UnlinkIfStill(folder, leaf, partial.seen);
  }
}

// Whether `st` describes one of `files`.
bool IsOneOf(const struct stat& st, const std::vector<FileIdentity>& files) {
  return std::any_of(files.begin(), files.end(), [&](const FileIdentity& file) { return IsTheFile(st, file); });
}

// The open file's bytes as an archive's reader reads them, through the
// descriptor: its size as fstat told it when it was opened.
class OpenFileSource final : public ArchiveSource {
 public:
  explicit OpenFileSource(const PartialOpen& partial) : partial_(partial) {}
  uint64_t Size() override { return static_cast<uint64_t>(partial_.seen.st_size); }
  bool ReadAt(uint64_t offset, void* dst, size_t n) override {
    return offset <= Size() && n <= Size() - offset && ReadBytesAt(partial_.fd, offset, dst, n);
  }

 private:
  const PartialOpen& partial_;
};

// Whether the open file is what a killed job of this system left at its
// partial name: the user's own, of no other name, and empty (killed before
// its first write) or beginning with the archives' magic, which every
// archive this system writes begins with from its first write, and not
// ending as a finished archive does (a job writes that end last, before
// the file gets its name: a whole archive at that name is the user's, a
// copy saved there).  Read through the descriptor the lock is on.
bool KilledJobsPartialFile(const PartialOpen& partial) {
  if (OthersFile(partial.seen) || partial.seen.st_nlink != 1) return false;
  if (partial.seen.st_size == 0) return true;
  uint8_t start[kMagicSize] = {};
  if (!ReadBytesAt(partial.fd, 0, start, sizeof start) || std::memcmp(start, kArchiveMagic, kMagicSize) != 0)
    return false;
  OpenFileSource file(partial);
  return !EndsAsWritten(file);
}

// Whether the file the open found is one of `inputs` that is not to be
// taken over (refused as such): the job reads it, and emptying it would
// lose the user's data.  A killed job's partial file met below an input
// folder is no such input: the job leaves it out of what it reads.
bool IsKeptInput(PartialOpen* partial, const PartialFileInputs* inputs) {
  if (partial->made || !inputs) return false;
  const bool named = IsOneOf(partial->seen, inputs->named);
  if (!named && !IsOneOf(partial->seen, inputs->found)) return false;
  if (!named && KilledJobsPartialFile(*partial)) return false;
  return !partial->Refuse(OpenProblem::kInput);
}

// Empties the open partial file, lets its writes block again and hands it
// to stdio.
FILE* StartWriting(PartialOpen* partial) {
  if (::ftruncate(partial->fd, 0) != 0 ||
      ::fcntl(partial->fd, F_SETFL, ::fcntl(partial->fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    partial->Refuse(OpenProblem::kSystem);
    return nullptr;
  }
  FILE* f = ::fdopen(partial->fd, "w+b");
  if (!f) partial->Refuse(OpenProblem::kSystem);
  return f;
}

}  // namespace

LockResult LockFile(int fd, int operation) {
  while (CurrentFileCalls().flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockResult::kHeld;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EBADF) return LockResult::kNoLocks;
    return LockResult::kFailed;
  }
  return LockResult::kLocked;
}

FILE* OpenPartialFile(const fs::path& path, PartialOpen* partial, const PartialFileInputs* inputs) {
  Descriptor folder;
  if (!OpenFolderHolding(path, &folder)) {
    partial->Refuse(OpenProblem::kSystem);
    return nullptr;
  }
  // A partial file a dead job had moved aside to remove goes first.
  RemoveLeftAsideFiles(folder.get());
  const std::string leaf = path.filename().string();
  FILE* f = nullptr;
  if (OpenLocked(folder.get(), leaf, false, partial) && !IsKeptInput(partial, inputs) &&
      (MayWriteThrough(*partial) || (UnlinkLockedName(folder.get(), leaf, partial) &&
                                     OpenLocked(folder.get(), leaf, true, partial)))) {
    f = StartWriting(partial);
  }
  if (!f) {
    if (partial->made) RemoveMadeFileIfUnclaimed(folder.get(), leaf, *partial);
    partial->Close();
  }
  return f;
}

}  // namespace kzel
