// \file
// \brief Archive files on disk: see archive_files.hpp.
#include "io/archive_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "base/checked_math.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "io/folder_descriptors.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

using OpenProblem = FileArchiveSink::OpenProblem;

// The most times the partial file is made again when it vanished between
// finding it there and opening it.
constexpr int kOpenAttempts = 4;

// Where OpenPartialFile stands: the partial file's descriptor and a second
// one that holds its lock (where the file system can lock), whether this
// open made the file and what it is, or why they are missing.
struct PartialOpen {
  int fd = -1;
  int lock = -1;
  bool made = false;     ///< this open made the file `seen` describes
  struct stat seen = {}; ///< the open file, once fstat told
  OpenProblem problem = OpenProblem::kNone;
  int error = 0;

  // Records why; errno is read here, right after the call that failed.
  bool Refuse(OpenProblem why) {
    error = why == OpenProblem::kSystem ? errno : 0;
    problem = why;
    return false;
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    if (lock >= 0) ::close(lock);
    fd = lock = -1;
  }
};

// Opens `leaf` in `folder` for reading and writing, never through a link
// nor waiting on a pipe: made here when missing (*made), else as found
// there, unless `exclusive`, which only makes.
int OpenOrMake(int folder, const std::string& leaf, bool exclusive, bool* made) {
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  const FileCalls& calls = CurrentFileCalls();
  for (int attempt = 1;; ++attempt) {
    const int fd = calls.open_at(folder, leaf.c_str(), flags | O_CREAT | O_EXCL, 0666);
    *made = fd >= 0;
    if (fd >= 0 || exclusive || errno != EEXIST) return fd;
    const int found = calls.open_at(folder, leaf.c_str(), flags, 0);
    if (found >= 0 || errno != ENOENT || attempt == kOpenAttempts) return found;
  }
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
    return partial->Refuse(exclusive && errno == EEXIST ? OpenProblem::kInUse : OpenProblem::kSystem);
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
      return partial->Refuse(OpenProblem::kInUse);
    // Where nothing can be locked a file made here is written unlocked, as
    // extraction does; one found there may be another job's and stays.
    case LockResult::kNoLocks:
      return made || partial->Refuse(OpenProblem::kCannotLock);
    case LockResult::kFailed:
      break;
  }
  return partial->Refuse(OpenProblem::kSystem);
}

// The folder that holds `path`, for calls relative to it.
int OpenFolderOf(const fs::path& path) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The partial files the sinks of this process hold, by device and inode:
// a hurried exit removes only these (RemoveHeldPartialFile).  A file stays
// listed until its sink is about to close it, so no other file can take
// its inode meanwhile.
struct HeldFiles {
  std::mutex mutex;
  std::set<std::pair<dev_t, ino_t>> files;
};
HeldFiles& Held() {
  static HeldFiles held;
  return held;
}

// Removes the name `leaf` of the locked file just opened, only while the
// name still refers to it.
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
  return partial->Refuse(OpenProblem::kSystem);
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

// Opens path for reading and writing, created or emptied, refusing a
// symbolic link or anything but a regular file at that name.  The file is
// locked (flock) through a second descriptor, partial->lock, held until the
// sink is done with the name: a partial file an earlier run left when its
// process died is taken over and emptied, one that a running job holds is
// never touched.  A file with other names besides this one is not ours
// to empty: its partial name goes (under its lock) and a new file takes
// it.  A refusal removes a file this open made unless another job may
// have taken it over (RemoveMadeFileIfUnclaimed).  Every step after the
// folder is relative to that folder.
FILE* OpenPartialFile(const fs::path& path, PartialOpen* partial) {
  const Descriptor folder(OpenFolderOf(path));
  if (!folder.valid()) {
    partial->Refuse(OpenProblem::kSystem);
    return nullptr;
  }
  const std::string leaf = path.filename().string();
  FILE* f = nullptr;
  if (OpenLocked(folder.get(), leaf, false, partial) &&
      (partial->seen.st_nlink <= 1 || (UnlinkLockedName(folder.get(), leaf, partial) &&
                                       OpenLocked(folder.get(), leaf, true, partial)))) {
    f = StartWriting(partial);
  }
  if (!f) {
    if (partial->made) RemoveMadeFileIfUnclaimed(folder.get(), leaf, *partial);
    partial->Close();
  }
  return f;
}

}  // namespace

FileArchiveSink::FileArchiveSink(const std::string& path)
    : final_path_(path), partial_path_(path + ".partial") {
  PartialOpen partial;
  file_.file = OpenPartialFile(partial_path_, &partial);
  lock_ = partial.lock;
  error_ = partial.error;
  problem_ = partial.problem;
  created_ = file_.file != nullptr;
  if (!created_) return;
  std::setvbuf(file_.file, nullptr, _IOFBF, kStdioBuffer);
  held_ = partial.seen;
  HeldFiles& held = Held();
  const std::lock_guard<std::mutex> lock(held.mutex);
  held.files.emplace(held_.st_dev, held_.st_ino);
}

FileArchiveSink::~FileArchiveSink() {
  CloseFile(&file_);
  if (created_) {
    HeldFiles& held = Held();
    {
      const std::lock_guard<std::mutex> lock(held.mutex);
      held.files.erase({held_.st_dev, held_.st_ino});
    }
    // Only the file this sink holds goes: the partial name may lead to
    // another file by now (one moved there, or another job's partial file
    // once ours was removed by hand).
    const Descriptor folder(OpenFolderOf(partial_path_));
    if (!committed_ && folder.valid()) UnlinkIfStill(folder.get(), partial_path_.filename().string(), held_);
  }
  if (lock_ >= 0) ::close(lock_);  // only once the name is free of it
}

