// \file
// \brief The zelcm binary range coder and its word buffers.
//
// 64-bit range coder with a 16-bit probability of a one (1..65535); output
// is 32-bit little-endian words.  The writer buffers 4096 words and holds
// back the last word that a carry could still reach (plus any run of
// 0xFFFFFFFF words behind it), so a carry never needs words already written.
// The reader turns the end of input into zero words: decoding never fails on
// its own, the caller checks the result.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "coders/zelcm/zelcm_coder.hpp"

namespace zelcm {

class WordWriter {
 public:
  static constexpr size_t kWords = 4096;
  explicit WordWriter(kzel::ByteSink& out);

  uint32_t* begin() const { return begin_; }
  uint32_t* end() const { return begin_ + kWords; }
  // The buffer is full (pos == end()): writes what no carry can reach any
  // more and returns begin().
  uint32_t* Flush(uint32_t* pos);
  // Adds 1 to the number formed by every word emitted before pos.
  void Carry(uint32_t* pos);
  // Writes n copies of value straight to the output, 64 words per Write.
  void PutRun(uint32_t value, uint64_t n);
  // Writes everything held or buffered before pos.
  void Drain(uint32_t* pos);
  // No write has been refused; after a refusal nothing more is written.
  bool ok() const { return ok_; }

 private:
  void WriteWords(const uint32_t* words, size_t n);

  std::unique_ptr<uint32_t[]> buffer_;  ///< the 4096-word buffer
  uint32_t* begin_;                     ///< its first word
  kzel::ByteSink* out_;                 ///< where words go (not owned)
  uint64_t run_ = 0;                    ///< 0xFFFFFFFF words held behind held_
  uint32_t held_ = 0;                   ///< the held word
  bool has_held_ = false;               ///< a word is held back
  bool ok_ = true;                      ///< out_ has taken every write
};

// Reads 32-bit little-endian words from a source through a 16 KiB buffer.
// The first read shorter than asked for ends the source: it is not read
// again, and the words after its last bytes are zero.
class InputWordReader {
 public:
  // capacity 0 means 16 KiB; other values are raised to at least 8.  Reads
  // the first two words into code().
  InputWordReader(kzel::ByteSource& in, size_t capacity = 0);

  uint64_t code() const { return code_; }
  uint32_t Next() {
    if (cur_ == end_) [[unlikely]]
      return Refill();
    uint32_t w;
    std::memcpy(&w, cur_, 4);
    cur_ += 4;
    return w;
  }

 private:
  uint32_t Refill();

  std::unique_ptr<uint8_t[]> buffer_;  ///< the byte buffer
  size_t capacity_;                    ///< its size
  const uint8_t* cur_;                 ///< next whole word
  const uint8_t* end_;                 ///< end of the whole words
  const uint8_t* data_end_;            ///< one past the last valid byte
  kzel::ByteSource* in_;               ///< the source (not owned)
  uint64_t code_ = 0;                  ///< first two words, first one high
  bool eof_ = false;                   ///< a read came back short: the source has ended
};

// Encoder state; the Drivers keep one on the stack for a whole call.
struct RangeEncoder {
  explicit RangeEncoder(WordWriter* w) : writer(w), pos(w->begin()) {}

  // Without a branch on y: the bits of a good model are still hard to
  // guess for the processor.
  void EncodeBit(int y, uint32_t p) {
    const uint64_t split = (range >> 16) * p;
    const uint64_t zero = uint64_t{0} - static_cast<uint64_t>(y == 0);  // all ones for a 0
    low += split & zero;
    range = (split & ~zero) | ((range - split) & zero);
    if (range < (1ull << 32)) Shift();
  }
  // Ends the stream and drains the writer.
  void Finish();

  WordWriter* writer;
  uint32_t* pos;                  ///< next free word in the writer's buffer
  uint64_t range = ~0ull;         ///< width of the interval
  uint64_t low = 0;               ///< lower end of the interval
  uint64_t low_at_shift = 0;      ///< low right after the last emitted word

 private:
  void Store(uint32_t word) {
    *pos++ = word;
    if (pos == writer->end()) pos = writer->Flush(pos);
  }
  void Shift() {
    if (low < low_at_shift) writer->Carry(pos);
    Store(static_cast<uint32_t>(low >> 32));
    low <<= 32;
    range <<= 32;
    low_at_shift = low;
  }
};

struct RangeDecoder {
  explicit RangeDecoder(InputWordReader* r) : reader(r), code(r->code()) {}

  int DecodeBit(uint32_t p) {
    if (range < (1ull << 32)) {
      code = (code << 32) | reader->Next();
      range <<= 32;
    }
    const uint64_t split = (range >> 16) * p;
    // A branch on purpose: the processor guesses the bit and starts on the
    // next decision while this one is still being computed; without it,
    // every decision waits for the whole chain of the previous one.  The
    // empty asm keeps the compiler from turning the branch into selects.
    if (code < split) {
      asm volatile("");
      range = split;
      return 1;
    }
    code -= split;
    range -= split;
    return 0;
  }

  InputWordReader* reader;
  uint64_t range = ~0ull;  ///< width of the interval
  uint64_t code;           ///< coded value relative to the interval's low end
};

}  // namespace zelcm
