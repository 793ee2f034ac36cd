// \file
// \brief The encrypting sink: see encrypting_sink.hpp.
//
// Between calls, while usable and not finished: size_ = chunk_ x 1 MiB +
// plain_size_; every chunk below chunk_ stands in the inner sink as a full
// chunk sealed with final byte 0; the inner sink holds exactly
// 37 + chunk_ x 1048596 bytes.
#include "engine/crypt/encrypting_sink.hpp"

#include <mbedtls/platform_util.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>

#include "base/crc32c.hpp"
#include "base/checked_math.hpp"
#include "engine/crypt/crypt_format.hpp"

namespace kzel {
namespace {

constexpr size_t kChunk = kCryptWriterChunkSize;

// Fills salt with fresh random bytes; a short answer asks for the rest.
bool FillSalt(uint8_t* salt, size_t n) {
  size_t have = 0;
  while (have < n) {
    const ssize_t got = getrandom(salt + have, n - have, 0);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

EncryptingSink::EncryptingSink(ArchiveSink& inner, const std::string& password,
                               uint32_t iterations)
    : inner_(inner) {
  if (iterations == 0) return;
  if (!MakeHeader(password, iterations)) return;
  plain_.resize(kChunk);
  sealed_.resize(kCryptWriterStride);
  ok_ = inner_.Write(header_.data(), header_.size());
}

EncryptingSink::~EncryptingSink() {
  if (!plain_.empty()) mbedtls_platform_zeroize(plain_.data(), plain_.size());
}

// Header fields, salt, key and password check; the header ends up 37 bytes.
bool EncryptingSink::MakeHeader(const std::string& password, uint32_t iterations) {
  header_.assign(kCryptHeaderSize, 0);
  uint8_t* h = header_.data();
  std::memcpy(h + kCryptMagicOffset, kCryptMagic, sizeof(kCryptMagic));
  h[kCryptMarkOffset] = kCryptMark;
  h[kCryptVersionOffset] = kCryptVersion;
  h[kCryptVersionOffset + 1] = kCryptVersion;
  h[kCryptFlagsOffset] = kCryptFlagPassword;
  StoreLe32(h + kCryptIterationsOffset, iterations);
  h[kCryptChunkLogOffset] = kCryptWriterChunkLog;
  if (!FillSalt(h + kCryptSaltOffset, kCryptSaltSize)) return false;
  key_ = std::make_unique<ArchiveKey>();
  if (!DeriveArchiveKey(key_.get(), &password, h + kCryptSaltOffset, iterations)) return false;
  StoreLe64(h + kCryptCheckOffset, key_->check);
  return true;
}

uint64_t EncryptingSink::ChunkPlace(uint64_t index) {
  return kCryptHeaderSize + index * kCryptWriterStride;
}

// Seals plain[0..n) as chunk index under its next counter and puts it in
// place: appended when it is the inner sink's next chunk, else overwriting
// the chunk sealed there before.
bool EncryptingSink::SealAndStore(uint64_t index, const uint8_t* plain, size_t n,
                                  bool final_chunk) {
  if (counters_.size() <= index) counters_.resize(index + 1, 0);
  const uint32_t counter = counters_[index];
  if (counter == UINT32_MAX) return false;  // no nonce left for this chunk
  counters_[index] = counter + 1;
  if (!SealChunk(*key_, header_.data(), index, counter, final_chunk, plain, n, sealed_.data()))
    return false;
  const uint64_t place = ChunkPlace(index);
  const size_t length = n + kCryptChunkOverhead;
  if (inner_.Size() == place) return inner_.Write(sealed_.data(), length);
  return inner_.WriteAt(place, sealed_.data(), length);
}

// Reads full chunk index (sealed with final byte 0) back into plain (1 MiB).
bool EncryptingSink::ReloadChunk(uint64_t index, uint8_t* plain) {
  return inner_.ReadAt(ChunkPlace(index), sealed_.data(), kCryptWriterStride) &&
         OpenChunk(*key_, header_.data(), index, false, sealed_.data(), kChunk, plain);
}

// Overwrites data[0..n) at `within` of sealed chunk index and seals it again.
bool EncryptingSink::PatchSealedChunk(uint64_t index, size_t within, const uint8_t* data,
                                      size_t n) {
  std::vector<uint8_t> chunk(kChunk);
  bool ok = ReloadChunk(index, chunk.data());
  if (ok) {
    std::memcpy(chunk.data() + within, data, n);
    ok = SealAndStore(index, chunk.data(), kChunk, false);
  }
  mbedtls_platform_zeroize(chunk.data(), chunk.size());
  return ok;
}

bool EncryptingSink::Write(const void* data, size_t n) {
  if (!ok_ || finished_) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const size_t take = std::min(n, kChunk - plain_size_);
    std::memcpy(plain_.data() + plain_size_, p, take);
    plain_size_ += take;
    size_ += take;
    p += take;
    n -= take;
    if (plain_size_ == kChunk) {
      if (!SealAndStore(chunk_, plain_.data(), kChunk, false)) return ok_ = false;
      ++chunk_;
      plain_size_ = 0;
    }
  }
  return true;
}

bool EncryptingSink::WriteAt(uint64_t offset, const void* data, size_t n) {
  if (!ok_ || finished_ || !RangeInside(offset, n, size_)) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const uint64_t index = offset / kChunk;
    const size_t within = static_cast<size_t>(offset % kChunk);
    const size_t length = std::min(n, kChunk - within);
    if (index == chunk_) {
      std::memcpy(plain_.data() + within, p, length);
    } else if (!PatchSealedChunk(index, within, p, length)) {
      return ok_ = false;
    }
    offset += length;
    p += length;
    n -= length;
  }
  return true;
}

bool EncryptingSink::Truncate(uint64_t new_size) {
  if (!ok_ || finished_ || new_size > size_) return false;
  const uint64_t index = new_size / kChunk;
  const size_t within = static_cast<size_t>(new_size % kChunk);
  if (index != chunk_) {
    // The cut falls inside a sealed chunk: its kept part becomes the current
    // plaintext again, and the chunk and everything after it leave the file.
    if (within > 0 && !ReloadChunk(index, plain_.data())) return ok_ = false;
    if (!inner_.Truncate(ChunkPlace(index))) return ok_ = false;
    chunk_ = index;
  }
  // Plaintext beyond the cut is not kept around.
  mbedtls_platform_zeroize(plain_.data() + within, kChunk - within);
  plain_size_ = within;
  size_ = new_size;
  return true;
}

bool EncryptingSink::ReadAt(uint64_t, void*, size_t) { return false; }

bool EncryptingSink::Finish() {
  if (!ok_ || finished_) return false;
  finished_ = true;
  if (!SealAndStore(chunk_, plain_.data(), plain_size_, true)) return ok_ = false;
  uint8_t tail[kCryptTailSize];
  std::memcpy(tail, header_.data(), kCryptHeaderSize);
  StoreLe32(tail + kCryptHeaderSize, Crc32c(header_.data(), kCryptHeaderSize));
  tail[kCryptHeaderSize + 4] = static_cast<uint8_t>(kCryptHeaderSize);
  std::memcpy(tail + kCryptHeaderSize + 5, kCryptTrailerMagic, sizeof(kCryptTrailerMagic));
  if (!inner_.Write(tail, sizeof(tail))) return ok_ = false;
  return true;
}

}  // namespace kzel
