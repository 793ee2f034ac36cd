// \file
// \brief Where a stream read in order holds data: see data_extent.hpp.
#include "io/streams/data_extent.hpp"

#include <algorithm>
#include <cstring>

#include "io/streams/tar_blocks.hpp"

namespace kzel {

size_t DataLength(const uint8_t* bytes, size_t n) {
  // Eight bytes at a time: a stream may decompress to gigabytes of zeros.
  while (n >= sizeof(uint64_t)) {
    uint64_t word = 0;
    // The copy lets the word start at any address, and its byte order is irrelevant because it is
    // only compared with zero.
    std::memcpy(&word, bytes + n - sizeof word, sizeof word);
    if (word != 0) break;
    n -= sizeof word;
  }
  while (n > 0 && bytes[n - 1] == 0) --n;
  return n;
}

void DataExtent::Retire(const uint8_t* bytes, size_t n, uint64_t at) {
  // Callers hand over runs in stream order, so a later end may simply overwrite the earlier one; a
  // run of zeros leaves it as it was.
  if (const size_t data = DataLength(bytes, n); data > 0) retired_end_ = at + data;
}

void DataExtent::Trim() {
  if (tail_.size() <= kStrayTail) return;
  const size_t out = tail_.size() - kStrayTail;
  Retire(tail_.data(), out, fed_ - tail_.size());
  tail_.erase(tail_.begin(), tail_.begin() + static_cast<ptrdiff_t>(out));
}

void DataExtent::Feed(const uint8_t* bytes, size_t n) {
  if (n >= kStrayTail) {
    // The old tail goes first, since it lies before the new bytes. With 512-byte blocks, a full
    // tail and 1000 new bytes retire 512, then 488, and keep the last 512.
    Retire(tail_.data(), tail_.size(), fed_ - tail_.size());
    Retire(bytes, n - kStrayTail, fed_);
    tail_.assign(bytes + n - kStrayTail, bytes + n);
  } else {
    tail_.insert(tail_.end(), bytes, bytes + n);
  }
  // Trim works out the tail's position from fed_, so the count has to include the new bytes first.
  fed_ += n;
  Trim();
}

void DataExtent::Pass(uint64_t n) {
  if (n >= kStrayTail) {
    Retire(tail_.data(), tail_.size(), fed_ - tail_.size());
    // Zeros need no Retire, and a hole of any length costs one block of memory.
    tail_.assign(kStrayTail, 0);
  } else {
    tail_.insert(tail_.end(), static_cast<size_t>(n), 0);
  }
  fed_ += n;
  Trim();
}

void DataExtent::Restart(uint64_t at) {
  fed_ = at;
  retired_end_ = 0;
  tail_.clear();
}

uint64_t DataExtent::DataEnd() const {
  const size_t tail_data = DataLength(tail_.data(), tail_.size());
  return tail_data > 0 ? fed_ - tail_.size() + tail_data : retired_end_;
}

DataAfter DataExtent::After(uint64_t from) const {
  // retired_end_ is one past the last data byte, so equality means that byte lies before `from`.
  if (retired_end_ > from) return {DataAfter::kData};
  const uint64_t tail_start = fed_ - tail_.size();
  const size_t skip = static_cast<size_t>(std::min<uint64_t>(tail_.size(), from > tail_start ? from - tail_start : 0));
  const auto first = std::find_if(tail_.begin() + static_cast<ptrdiff_t>(skip), tail_.end(),
                                  [](uint8_t byte) { return byte != 0; });
  if (first == tail_.end()) return {};
  // A whole header there is a member (one of no data, a link, a folder),
  // however few bytes it holds.
  if (tail_.size() == kStrayTail && tail_start >= from && IsTarHeader(tail_.data())) return {DataAfter::kData};
  // At least one byte from `first` on is not zero, so `end` lies past `first` and the count is 1
  // or more.
  const auto end = tail_.begin() + static_cast<ptrdiff_t>(DataLength(tail_.data(), tail_.size()));
  const bool newlines = std::all_of(first, end, [](uint8_t byte) { return byte == '\n' || byte == 0; });
  return {DataAfter::kTail, static_cast<uint64_t>(end - first), newlines};
}

}  // namespace kzel
