// \file
// \brief The receiver of extracted entries, and its small in-engine
// implementations: the null, counting, collecting and comparing writers,
// plus the entry reader over what a collector kept.
//
// Calling order (one thread at a time): MakeFolder for folders; for each
// file BeginFile, its bytes in order through any number of Write and
// WriteHole, CloseFile, then CommitFile once the data is verified, or
// DropFile when the file is given up (at any point after BeginFile, also
// after CloseFile); several files may be begun and not committed at once.
// CopyFile between a file's CloseFile and its CommitFile or DropFile makes
// another file of the same bytes.  AddLink for links.  Finish once, only
// when everything succeeded.  A writer reports failure by returning false
// and replacing the whole error string with its message.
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
  // n zero bytes at the file's end that a writer on disk leaves as a hole
  // (a sparse file's gap).  The base hands them to Write as zeros.
  virtual bool WriteHole(uint64_t index, uint64_t n, std::string* error);
  // Makes file index (entry, whose size is source's) a committed file with
  // the bytes of file source, which is closed and neither committed nor
  // dropped: the members of a hard-link group hold their data once.  The
  // base refuses: only writers that can give a file's bytes again take it.
  virtual bool CopyFile(uint64_t index, const Entry& entry, uint64_t source, std::string* error);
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
  bool WriteHole(uint64_t, uint64_t, std::string*) override { return true; }
  bool CopyFile(uint64_t, const Entry&, uint64_t, std::string*) override { return true; }
};

// Forwards every call to an inner writer and counts the bytes of every
// successful Write, WriteHole and CopyFile, in total() and atomically in
// *counter when given.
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
  bool WriteHole(uint64_t index, uint64_t n, std::string* error) override;
  bool CopyFile(uint64_t index, const Entry& entry, uint64_t source, std::string* error) override;
  bool AddLink(const Entry& entry, std::string* error) override;
  bool Finish(std::string* error) override;
  uint64_t total() const { return total_; }

 private:
  void Count(uint64_t n);

  EntryWriter& inner_;               ///< receives every call; borrowed
  std::atomic<uint64_t>* counter_;   ///< progress counter, or null
  uint64_t total_ = 0;               ///< bytes of successful Writes, holes and copies
};

// Keeps each file's bytes in memory, all Writes together within a budget.
// Holes are kept as zeros only while they stay small (kMostHoleBytes in
// all): a sparse file's gaps of gigabytes go over the budget, so that its
// caller takes the files to disk, where they stay holes.  A copy holds no
// bytes of its own: it reads as its source.
class MemoryCollector final : public EntryWriter {
 public:
  static constexpr uint64_t kMostHoleBytes = 16ull << 20;

  explicit MemoryCollector(uint64_t budget) : budget_(budget) {}
  bool MakeFolder(const Entry&, std::string*) override { return true; }
  bool BeginFile(uint64_t index, const Entry& entry, std::string* error) override;
  bool Write(uint64_t index, const uint8_t* data, uint64_t n, std::string* error) override;
  bool WriteHole(uint64_t index, uint64_t n, std::string* error) override;
  bool CopyFile(uint64_t index, const Entry& entry, uint64_t source, std::string* error) override;
  bool CloseFile(uint64_t, std::string*) override { return true; }
  bool CommitFile(uint64_t, std::string*) override { return true; }
  void DropFile(uint64_t index) override;

  const std::vector<std::vector<uint8_t>>& files() const { return files_; }
  /// per entry index, the file whose bytes it reads (itself unless a copy)
  const std::vector<uint64_t>& sources() const { return sources_; }
  bool too_large() const { return too_large_; }
  uint64_t total() const { return total_; }

 private:
  void Slot(uint64_t index);

  std::vector<std::vector<uint8_t>> files_;  ///< by entry index; grows on demand
  std::vector<uint64_t> sources_;            ///< by entry index, as files_
  bool too_large_ = false;  ///< a Write went over the budget
  uint64_t budget_;         ///< most bytes all Writes together may bring
  uint64_t total_ = 0;      ///< bytes of all Writes, the refused one included
  uint64_t holes_ = 0;      ///< bytes of all holes, the refused one included
};

// An entry reader over files held in memory by entry index; with sources
// (a MemoryCollector's), file k reads as file sources[k].  Both borrowed:
// they must outlive the reader.
class MemoryReader final : public EntryReader {
 public:
  explicit MemoryReader(const std::vector<std::vector<uint8_t>>* files,
                        const std::vector<uint64_t>* sources = nullptr)
      : files_(files), sources_(sources) {}
  bool ReadFile(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;
  bool ReadAt(uint64_t file, uint64_t offset, uint8_t* dst, uint64_t n) override;

 private:
  const std::vector<std::vector<uint8_t>>* files_;  ///< borrowed
  const std::vector<uint64_t>* sources_;            ///< borrowed, may be null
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
