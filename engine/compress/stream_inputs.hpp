// \file
// \brief The byte sources that produce a stream's bytes while compressing:
// its member files read through an entry reader, in member order, with
// the stream's forward filter applied on the way.
//
//  - Joined: the members unchanged (also random access through ReadAt);
//  - Assemblies: kinds 3 (.NET) and 14 (x64 with unwind tables), whose
//    transform needs a whole member (at most 128 MiB / 512 MiB; larger
//    members pass unchanged in 1 MiB pieces);
//  - Sheets: kinds 12 and 13, each member stored as a flag byte and its
//    transformed or raw bytes (raw members read in 1 MiB pieces);
//  - StreamInput: picks one of them, and runs the in-place kinds (1, 2,
//    4 to 11) itself over a window of 1 MiB + 64 KiB.
// A failure ends the stream early and records the member's entry index
// (kNoMember when none): callers report the reader's message for it
// (EntryReader::ReadFailure), or "a file changed while being read" when no
// member is recorded.  None owns
// the reader, entries or stream record; each is used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/code_filter.hpp"
#include "engine/archive/archive_records.hpp"
#include "base/byte_streams.hpp"
#include "engine/archive/entry_reader.hpp"
#include "engine/archive/file_filter_ops.hpp"

namespace kzel {

constexpr uint32_t kNoMember = 0xFFFFFFFFu;

class Joined final : public ByteSource {
 public:
  // random_access: read with ReadAt (concurrent trial encodes), else with
  // ReadFile in the announced order.
  Joined(EntryReader& reader, const std::vector<Entry>& entries,
         const std::vector<uint32_t>& members, bool random_access)
      : reader_(reader), entries_(entries), members_(members), random_access_(random_access) {}
  size_t Read(void* dst, size_t n) override;
  // Random access to the concatenation; leaves the sequential position.
  bool ReadAt(uint64_t offset, uint8_t* dst, uint64_t n);
  uint32_t failed_member() const { return failed_; }
  // The reader the members are read through, which words their failures.
  const EntryReader& reader() const { return reader_; }

 private:
  EntryReader& reader_;
  const std::vector<Entry>& entries_;
  const std::vector<uint32_t>& members_;
  bool random_access_;
  uint64_t member_ = 0;  ///< index into members_
  uint64_t offset_ = 0;  ///< within that member
  uint32_t failed_ = kNoMember;
};

class Assemblies final : public ByteSource {
 public:
  Assemblies(EntryReader& reader, const std::vector<Entry>& entries,
             const std::vector<uint32_t>& members, uint8_t filter, const FileFilterOps& ops)
      : reader_(reader), entries_(entries), members_(members), filter_(filter), ops_(ops) {}
  size_t Read(void* dst, size_t n) override;
  uint32_t failed_member() const { return failed_; }

 private:
  bool LoadNext();  // fills the buffer from the next member; false on failure

  EntryReader& reader_;
  const std::vector<Entry>& entries_;
  const std::vector<uint32_t>& members_;
  uint8_t filter_;  ///< 3 or 14
  const FileFilterOps& ops_;
  uint64_t member_ = 0, offset_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t read_ = 0, filtered_ = 0;  ///< read position and filtered end in buffer_
  std::unique_ptr<CodeFilterState> state_;  ///< kX64Unwind: the member's x64 pass
  uint32_t failed_ = kNoMember;
};

class Sheets final : public ByteSource {
 public:
  // The stream's member_cache entries are released as they are used.
  Sheets(EntryReader& reader, const std::vector<Entry>& entries, StreamRecord& stream,
         const FileFilterOps& ops)
      : reader_(reader), entries_(entries), stream_(stream), ops_(ops) {}
  size_t Read(void* dst, size_t n) override;
  uint32_t failed_member() const { return failed_; }

 private:
  bool LoadNext();  // fills the buffer with the next piece; false on failure

  EntryReader& reader_;
  const std::vector<Entry>& entries_;
  StreamRecord& stream_;
  const FileFilterOps& ops_;
  uint64_t member_ = 0, offset_ = 0;
  bool raw_member_ = false;  ///< a raw member's flag byte was produced
  std::vector<uint8_t> buffer_;
  uint64_t read_ = 0;
  uint32_t failed_ = kNoMember;
};

class StreamInput final : public ByteSource {
 public:
  StreamInput(EntryReader& reader, const std::vector<Entry>& entries, StreamRecord& stream,
              bool random_access, const FileFilterOps& ops = SystemFileFilters());
  // Up to n bytes; the in-place path returns at most one filtered window,
  // so callers read in a loop.  0 only at the end or after a failure.
  size_t Read(void* dst, size_t n) override;
  // Reads and drops n bytes; false when the stream ends first.
  bool Skip(uint64_t n);
  uint32_t failed_member() const;

  static constexpr size_t kWindow = 0x110000;  // 1 MiB + 64 KiB

 private:
  Joined joined_;
  std::unique_ptr<Assemblies> assemblies_;
  std::unique_ptr<Sheets> sheets_;
  bool pass_through_;
  CodeFilterState state_;
  std::vector<uint8_t> window_;
  uint64_t read_ = 0, filtered_ = 0, filled_ = 0;
  bool end_ = false;
};

}  // namespace kzel
