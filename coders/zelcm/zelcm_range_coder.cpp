// \file
// \brief Word writer, word reader and the range coder's end: see
// zelcm_range_coder.hpp.
#include "coders/zelcm/zelcm_range_coder.hpp"

#include <algorithm>
#include <bit>

namespace zelcm {
namespace {

constexpr size_t kRunWords = 64;  // words per Write of a held run
constexpr size_t kDefaultReaderBytes = 16384;

static_assert(std::endian::native == std::endian::little, "words are stored as in memory");

}  // namespace

WordWriter::WordWriter(kzel::ByteSink& out)
    : buffer_(new uint32_t[kWords]), begin_(buffer_.get()), out_(&out) {}

// Words sit in memory in the stream's byte order (little-endian host).
void WordWriter::WriteWords(const uint32_t* words, size_t n) {
  if (n && ok_) ok_ = out_->Write(words, 4 * n);
}

void WordWriter::PutRun(uint32_t value, uint64_t n) {
  uint32_t words[kRunWords];
  std::fill(words, words + kRunWords, value);
  while (n > 0) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, kRunWords));
    WriteWords(words, k);
    n -= k;
  }
}

uint32_t* WordWriter::Flush(uint32_t* pos) {
  const size_t used = static_cast<size_t>(pos - begin_);
  size_t q = used;
  while (q > 0 && begin_[q - 1] == 0xFFFFFFFFu) --q;
  if (q > 0) {
    --q;  // index of the last word that is not all ones
    if (has_held_) {
      WriteWords(&held_, 1);
      PutRun(0xFFFFFFFFu, run_);
    }
    WriteWords(begin_, q);
    held_ = begin_[q];
    has_held_ = true;
    run_ = used - q - 1;
  } else if (has_held_) {
    run_ += used;
  } else {
    // Leading all-ones words: the coded value stays below one, so no carry
    // can reach them.
    WriteWords(begin_, used);
  }
  return begin_;
}

void WordWriter::Carry(uint32_t* pos) {
  uint32_t* p = pos;
  while (p > begin_) {
    --p;
    if (++*p != 0) return;
  }
  if (has_held_) {
    const uint32_t bumped = held_ + 1;
    WriteWords(&bumped, 1);
    PutRun(0, run_);
    has_held_ = false;
    run_ = 0;
  }
}

void WordWriter::Drain(uint32_t* pos) {
  if (has_held_) {
    WriteWords(&held_, 1);
    PutRun(0xFFFFFFFFu, run_);
  }
  WriteWords(begin_, static_cast<size_t>(pos - begin_));
  has_held_ = false;
  run_ = 0;
}

void RangeEncoder::Finish() {
  if (low < low_at_shift) writer->Carry(pos);
  const uint64_t gap = (0 - (low & 0xFFFFFFFFull)) & 0xFFFFFFFFull;
  if (range >= (1ull << 32) + gap) {
    const uint64_t v = low + gap;
    if (v < low) writer->Carry(pos);
    Store(static_cast<uint32_t>(v >> 32));
  } else {
    Store(static_cast<uint32_t>(low >> 32));
    Store(static_cast<uint32_t>(low));
  }
  writer->Drain(pos);
  pos = writer->begin();
}

InputWordReader::InputWordReader(kzel::ByteSource& in, size_t capacity)
    : capacity_(capacity == 0 ? kDefaultReaderBytes : std::max<size_t>(capacity, 8)),
      in_(&in) {
  buffer_.reset(new uint8_t[capacity_]);
  cur_ = end_ = data_end_ = buffer_.get();
  const uint64_t first = Refill();
  const uint64_t second = Next();
  code_ = (first << 32) | second;
}

uint32_t InputWordReader::Refill() {
  uint8_t* const buf = buffer_.get();
  size_t t = static_cast<size_t>(data_end_ - cur_);
  std::memmove(buf, cur_, t);  // at most 3 bytes: Refill runs when no whole word is left
  if (!eof_) {
    const size_t want = capacity_ - t;
    const size_t got = in_->Read(buf + t, want);
    t += got;
    eof_ = got < want;
  }
  if (t <= 3) {
    uint32_t w = 0;
    for (size_t i = 0; i < t; ++i) w |= static_cast<uint32_t>(buf[i]) << (8 * i);
    cur_ = end_ = data_end_ = buf;
    return w;
  }
  uint32_t w;
  std::memcpy(&w, buf, 4);
  data_end_ = buf + t;
  cur_ = buf + 4;
  end_ = buf + (t & ~size_t{3});
  return w;
}

}  // namespace zelcm
