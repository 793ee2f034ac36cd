// \file
// \brief The zelcm codec's sources and sinks over the engine's memory blocks
// and byte streams, with the engine's cancel flag and progress counter
// passed through.
//
// Cancellation is a thrown kzel::Cancelled; progress is stepped once per
// 64 KiB boundary crossed.  Each adaptor borrows what it wraps.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_streams.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel {

// Reads a memory block; checks the cancel flag on every read.
class BlockInput final : public ByteSource {
 public:
  BlockInput(const uint8_t* data, uint64_t size, const Progress* progress)
      : data_(data), size_(size), progress_(progress) {}
  size_t Read(void* dst, size_t n) override;
  uint64_t delivered() const { return position_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  const Progress* progress_;  ///< or null
  uint64_t position_ = 0;
};

// Writes into a fixed buffer; a write that does not fit is kept as far as
// it fits, counted whole and refused (overflow).
class BoundedOutput final : public ByteSink {
 public:
  BoundedOutput(uint8_t* dst, uint64_t capacity, const Progress* progress)
      : dst_(dst), capacity_(capacity), progress_(progress) {}
  bool Write(const void* src, size_t n) override;
  uint64_t offered() const { return offered_; }
  bool overflow() const { return overflow_; }

 private:
  uint8_t* dst_;
  uint64_t capacity_;
  const Progress* progress_;  ///< or null
  uint64_t offered_ = 0;
  bool overflow_ = false;
};

// Reads at most `allowed` bytes of a ByteSource; with a progress record it
// checks the cancel flag on every read.  A short read of the source ends it.
class SourceInput final : public ByteSource {
 public:
  SourceInput(ByteSource& source, uint64_t allowed, const Progress* progress)
      : source_(&source), allowed_(allowed), progress_(progress) {}
  size_t Read(void* dst, size_t n) override;
  uint64_t delivered() const { return delivered_; }

 private:
  ByteSource* source_;
  uint64_t allowed_;          ///< bytes the source may still give
  const Progress* progress_;  ///< or null
  uint64_t delivered_ = 0;
};

// Writes to a ByteSink through a 64 KiB buffer; with an expected size it
// keeps at most that many bytes and refuses the write that goes past it
// (overflow).  A failure of the sink refuses every later write.
class SinkOutput final : public ByteSink {
 public:
  SinkOutput(ByteSink& sink, uint64_t expected, const Progress* progress)
      : sink_(&sink), expected_(expected), progress_(progress) {}
  bool Write(const void* src, size_t n) override;
  uint64_t offered() const { return offered_; }
  // Passes the last partial buffer on; false when the sink has failed.
  bool Flush();
  bool sink_good() const { return sink_good_; }
  bool overflow() const { return overflow_; }

 private:
  static constexpr size_t kBuffer = 65536;
  void Pass();
  ByteSink* sink_;
  uint64_t expected_;         ///< all ones: no limit
  const Progress* progress_;  ///< or null
  std::vector<uint8_t> buffer_;
  uint64_t offered_ = 0;
  bool sink_good_ = true;
  bool overflow_ = false;
};

// Forwards to a line-wrap layer and checks the cancel flag at every 64 KiB
// boundary of the bytes passed: the layer holds the whole text, so without
// it a long coding would not see a cancel until its end.
class CancelCheckedInput final : public ByteSource {
 public:
  CancelCheckedInput(ByteSource& inner, const Progress* progress)
      : inner_(&inner), progress_(progress) {}
  size_t Read(void* dst, size_t n) override;

 private:
  ByteSource* inner_;
  const Progress* progress_;
  uint64_t passed_ = 0;
};

class CancelCheckedOutput final : public ByteSink {
 public:
  CancelCheckedOutput(ByteSink& inner, const Progress* progress)
      : inner_(&inner), progress_(progress) {}
  bool Write(const void* src, size_t n) override;

 private:
  ByteSink* inner_;
  const Progress* progress_;
  uint64_t passed_ = 0;
};

}  // namespace kzel
