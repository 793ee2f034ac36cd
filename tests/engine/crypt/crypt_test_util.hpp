// Helpers for the encrypted-archive tests: making archives in memory (with
// the sink, or by hand with any chunk size), editing their headers, and
// sources that count or refuse reads.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/byte_streams.hpp"
#include "base/crc32c.hpp"
#include "engine/crypt/crypt_format.hpp"
#include "engine/crypt/crypt_keys.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "engine/crypt/encrypting_sink.hpp"

namespace kzel::test {

inline constexpr size_t kMiB = size_t{1} << 20;
inline constexpr size_t kStride = kCryptWriterStride;

// The archive file the sink makes of plain (a low iteration count: tests
// never pay for a full-strength derivation).
inline std::vector<uint8_t> MakeEncrypted(const std::vector<uint8_t>& plain,
                                          const std::string& password = "pw",
                                          uint32_t iterations = 1) {
  MemoryArchive file;
  EncryptingSink sink(file, password, iterations);
  if (!sink.Ok() || !sink.Write(plain.data(), plain.size()) || !sink.Finish()) return {};
  return file.bytes();
}

// An archive made by hand with chunks of 2^chunk_log bytes (the sink always
// uses 1 MiB; readers accept 2^12 to 2^26).  Fixed salt.
inline std::vector<uint8_t> MakeEncryptedWithChunkLog(const std::vector<uint8_t>& plain,
                                                      const std::string& password,
                                                      uint32_t iterations, unsigned chunk_log) {
  std::vector<uint8_t> file(kCryptHeaderSize, 0);
  uint8_t* h = file.data();
  std::memcpy(h, "KZEL\xEE\x01\x01\x01", 8);
  StoreLe32(h + kCryptIterationsOffset, iterations);
  h[kCryptChunkLogOffset] = static_cast<uint8_t>(chunk_log);
  for (size_t i = 0; i < kCryptSaltSize; ++i) h[kCryptSaltOffset + i] = static_cast<uint8_t>(i * 7);
  ArchiveKey key;
  if (!DeriveArchiveKey(&key, &password, h + kCryptSaltOffset, iterations)) return {};
  StoreLe64(h + kCryptCheckOffset, key.check);
  const std::vector<uint8_t> header(file.begin(), file.end());
  const size_t chunk = size_t{1} << chunk_log;
  const size_t count = plain.size() / chunk + 1;  // the last chunk is always the short one
  for (size_t i = 0; i < count; ++i) {
    const size_t n = i + 1 < count ? chunk : plain.size() - i * chunk;
    std::vector<uint8_t> sealed(n + kCryptChunkOverhead);
    SealChunk(key, header.data(), i, 0, i + 1 == count, plain.data() + i * chunk, n,
              sealed.data());
    file.insert(file.end(), sealed.begin(), sealed.end());
  }
  file.insert(file.end(), header.begin(), header.end());
  uint8_t trailer[kCryptTrailerSize];
  StoreLe32(trailer, Crc32c(header.data(), header.size()));
  trailer[4] = kCryptHeaderSize;
  std::memcpy(trailer + 5, "KZLE", 4);
  file.insert(file.end(), trailer, trailer + sizeof(trailer));
  return file;
}

// Applies edit to the clear header at the start and to the copy at the
// end, and fixes the copy's CRC, so the edited header is the one in use.
inline void EditHeaders(std::vector<uint8_t>& file, const std::function<void(uint8_t*)>& edit) {
  uint8_t* copy = file.data() + file.size() - kCryptTailSize;
  edit(file.data());
  edit(copy);
  StoreLe32(copy + kCryptHeaderSize, Crc32c(copy, kCryptHeaderSize));
}

// The whole plaintext through the source, or empty when a read fails.
inline std::vector<uint8_t> ReadAll(DecryptingSource& source) {
  std::vector<uint8_t> out(source.Size());
  if (!source.ReadAt(0, out.data(), out.size())) return {};
  return out;
}

// An in-memory source that records the offsets it is read at, and refuses
// reads starting at or after fail_from, or at fail_at.
class CountingSource final : public ArchiveSource {
 public:
  explicit CountingSource(std::vector<uint8_t> bytes) : archive_(std::move(bytes)) {}
  uint64_t Size() override { return archive_.Size(); }
  bool ReadAt(uint64_t offset, void* dst, size_t n) override {
    reads.push_back(offset);
    if (offset >= fail_from || offset == fail_at) return false;
    return archive_.ReadAt(offset, dst, n);
  }
  // Reads at offsets from..to (inclusive of from, exclusive of to).
  size_t ReadsIn(uint64_t from, uint64_t to) const {
    size_t count = 0;
    for (uint64_t r : reads) count += r >= from && r < to;
    return count;
  }

  std::vector<uint64_t> reads;
  uint64_t fail_from = UINT64_MAX;
  uint64_t fail_at = UINT64_MAX;

 private:
  MemoryArchive archive_;
};

}  // namespace kzel::test
