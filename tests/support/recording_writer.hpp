// Test-support entry writers: one that records every call as a line of
// text (to compare call sequences), with an optional failure at a chosen
// call, and an in-memory entry reader over a map of files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/archive/entry_writers.hpp"

namespace kzel::test {

// Records "begin 3", "write 3 100", "hole 3 4096", "close 3", "commit 3",
// "copy 4 of 3", "drop 3", "folder a", "link a->b", "finish"; keeps
// committed files' bytes (holes as zeros).
class RecordingWriter : public EntryWriter {
 public:
  bool MakeFolder(const Entry& entry, std::string* error) override;
  bool BeginFile(uint64_t index, const Entry& entry, std::string* error) override;
  bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override;
  bool CloseFile(uint64_t index, std::string* error) override;
  bool CommitFile(uint64_t index, std::string* error) override;
  void DropFile(uint64_t index) override;
  bool WriteHole(uint64_t index, uint64_t n, std::string* error) override;
  bool CopyFile(uint64_t index, const Entry& entry, uint64_t source, std::string* error) override;
  bool AddLink(const Entry& entry, std::string* error) override;
  bool Finish(std::string* error) override;

  std::vector<std::string> calls;                        ///< every call in order
  std::map<uint64_t, std::vector<uint8_t>> open;         ///< begun, not committed
  std::map<uint64_t, std::vector<uint8_t>> committed;    ///< committed files' bytes
  bool record_writes = true;  ///< false: leave Write calls out of `calls` (sizes vary by block split)
  int fail_at = -1;           ///< the 0-based call (counting all but DropFile) that fails
  std::string fail_text = "writer refused";

 private:
  bool Step(std::string line, std::string* error);
  int count_ = 0;
};

// The writer's calls with consecutive writes to the same file merged, so
// different block splits give the same sequence.
std::vector<std::string> MergedCalls(const RecordingWriter& writer);

// An entry reader over files held in memory, by index.
class MapReader : public EntryReader {
 public:
  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;
  std::map<uint64_t, std::vector<uint8_t>> files;
  int read_file_calls = 0;
  int read_at_calls = 0;
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;
  ReadOrder announced;
  void Announce(ReadOrder order) override { announced = std::move(order); }

 private:
  bool Copy(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n);
};

}  // namespace kzel::test
