// \file
// \brief The repaired archive's partial output file (see the header).
#include "engine/recovery/repair_output_file.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include "engine/base/checked_math.hpp"

namespace kzel {

// The partial name is built from path_, not from the moved-from parameter; this relies on path_
// being declared first.
RepairOutputFile::RepairOutputFile(std::string path)
    : path_(std::move(path)), partial_path_(path_ + ".partial") {
  // Mode "w+b" empties a leftover partial file and allows the reads ReadAt makes.
  file_ = std::fopen(partial_path_.c_str(), "w+b");
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, size_t{1} << 20);
}

RepairOutputFile::~RepairOutputFile() {
  if (file_ == nullptr) return;  // never created, or already committed or removed
  std::fclose(file_);
  std::remove(partial_path_.c_str());
}

// Write appends without seeking, so WriteAt, ReadAt and Truncate end here; C also requires a
// reposition when an update stream turns from reading to writing.
bool RepairOutputFile::SeekEnd() { return fseeko(file_, static_cast<off_t>(size_), SEEK_SET) == 0; }

bool RepairOutputFile::Write(const void* data, size_t n) {
  if (file_ == nullptr || std::fwrite(data, 1, n, file_) != n) return false;
  size_ += n;
  return true;
}

bool RepairOutputFile::WriteAt(uint64_t offset, const void* data, size_t n) {
  if (file_ == nullptr || !RangeInside(offset, n, size_)) return false;
  const bool ok =
      fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fwrite(data, 1, n, file_) == n;
  // SeekEnd comes first so that it runs even after a failed transfer.
  return SeekEnd() && ok;
}

bool RepairOutputFile::Truncate(uint64_t size) {
  // Buffered bytes must reach the descriptor before ftruncate, or a later flush could write them
  // past the cut.
  if (file_ == nullptr || size > size_ || std::fflush(file_) != 0) return false;
  if (ftruncate(fileno(file_), static_cast<off_t>(size)) != 0) return false;
  size_ = size;
  return SeekEnd();
}

bool RepairOutputFile::ReadAt(uint64_t offset, void* dst, size_t n) {
  if (file_ == nullptr || !RangeInside(offset, n, size_)) return false;
  const bool ok =
      fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(dst, 1, n, file_) == n;
  return SeekEnd() && ok;
}

bool RepairOutputFile::Commit() {
  if (file_ == nullptr) return false;
  // fclose flushes the last bytes, so a full disk may show only here. The stream is gone even on
  // failure; the null file_ keeps the destructor from closing it again.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed || std::rename(partial_path_.c_str(), path_.c_str()) != 0) {
    std::remove(partial_path_.c_str());
    return false;
  }
  return true;
}

}  // namespace kzel