void RemoveHeldPartialFile(const std::string& partial_path) {
  const fs::path path(partial_path);
  const Descriptor folder(OpenFolderOf(path));
  const std::string leaf = path.filename().string();
  struct stat named;
  if (!folder.valid() || ::fstatat(folder.get(), leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  // Under the list's lock the sink cannot let go of the file meanwhile.
  HeldFiles& held = Held();
  const std::lock_guard<std::mutex> lock(held.mutex);
  if (held.files.count({named.st_dev, named.st_ino})) UnlinkIfStill(folder.get(), leaf, named);
}

std::string FileArchiveSink::OpenFailure() const {
  const std::string shown = EscapedForMessage(final_path_.string());
  switch (problem_) {
    case OpenProblem::kInUse:
      return shown + ": another job is writing this archive";
    case OpenProblem::kNotRegular:
      return "cannot write " + shown + ": " + EscapedForMessage(partial_path_.string()) + " is not a regular file";
    case OpenProblem::kCannotLock:
      return "cannot write " + shown + ": " + EscapedForMessage(partial_path_.string()) +
             " is already there and this file system cannot lock it to tell whether another job "
             "is writing it (remove it if none is)";
    default:
      return WithReason("cannot write " + shown, last_error());
  }
}

std::string FileArchiveSink::CommitFailure() const {
  const std::string shown = EscapedForMessage(final_path_.string());
  if (!name_kept_) {
    return "cannot write " + shown + ": " + EscapedForMessage(partial_path_.string()) +
           " was removed or replaced while this job wrote it; " + shown + " was left as it was";
  }
  return WithReason("cannot write " + shown, last_error());
}

bool FileArchiveSink::Write(const void* data, size_t n) {
  if (!IsOpen() || !WriteBytes(&file_, data, n)) return false;
  size_ += n;
  Publish();
  return true;
}

bool FileArchiveSink::WriteAt(uint64_t offset, const void* data, size_t n) {
  if (!IsOpen() || !RangeInside(offset, n, size_)) return false;
  return SeekTo(&file_, offset) && WriteBytes(&file_, data, n) && SeekToEnd(&file_);
}

bool FileArchiveSink::Truncate(uint64_t size) {
  if (!IsOpen() || size > size_) return false;
  if (!FlushAndTruncate(&file_, size) || !SeekTo(&file_, size)) return false;
  size_ = size;
  Publish();
  return true;
}

bool FileArchiveSink::ReadAt(uint64_t offset, void* dst, size_t n) {
  if (!IsOpen() || !RangeInside(offset, n, size_)) return false;
  return SeekTo(&file_, offset) && ReadBytes(&file_, dst, n) && SeekToEnd(&file_);
}

bool FileArchiveSink::Finish() {
  if (IsOpen()) finished_ = CloseFile(&file_);
  return finished_;
}

bool FileArchiveSink::Commit() {
  if (committed_ || !Finish()) return false;
  // Only the file written here goes in place.  While this sink holds the
  // file's lock no other job removes or replaces its name (a job removes a
  // partial name only under that file's lock, and where nothing can be
  // locked a job refuses a partial file it did not make), so what remains
  // between this check and the rename is another program renaming by hand
  // in that instant: no rename takes its source by descriptor.
  struct stat named;
  const bool found = ::lstat(partial_path_.c_str(), &named) == 0;
  if (!found && errno != ENOENT) {
    error_ = errno;
    return false;
  }
  if (!found || !SameObject(held_, named)) {
    name_kept_ = false;
    return false;
  }
  // One rename replaces an older archive atomically: until it succeeds the
  // old archive stays whole under its name.
  std::error_code ec;
  if (!RenamePath(partial_path_, final_path_, ec)) {  // the destructor removes it
    error_ = ec.value();
    return false;
  }
  committed_ = true;
  return true;
}

FileArchiveSource::FileArchiveSource(const std::string& path, bool whole_file) {
  std::error_code ec;
  uint64_t length = 0;
  if (!FileSize(path, &length, ec)) {
    error_ = ec.value();
    return;
  }
  if (OpenBufferedFile(&file_, path, "rb")) Start(length, whole_file);
}

FileArchiveSource::FileArchiveSource(int fd, bool whole_file) {
  struct stat seen;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0 || ::fstat(copy, &seen) != 0 || !(file_.file = ::fdopen(copy, "rb"))) {
    error_ = errno;
    if (copy >= 0) ::close(copy);
    return;
  }
  // The duplicate shares its position with the caller's descriptor, which
  // may stand anywhere: the first read seeks.
  position_ = ~0ull;
  Start(static_cast<uint64_t>(seen.st_size), whole_file);
}

void FileArchiveSource::Start(uint64_t length, bool whole_file) {
  size_ = length;
  // A recovery record at the end of the file is hidden from readers of the
  // archive; repair and the recovery checks ask for the whole file.
  RecoveryRecord record;
  if (ReadRecoveryTrailer(*this, length, &record)) {
    recovery_percent_ = static_cast<uint32_t>(record.percent);
    if (!whole_file) size_ = record.archive_size;
  }
}

bool FileArchiveSource::ReadAt(uint64_t offset, void* dst, size_t n) {
  if (!IsOpen() || !RangeInside(offset, n, size_)) return false;
  if (n == 0) return true;
  if (offset != position_ && !SeekTo(&file_, offset)) {
    position_ = ~0ull;
    return false;
  }
  if (!ReadBytes(&file_, dst, n)) {
    position_ = ~0ull;
    return false;
  }
  position_ = offset + n;
  return true;
}

}  // namespace kzel
