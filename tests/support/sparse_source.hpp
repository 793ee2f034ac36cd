// An archive source that stands for a file with holes: a few pieces of
// data at chosen offsets in a file of any length, zeros everywhere else,
// as a sparse file reads.  It counts the reads and the bytes read, so tests
// can bound the work a reader does without timing it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "base/byte_streams.hpp"
#include "base/crc32c.hpp"

namespace kzel::test {

class SparseSource final : public ArchiveSource {
 public:
  explicit SparseSource(uint64_t size) : size_(size) {}

  // Puts bytes at offset (pieces must not overlap).
  void Put(uint64_t offset, std::vector<uint8_t> bytes) { pieces_[offset] = std::move(bytes); }

  uint64_t Size() override { return size_; }
  bool ReadAt(uint64_t offset, void* dst, size_t n) override {
    if (offset > size_ || n > size_ - offset) return false;
    if (n == 0) return true;
    ++reads;
    bytes_read += n;
    uint8_t* out = static_cast<uint8_t*>(dst);
    std::memset(out, 0, n);
    for (const auto& [at, bytes] : pieces_) {
      const uint64_t begin = std::max(at, offset);
      const uint64_t end = std::min(at + bytes.size(), offset + n);
      if (begin < end) std::memcpy(out + (begin - offset), bytes.data() + (begin - at), end - begin);
    }
    return true;
  }

  // CRC-32C of [offset, offset + n), read in pieces.
  uint32_t Crc(uint64_t offset, uint64_t n) {
    std::vector<uint8_t> piece(1 << 20);
    uint32_t crc = 0;
    for (uint64_t done = 0; done < n;) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(piece.size(), n - done));
      ReadAt(offset + done, piece.data(), k);
      crc = Crc32c(piece.data(), k, crc);
      done += k;
    }
    return crc;
  }

  uint64_t reads = 0;
  uint64_t bytes_read = 0;

 private:
  uint64_t size_;
  std::map<uint64_t, std::vector<uint8_t>> pieces_;
};

}  // namespace kzel::test
