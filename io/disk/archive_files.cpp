// \file
// \brief Archive files on disk: see archive_files.hpp.
#include "io/disk/archive_files.hpp"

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
#include "io/removal/file_removal.hpp"
#include "io/common/folder_descriptors.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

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

}  // namespace

FileArchiveSink::FileArchiveSink(const std::string& path, const PartialFileInputs* inputs)
    : final_path_(path), partial_path_(path + ".partial") {
  PartialOpen partial;
  file_.file = OpenPartialFile(partial_path_, &partial, inputs);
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
    Descriptor folder;
    if (!committed_ && OpenFolderHolding(partial_path_, &folder))
      UnlinkIfStill(folder.get(), partial_path_.filename().string(), held_);
  }
  if (lock_ >= 0) ::close(lock_);  // only once the name is free of it
}

void RemoveHeldPartialFile(const std::string& partial_path) {
  const fs::path path(partial_path);
  Descriptor folder;
  const bool opened = OpenFolderHolding(path, &folder);
  const std::string leaf = path.filename().string();
  struct stat named;
  if (!opened || ::fstatat(folder.get(), leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return;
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
    case OpenProblem::kOthersInUse:
      return "cannot write " + shown + ": a job of another user is writing this archive (" +
             EscapedForMessage(partial_path_.string()) + " is theirs)";
    case OpenProblem::kNotRegular:
      return "cannot write " + shown + ": " + EscapedForMessage(partial_path_.string()) + " is not a regular file";
    case OpenProblem::kCannotLock:
      return "cannot write " + shown + ": " + EscapedForMessage(partial_path_.string()) +
             " is already there and this file system cannot lock it to tell whether another job "
             "is writing it (remove it if none is)";
    case OpenProblem::kInput:
      return EscapedForMessage(partial_path_.string()) +
             " is in the way of the archive being written: it is one of the inputs (rename it, or write the "
             "archive under another name)";
    case OpenProblem::kOthers:
      return "cannot write " + shown + ": " + EscapedForMessage(partial_path_.string()) +
             " is already there and belongs to another user (remove it if no job is writing it)";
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

FileArchiveSource::FileArchiveSource(const std::string& path, bool whole_file) : path_(path) {
  // One open, which never waits: the pipe refused and the size taken are
  // those of the object read, whatever the name leads to by then.
  struct stat seen = {};
  const int fd = OpenWithoutWaiting(path, &seen);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  pipe_ = S_ISFIFO(seen.st_mode);
  // As a size query answers for a folder and for what is no file.
  if (!pipe_ && !S_ISREG(seen.st_mode)) error_ = S_ISDIR(seen.st_mode) ? EISDIR : ENOTSUP;
  if (pipe_ || error_ != 0 || !(file_.file = ::fdopen(fd, "rb"))) {
    if (!pipe_ && error_ == 0) error_ = errno;
    ::close(fd);
    return;
  }
  std::setvbuf(file_.file, nullptr, _IOFBF, kStdioBuffer);
  Start(static_cast<uint64_t>(seen.st_size), whole_file);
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

std::string FileArchiveSource::OpenFailure() const {
  const std::string what = "cannot read " + EscapedForMessage(path_);
  if (pipe_) return what + ": it is a pipe, not a file: archives are read from files";
  return WithReason(what, last_error());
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
