// \file
// \brief The decrypting source: see decrypting_source.hpp.
//
// Geometry, from the inner size F and the tail T (46 with a valid header
// copy and trailer, else 0): the chunk bytes are B = F - 37 - T, the stride
// is chunk size + 20, N = B / stride + 1 and the last chunk holds
// (B mod stride) - 20 plaintext bytes; the remainder must be at least 20.
// Without a valid trailer a damaged tail is counted into the last chunk,
// whose tag then fails, so Unlock falls back to chunk 0 and the damage is
// reported where it is read.
#include "engine/crypt/decrypting_source.hpp"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>

#include "base/checked_math.hpp"
#include "base/error.hpp"

namespace kzel {
namespace {

constexpr char kNotEncrypted[] = "not an encrypted archive";
constexpr char kNewerVersion[] = "an encrypted archive of a newer version (update Korvane ZEL)";
constexpr char kDamagedHeader[] = "a damaged archive (its header)";
constexpr char kCannotDerive[] = "cannot derive the key";
constexpr char kCutShort[] = "a damaged archive (cut short)";
constexpr char kCannotRead[] = "cannot read the archive";
constexpr char kChunkFailed[] = "the archive is damaged or was altered (a chunk failed its check)";

void Wipe(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) mbedtls_platform_zeroize(bytes.data(), bytes.size());
}

}  // namespace

DecryptingSource::DecryptingSource(ArchiveSource& inner, uint32_t max_iterations)
    : inner_(inner), max_iterations_(max_iterations) {}

DecryptingSource::~DecryptingSource() { Lock(); }

// Back to the locked state: no key, no geometry, cached plaintext wiped.
void DecryptingSource::Lock() {
  key_.reset();
  for (Slot& slot : slots_) {
    Wipe(slot.bytes);
    slot.bytes = {};
    slot.index = UINT64_MAX;
    slot.length = 0;
  }
  victim_ = 0;
  read_buffer_ = {};
  chunk_size_ = chunk_count_ = last_size_ = size_ = 0;
  last_error_.clear();
}

bool DecryptingSource::Unlock(const std::string& password, std::string* error) {
  Lock();
  std::vector<uint8_t> copy;
  uint64_t tail = 0;
  header_.assign(kCryptHeaderSize, 0);
  if (ReadEncryptionTrailer(inner_, &copy, &tail)) {
    header_ = copy;
  } else if (inner_.Size() < kCryptHeaderSize ||
             !inner_.ReadAt(0, header_.data(), kCryptHeaderSize) ||
             !HasCryptMagic(header_.data())) {
    return Fail(error, kNotEncrypted);
  }
  if (!CheckHeader(password, error) || !SetGeometry(tail, error)) {
    Lock();  // a wrong or unusable key never stays behind
    return false;
  }
  // A first chunk: the last one, else chunk 0 (a damaged tail spoils only
  // the last chunk).
  if (LoadChunk(chunk_count_ - 1, slots_[0]) ||
      (chunk_count_ > 1 && LoadChunk(0, slots_[0]))) {
    victim_ = 1;
    return true;
  }
  return Fail(error, last_error_);
}

// Version, flags and limits of the header in use; then the key and the
// password check.  The iteration count is bounded before any derivation.
bool DecryptingSource::CheckHeader(const std::string& password, std::string* error) {
  const uint8_t* h = header_.data();
  if (!HasKnownCryptVersion(h)) return Fail(error, kNewerVersion);
  password_flag_ = (h[kCryptFlagsOffset] & kCryptFlagPassword) != 0;
  const uint32_t iterations = LoadLe32(h + kCryptIterationsOffset);
  const unsigned chunk_log = h[kCryptChunkLogOffset];
  if (iterations == 0 || iterations > max_iterations_ || chunk_log < kCryptMinChunkLog ||
      chunk_log > kCryptMaxChunkLog)
    return Fail(error, kDamagedHeader);
  if (password_flag_ && password.empty()) return Fail(error, kNeedsPassword);
  key_ = std::make_unique<ArchiveKey>();
  if (!DeriveArchiveKey(key_.get(), &password, h + kCryptSaltOffset, iterations))
    return Fail(error, kCannotDerive);
  if (key_->check != LoadLe64(h + kCryptCheckOffset)) return Fail(error, kWrongPassword);
  return true;
}

// Chunk count and sizes from the file's size; buffers sized to the longest
// chunk the file can hold, so a small file never makes large buffers.
bool DecryptingSource::SetGeometry(uint64_t tail, std::string* error) {
  const uint64_t file_size = inner_.Size();
  const uint64_t chunk_size = uint64_t{1} << header_[kCryptChunkLogOffset];
  const uint64_t stride = chunk_size + kCryptChunkOverhead;
  if (file_size < kCryptHeaderSize + tail) return Fail(error, kCutShort);
  const uint64_t chunk_bytes = file_size - kCryptHeaderSize - tail;
  if (chunk_bytes % stride < kCryptChunkOverhead) return Fail(error, kCutShort);
  chunk_size_ = chunk_size;
  chunk_count_ = chunk_bytes / stride + 1;
  last_size_ = chunk_bytes % stride - kCryptChunkOverhead;
  size_ = (chunk_count_ - 1) * chunk_size_ + last_size_;  // <= chunk_bytes: no overflow
  const size_t longest = static_cast<size_t>(chunk_count_ > 1 ? chunk_size_ : last_size_);
  for (Slot& slot : slots_) slot.bytes.assign(longest, 0);
  read_buffer_.assign(longest + kCryptChunkOverhead, 0);
  return true;
}

// Reads, authenticates and decrypts chunk index into slot; on failure the
// slot is empty and last_error_ says why.
bool DecryptingSource::LoadChunk(uint64_t index, Slot& slot) {
  const bool last = index == chunk_count_ - 1;
  const size_t length = static_cast<size_t>(last ? last_size_ : chunk_size_);
  slot.index = UINT64_MAX;
  slot.length = 0;
  const uint64_t place = kCryptHeaderSize + index * (chunk_size_ + kCryptChunkOverhead);
  if (!inner_.ReadAt(place, read_buffer_.data(), length + kCryptChunkOverhead)) {
    last_error_ = kCannotRead;
    return false;
  }
  if (!OpenChunk(*key_, header_.data(), index, last, read_buffer_.data(), length,
                 slot.bytes.data())) {
    last_error_ = kChunkFailed;
    return false;
  }
  slot.index = index;
  slot.length = length;
  return true;
}

// The slot holding chunk index, loading it into the victim on a miss; the
// other slot becomes the next victim.  Null when the load fails.
const DecryptingSource::Slot* DecryptingSource::FindOrLoad(uint64_t index) {
  for (int s = 0; s < 2; ++s) {
    if (slots_[s].index == index) {
      victim_ = 1 - s;
      return &slots_[s];
    }
  }
  Slot& slot = slots_[victim_];
  if (!LoadChunk(index, slot)) return nullptr;
  victim_ = 1 - victim_;
  return &slot;
}

bool DecryptingSource::ReadAt(uint64_t offset, void* dst, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!key_ || !RangeInside(offset, n, size_)) return false;
  uint8_t* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const Slot* slot = FindOrLoad(offset / chunk_size_);
    if (slot == nullptr) return false;
    const size_t within = static_cast<size_t>(offset % chunk_size_);
    const size_t take = std::min(n, slot->length - within);
    std::memcpy(out, slot->bytes.data() + within, take);
    out += take;
    offset += take;
    n -= take;
  }
  return true;
}

std::string DecryptingSource::LastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

}  // namespace kzel
