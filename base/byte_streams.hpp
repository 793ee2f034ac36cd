// \file
// \brief The four interfaces that carry bytes between the engine's parts,
// and the in-memory archive.
//
// ByteSource/ByteSink connect the codecs' streaming operations with whatever
// feeds or receives them; ArchiveSink is where an archive is written and
// ArchiveSource where one is read.  Range checks never overflow: a range
// [offset, offset + n) is inside a length L when offset <= L and
// n <= L - offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzel {

// A sequential source.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Places up to n bytes at dst and returns how many.  A count below n means
  // nothing follows (the end, or a failure for sources that can fail).
  virtual size_t Read(void* dst, size_t n) = 0;
};

// A sequential sink.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all n bytes or fails.
  virtual bool Write(const void* data, size_t n) = 0;
};

// Where an archive is written.
class ArchiveSink : public ByteSink {
 public:
  // Appends at the end.
  bool Write(const void* data, size_t n) override = 0;
  // Bytes written so far.
  virtual uint64_t Size() = 0;
  // Overwrites n bytes already written, from offset; fails past the end.
  virtual bool WriteAt(uint64_t offset, const void* data, size_t n) = 0;
  // Drops everything after the first size bytes; fails when size is larger
  // than what was written.
  virtual bool Truncate(uint64_t size) = 0;
  // Reads back n bytes already written; fails past the end.
  virtual bool ReadAt(uint64_t offset, void* dst, size_t n) = 0;
};

// Where an archive is read from.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // The archive's length.
  virtual uint64_t Size() = 0;
  // Reads exactly n bytes at offset; fails past the end or when the storage
  // fails.
  virtual bool ReadAt(uint64_t offset, void* dst, size_t n) = 0;
};

// An archive held in a byte vector: both sink and source.  Reading or writing
// 0 bytes at an offset not beyond the end succeeds without touching anything.
// Made with a start, it holds an archive's bytes from that offset on (what
// a writer is about to append to the bytes before them): offsets and the
// size count from the archive's beginning, and nothing before the start
// can be read or written.
class MemoryArchive final : public ArchiveSink, public ArchiveSource {
 public:
  MemoryArchive() = default;
  explicit MemoryArchive(std::vector<uint8_t> bytes, uint64_t start = 0)
      : start_(start), bytes_(std::move(bytes)) {}

  bool Write(const void* data, size_t n) override;
  uint64_t Size() override { return start_ + bytes_.size(); }
  bool WriteAt(uint64_t offset, const void* data, size_t n) override;
  bool Truncate(uint64_t size) override;
  bool ReadAt(uint64_t offset, void* dst, size_t n) override;

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  uint64_t start_ = 0;          ///< archive offset of bytes_[0]
  std::vector<uint8_t> bytes_;  ///< the archive from start_ on
};

}  // namespace kzel
