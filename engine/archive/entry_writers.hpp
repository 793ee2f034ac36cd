// \file
// \brief The receiver of extracted entries, and its small in-engine
// implementations: the null, counting, collecting and comparing writers,
// plus the entry reader over what a collector kept.
//
// Calling order (one thread at a time): MakeFolder for folders; for each
// file BeginFile, its bytes in order through any number of Write, CloseFile,
// then CommitFile once the data is verified, or DropFile when the file is
// given up (at any point after BeginFile, also after CloseFile); several
// files may be begun and not committed at once.  AddLink for links.  Finish
// once, only when everything succeeded.  A writer reports failure by
// returning false and replacing the whole error string with its message.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_reader.hpp"

namespace kzel {

class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  virtual bool MakeFolder(const Entry& entry, std::string* error) = 0;
  virtual bool BeginFile(uint64_t index, const Entry& entry, std::string* error) = 0;
  virtual bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) = 0;
  virtual bool CloseFile(uint64_t index, std::string* error) = 0;
  virtual bool CommitFile(uint64_t index, std::string* error) = 0;
  virtual void DropFile(uint64_t index) = 0;
  // entry.link holds the target.  The base accepts and does nothing.
  virtual bool AddLink(const Entry& /*entry*/, std::string* /*error*/) { return true; }
  // Once, after the last file of a successful run.  The base returns true.
  virtual bool Finish(std::string* /*error*/) { return true; }
};

// Accepts and forgets everything: testing decodes and verifies every file
// and writes nothing.
class NullWriter final : public EntryWriter {
 public:
  bool MakeFolder(const Entry&, std::string*) override { return true; }
  bool BeginFile(uint64_t, const Entry&, std::string*) override { return true; }
  bool Write(uint64_t, const uint8_t*, uint64_t, std::string*) override { return true; }
  bool CloseFile(uint64_t, std::string*) override { return true; }
  bool CommitFile(uint64_t, std::string*) override { return true; }
  void DropFile(uint64_t) override {}
};

// Forwards every call to an inner writer and counts the bytes of every
// successful Write, in total() and atomically in *counter when given.
class CountingWriter final : public EntryWriter {
 public:
  CountingWriter(EntryWriter& inner, std::atomic<uint64_t>* counter)
      : inner_(inner), counter_(counter) {}
  bool MakeFolder(const Entry& entry, std::string* error) override;
  bool BeginFile(uint64_t index, const Entry& entry, std::string* error) override;
  bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override;
  bool CloseFile(uint64_t index, std::string* error) override;
  bool CommitFile(uint64_t index, std::string* error) override;
  void DropFile(uint64_t index) override;
  bool AddLink(const Entry& entry, std::string* error) override;
  bool Finish(std::string* error) override;
  uint64_t total() const { return total_; }

 private:
  EntryWriter& inner_;               ///< receives every call; borrowed
  std::atomic<uint64_t>* counter_;   ///< progress counter, or null
  uint64_t total_ = 0;               ///< bytes of successful Writes
};

// Keeps each file's bytes in memory, all Writes together within a budget.
class MemoryCollector final : public EntryWriter {
 public:
  explicit MemoryCollector(uint64_t budget) : budget_(budget) {}
  bool MakeFolder(const Entry&, std::string*) override { return true; }
  bool BeginFile(uint64_t index, const Entry& entry, std::string* error) override;
  bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override;
  bool CloseFile(uint64_t, std::string*) override { return true; }
  bool CommitFile(uint64_t, std::string*) override { return true; }
  void DropFile(uint64_t index) override;

  const std::vector<std::vector<uint8_t>>& files() const { return files_; }
  bool too_large() const { return too_large_; }
  uint64_t total() const { return total_; }

 private:
  std::vector<std::vector<uint8_t>> files_;  ///< by entry index; grows on demand
  bool too_large_ = false;  ///< a Write went over the budget
  uint64_t budget_;         ///< most bytes all Writes together may bring
  uint64_t total_ = 0;      ///< bytes of all Writes, the refused one included
};

// An entry reader over the files a MemoryCollector kept; the collector must
// outlive it.
class MemoryReader final : public EntryReader {
 public:
  explicit MemoryReader(const std::vector<std::vector<uint8_t>>* files) : files_(files) {}
  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;

 private:
  const std::vector<std::vector<uint8_t>>* files_;  ///< borrowed
};

// Compares every decoded file with a reference reader by the same entry
// indices.  Beyond the bytes it checks, at Finish, that every file the
// reference expects was committed, and that link targets match.
class CompareWriter final : public EntryWriter {
 public:
  // expected: the entries the reference holds (the source files of the
  // archive just written), by the same indices; borrowed.
  CompareWriter(EntryReader& reference, const std::vector<Entry>& expected);
  bool MakeFolder(const Entry&, std::string*) override { return true; }
  bool BeginFile(uint64_t index, const Entry& entry, std::string* error) override;
  bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override;
  bool CloseFile(uint64_t index, std::string* error) override;
  bool CommitFile(uint64_t index, std::string* error) override;
  void DropFile(uint64_t index) override;
  bool AddLink(const Entry& entry, std::string* error) override;
  bool Finish(std::string* error) override;

 private:
  struct OpenFile {
    uint64_t position = 0;  ///< bytes compared so far
    uint64_t expected = 0;  ///< the entry's size
    std::string name;       ///< the entry's name
  };
  OpenFile& Record(uint64_t index);

  EntryReader& reference_;               ///< expected contents; borrowed
  const std::vector<Entry>& expected_;   ///< expected entries; borrowed
  std::map<uint64_t, OpenFile> open_;    ///< files begun, not committed or dropped
  std::vector<uint8_t> seen_;            ///< per expected entry: committed or linked
  std::vector<uint8_t> scratch_;         ///< reused for every reference read
};

}  // namespace kzel
