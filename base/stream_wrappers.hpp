// \file
// \brief Small sources and sinks that wrap other streams to bound, count,
// checksum or guard them.
//
// None owns what it wraps; none buffers.  Where a class keeps a failure
// flag the failure is sticky: once set, every later call fails at once
// without touching the wrapped stream.  Running CRCs are kzel::Crc32c
// results starting at 0, over exactly the bytes that passed.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_streams.hpp"

namespace kzel {

// Reads from a block of memory.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, uint64_t size)
      : data_(static_cast<const uint8_t*>(data)), remaining_(size) {}
  size_t Read(void* dst, size_t n) override;
  uint64_t delivered() const { return delivered_; }

 private:
  const uint8_t* data_;     ///< next byte to deliver
  uint64_t remaining_;      ///< bytes left
  uint64_t delivered_ = 0;  ///< bytes delivered so far
};

// Appends to a byte vector.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>* target) : target_(target) {}
  bool Write(const void* data, size_t n) override;

 private:
  std::vector<uint8_t>* target_;  ///< the vector appended to
};

// Passes at most `allowed` bytes of an inner source through, with their
// count and CRC-32C (the block writer's view of a stream's input).
class BlockSource final : public ByteSource {
 public:
  BlockSource(ByteSource* inner, uint64_t allowed) : inner_(inner), remaining_(allowed) {}
  size_t Read(void* dst, size_t n) override;
  uint64_t bytes_read() const { return bytes_read_; }
  uint32_t crc() const { return crc_; }

 private:
  ByteSource* inner_;       ///< wrapped source
  uint64_t remaining_;      ///< bytes still allowed
  uint64_t bytes_read_ = 0; ///< bytes delivered so far
  uint32_t crc_ = 0;        ///< CRC-32C of the delivered bytes
};

// Writes through to an archive sink and remembers the first failure.
class CheckedSink final : public ByteSink {
 public:
  explicit CheckedSink(ArchiveSink* sink) : sink_(sink) {}
  bool Write(const void* data, size_t n) override;
  bool failed() const { return failed_; }

 private:
  ArchiveSink* sink_;    ///< wrapped sink
  bool failed_ = false;  ///< a write failed: refuse everything after it
};

// Reads a range of an archive source sequentially.
class RangeSource final : public ByteSource {
 public:
  RangeSource(ArchiveSource* source, uint64_t offset, uint64_t size)
      : source_(source), offset_(offset), remaining_(size) {}
  size_t Read(void* dst, size_t n) override;
  bool failed() const { return failed_; }

 private:
  ArchiveSource* source_;  ///< wrapped archive
  uint64_t offset_;        ///< next offset to read
  uint64_t remaining_;     ///< bytes left in the range
  bool failed_ = false;    ///< a read failed: deliver nothing more
};

// Counts and checksums every byte offered to an inner sink, including the
// bytes of a write the inner sink refuses.
class CrcSink final : public ByteSink {
 public:
  explicit CrcSink(ByteSink* inner) : inner_(inner) {}
  bool Write(const void* data, size_t n) override;
  uint64_t bytes_written() const { return bytes_written_; }
  uint32_t crc() const { return crc_; }

 private:
  ByteSink* inner_;             ///< wrapped sink
  uint64_t bytes_written_ = 0;  ///< bytes offered so far
  uint32_t crc_ = 0;            ///< CRC-32C of the bytes offered
};

}  // namespace kzel
