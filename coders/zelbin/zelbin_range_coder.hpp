// \file
// \brief The 64-bit binary range coder of the zelbin inner codecs, over the
// 32-bit word stream: a decision is coded with a 14-bit probability q
// (1..16383) of a 1; a 1 takes the lower part of the range.  One
// normalisation step (a word out or in) always brings the range back above
// 2^32.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "coders/zelbin/zelbin_word_buffers.hpp"

namespace zelbin {

class RangeEncoder {
 public:
  /// Reserves `reserve` bytes up front (a temporary malloc'd buffer).
  explicit RangeEncoder(size_t reserve) {
    buffer_.data = static_cast<uint8_t*>(std::malloc(reserve));
    if (buffer_.data == nullptr) throw std::bad_alloc();
    buffer_.capacity = reserve;
    try {
      writer_ = coder_buffer_open(&buffer_, reserve, false);
    } catch (...) {
      std::free(buffer_.data);
      throw;
    }
    pos_ = writer_->begin;
    limit_ = writer_->end;
  }
  ~RangeEncoder() {
    coder_buffer_close(writer_);
    std::free(buffer_.data);
  }
  RangeEncoder(const RangeEncoder&) = delete;
  RangeEncoder& operator=(const RangeEncoder&) = delete;

  void Encode(int bit, uint32_t q) {
    const uint64_t split = (range_ >> 14) * q;
    if (bit) {
      range_ = split;
    } else {
      low_ += split;
      range_ -= split;
    }
    if (range_ <= 0xFFFFFFFFu) {
      pos_ = coder_buffer_emit(writer_, pos_, limit_, uint32_t(low_ >> 32), low_ < shifted_low_);
      low_ <<= 32;
      range_ <<= 32;
      shifted_low_ = low_;
    }
  }

  /// Flushes and appends the coded words to `out`.
  void FinishInto(std::vector<uint8_t>* out) {
    coder_buffer_flush(writer_, low_, range_, shifted_low_, pos_);
    out->insert(out->end(), buffer_.data + writer_->start, buffer_.data + buffer_.length);
  }

 private:
  CoderBuffer buffer_;
  CoderBufferWriter* writer_ = nullptr;
  uint8_t* pos_ = nullptr;
  uint8_t* limit_ = nullptr;
  uint64_t low_ = 0;
  uint64_t range_ = ~uint64_t{0};
  uint64_t shifted_low_ = 0;
};

class RangeDecoder {
 public:
  RangeDecoder(const uint8_t* data, size_t n) : reader_(WordReader::Create(data, n)) {
    code_ = reader_->code;
  }
  ~RangeDecoder() { WordReader::Free(reader_); }
  RangeDecoder(const RangeDecoder&) = delete;
  RangeDecoder& operator=(const RangeDecoder&) = delete;

  int Decode(uint32_t q) {
    if (range_ <= 0xFFFFFFFFu) {
      code_ = code_ << 32 | reader_->Next();
      range_ <<= 32;
    }
    const uint64_t split = (range_ >> 14) * q;
    if (code_ < split) {
      range_ = split;
      return 1;
    }
    code_ -= split;
    range_ -= split;
    return 0;
  }

 private:
  WordReader* reader_;
  uint64_t code_ = 0;
  uint64_t range_ = ~uint64_t{0};
};

}  // namespace zelbin
