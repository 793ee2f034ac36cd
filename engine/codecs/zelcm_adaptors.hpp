// \file
// \brief Adaptors between the zelcm coder's byte streams and the engine's
// memory blocks and byte streams, with the engine's cancel flag and progress
// counter passed through.
//
// Cancellation is a thrown kzel::Cancelled; progress is stepped once per
// 64 KiB boundary crossed (BlockInput, BoundedOutput, SinkOutput) or per
// 4096-byte refill (SourceInput).  Each adaptor borrows what it wraps.
#pragma once

#include <cstdint>
#include <vector>

#include "coders/zelcm/zelcm_streams.hpp"
#include "base/byte_streams.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel {

// Reads a memory block.
class BlockInput final : public zelflow::Input {
 public:
  BlockInput(const uint8_t* data, uint64_t size, const Progress* progress)
      : data_(data), size_(size), progress_(progress) {}
  size_t Read(void* dst, size_t n) override;
  uint64_t BytesRead() override { return position_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  const Progress* progress_;  ///< or null
  uint64_t position_ = 0;
};

// Writes into a fixed buffer; counts what does not fit as overflow.
class BoundedOutput final : public zelflow::Output {
 public:
  BoundedOutput(uint8_t* dst, uint64_t capacity, const Progress* progress)
      : dst_(dst), capacity_(capacity), progress_(progress) {}
  void Write(const void* src, size_t n) override;
  uint64_t BytesWritten() override { return offered_; }
  bool overflow() const { return overflow_; }

 private:
  uint8_t* dst_;
  uint64_t capacity_;
  const Progress* progress_;  ///< or null
  uint64_t offered_ = 0;
  bool overflow_ = false;
};

// Reads at most `allowed` bytes of a ByteSource through a 4096-byte stage.
class SourceInput final : public zelflow::Input {
 public:
  SourceInput(ByteSource& source, uint64_t allowed, const Progress* progress)
      : source_(&source), allowed_(allowed), progress_(progress) {}
  size_t Read(void* dst, size_t n) override;
  uint64_t BytesRead() override { return handed_out_; }
  uint64_t taken() const { return total_; }

 private:
  static constexpr size_t kStage = 4096;
  ByteSource* source_;
  uint64_t allowed_;          ///< bytes the source may still give
  const Progress* progress_;  ///< or null
  uint8_t stage_[kStage];
  size_t stage_pos_ = 0;
  size_t stage_len_ = 0;
  size_t last_refill_ = 0;
  uint64_t total_ = 0;        ///< bytes taken from the source
  uint64_t handed_out_ = 0;
};

// Writes to a ByteSink through a 64 KiB buffer; with an expected size it
// keeps at most that many bytes and records the overflow.
class SinkOutput final : public zelflow::Output {
 public:
  SinkOutput(ByteSink& sink, uint64_t expected, const Progress* progress)
      : sink_(&sink), expected_(expected), progress_(progress) {}
  void Write(const void* src, size_t n) override;
  uint64_t BytesWritten() override { return offered_; }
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
class CancelCheckedInput final : public zelflow::Input {
 public:
  CancelCheckedInput(zelflow::Input& inner, const Progress* progress)
      : inner_(&inner), progress_(progress) {}
  size_t Read(void* dst, size_t n) override;
  uint64_t BytesRead() override { return inner_->BytesRead(); }

 private:
  zelflow::Input* inner_;
  const Progress* progress_;
  uint64_t passed_ = 0;
};

class CancelCheckedOutput final : public zelflow::Output {
 public:
  CancelCheckedOutput(zelflow::Output& inner, const Progress* progress)
      : inner_(&inner), progress_(progress) {}
  void Write(const void* src, size_t n) override;
  uint64_t BytesWritten() override { return inner_->BytesWritten(); }

 private:
  zelflow::Output* inner_;
  const Progress* progress_;
  uint64_t passed_ = 0;
};

}  // namespace kzel
