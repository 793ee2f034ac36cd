// \file
// \brief Archive files on disk: see archive_files.hpp.
#include "io/archive_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/checked_math.hpp"
#include "engine/recovery/recovery_record.hpp"

namespace kzel {
namespace fs = std::filesystem;
namespace {

// Opens path for reading and writing, created or truncated, refusing a
// symbolic link at that name; null with *error set when it cannot.
FILE* OpenPartialFile(const fs::path& path, int* error) {
  const int fd =
      CurrentFileCalls().open_at(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  FILE* f = ::fdopen(fd, "w+b");
  if (!f) {
    *error = errno;
    ::close(fd);
  }
  return f;
}

}  // namespace

FileArchiveSink::FileArchiveSink(const std::string& path)
    : final_path_(path), partial_path_(path + ".partial") {
  file_.file = OpenPartialFile(partial_path_, &error_);
  created_ = file_.file != nullptr;
  if (created_) std::setvbuf(file_.file, nullptr, _IOFBF, kStdioBuffer);
}

FileArchiveSink::~FileArchiveSink() {
  CloseFile(&file_);
  if (created_ && !committed_) {
    std::error_code ec;
    RemovePath(partial_path_, ec);
  }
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

bool FileArchiveSink::Commit() {
  if (!IsOpen() || !CloseFile(&file_)) return false;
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
