// \file
// \brief Archive files on disk: see archive_files.hpp.
#include "io/archive_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/checked_math.hpp"
#include "engine/recovery/recovery_record.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

// Opens path for reading and writing, created or emptied, refusing a
// symbolic link or anything but a regular file at that name; null with
// *error set when it cannot.  The file is locked (flock) through a second
// descriptor, *lock, held until the sink is done with the name: a partial
// file an earlier run left when its process died is taken over and
// emptied, one that a running job holds is never touched.
FILE* OpenPartialFile(const fs::path& path, int* lock, int* error) {
  const int fd = CurrentFileCalls().open_at(AT_FDCWD, path.c_str(),
                                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  struct stat st;
  *lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE* f = nullptr;
  if (*lock >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::flock(*lock, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, 0) == 0 &&
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
    f = ::fdopen(fd, "w+b");
  }
  if (f) return f;
  *error = errno;
  ::close(fd);
  if (*lock >= 0) ::close(*lock);
  *lock = -1;
  return nullptr;
}

}  // namespace

FileArchiveSink::FileArchiveSink(const std::string& path)
    : final_path_(path), partial_path_(path + ".partial") {
  file_.file = OpenPartialFile(partial_path_, &lock_, &error_);
  created_ = file_.file != nullptr;
  if (created_) std::setvbuf(file_.file, nullptr, _IOFBF, kStdioBuffer);
}

FileArchiveSink::~FileArchiveSink() {
  CloseFile(&file_);
  // Only the file this sink holds goes: once it was removed by name (a
  // failed check does that), the name may be another job's partial file.
  struct stat held, named;
  if (created_ && !committed_ && ::fstat(lock_, &held) == 0 &&
      ::lstat(partial_path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino) {
    std::error_code ec;
    RemovePath(partial_path_, ec);
  }
  if (lock_ >= 0) ::close(lock_);  // only once the name is free of it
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
  if (!OpenBufferedFile(&file_, path, "rb")) return;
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
