// \file
// \brief The wrapping sources and sinks: see stream_wrappers.hpp.
#include "base/stream_wrappers.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/crc32c.hpp"

namespace kzel {

size_t MemorySource::Read(void* dst, size_t n) {
  const size_t k = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  // An empty read skips the copy, so dst and data_ are not touched then.
  if (k) std::memcpy(dst, data_, k);
  data_ += k;
  remaining_ -= k;
  delivered_ += k;
  return k;
}

bool VectorSink::Write(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  target_->insert(target_->end(), p, p + n);
  return true;
}

size_t BlockSource::Read(void* dst, size_t n) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  // Once the allowance is used up the inner source is not called, so its further bytes stay there
  // for the next reader.
  const size_t got = want ? inner_->Read(dst, want) : 0;
  assert(got <= want && "a source delivered more than it was asked for");
  // Uses got, not want: the inner source may deliver less, and CRC, count and allowance must
  // follow the bytes that really came.
  crc_ = Crc32c(dst, got, crc_);
  remaining_ -= got;
  bytes_read_ += got;
  return got;
}

bool CheckedSink::Write(const void* data, size_t n) {
  if (failed_) return false;
  if (!sink_->Write(data, n)) {
    failed_ = true;
    return false;
  }
  return true;
}

size_t RangeSource::Read(void* dst, size_t n) {
  const size_t k = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  // The end of the range and a failure both deliver 0 bytes; failed() tells them apart.
  if (k == 0 || failed_) return 0;
  if (!source_->ReadAt(offset_, dst, k)) {
    failed_ = true;
    return 0;
  }
  // The position moves only after a successful read.
  offset_ += k;
  remaining_ -= k;
  return k;
}

bool CrcSink::Write(const void* data, size_t n) {
  crc_ = Crc32c(data, n, crc_);
  bytes_written_ += n;
  return inner_->Write(data, n);
}

}  // namespace kzel
