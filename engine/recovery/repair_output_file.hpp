// \file
// \brief The repaired archive's output file: written as path + ".partial"
// and renamed to path only on Commit; removed when dropped uncommitted.
//
// A stand-in for the engine's archive-file sink until that exists: stdio
// with a 1 MiB buffer, append plus read-back and overwrite inside what was
// written (what appending a recovery record needs).
#pragma once

#include <cstdio>
#include <string>

#include "engine/archive/byte_streams.hpp"

namespace kzel {

class RepairOutputFile final : public ArchiveSink {
 public:
  explicit RepairOutputFile(std::string path);
  ~RepairOutputFile() override;
  RepairOutputFile(const RepairOutputFile&) = delete;
  RepairOutputFile& operator=(const RepairOutputFile&) = delete;

  // False when the partial file could not be created.
  bool is_open() const { return file_ != nullptr; }

  bool Write(const void* data, size_t n) override;
  uint64_t Size() override { return size_; }
  bool WriteAt(uint64_t offset, const void* data, size_t n) override;
  bool Truncate(uint64_t size) override;
  bool ReadAt(uint64_t offset, void* dst, size_t n) override;

  // Closes the file and renames it to the final path; false on failure.
  bool Commit();

 private:
  bool SeekEnd();

  std::string path_;          ///< final name
  std::string partial_path_;  ///< name while being written
  FILE* file_ = nullptr;      ///< open partial file, or null
  uint64_t size_ = 0;         ///< bytes written so far
};

}  // namespace kzel
