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
#include "base/machine_probe.hpp"
#include "base/parallel_work.hpp"
#include "base/error.hpp"

namespace kzel {
namespace {

constexpr char kNotEncrypted[] = "not an encrypted archive";
constexpr char kNewerVersion[] = "an encrypted archive of a newer version (update Korvane ZEL)";
constexpr char kDamagedHeader[] = "a damaged archive (its header)";
constexpr char kCannotDerive[] = "cannot derive the key";
constexpr char kCutShort[] = "a damaged archive (cut short)";
constexpr char kCannotRead[] = "cannot read the archive";
// Reads spanning at least this many whole chunks decrypt them in parallel.
constexpr uint64_t kParallelChunks = 4;
constexpr char kChunkFailed[] = "the archive is damaged or was altered (a chunk failed its check)";

void Wipe(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) mbedtls_platform_zeroize(bytes.data(), bytes.size());
}

}  // namespace

DecryptingSource::DecryptingSource(ArchiveSource& inner, uint32_t max_iterations)
    : inner_(inner), max_iterations_(max_iterations) {}

DecryptingSource::~DecryptingSource() { Lock(); }

DecryptingSource::Opener::~Opener() { Wipe(plain); }

// Back to the locked state: no key, no geometry, cached plaintext wiped.
void DecryptingSource::Lock() {
  key_.reset();
  for (Slot& slot : slots_) {
    Wipe(slot.bytes);
    slot.bytes = {};
    slot.index = UINT64_MAX;
    slot.length = 0;
  }
  idle_openers_.clear();  // each wipes its plaintext and its key
  victim_ = 0;
  chunk_size_ = chunk_count_ = last_size_ = size_ = 0;
  longest_ = 0;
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
  if (Load(chunk_count_ - 1, 0, 0, nullptr) || (chunk_count_ > 1 && Load(0, 0, 0, nullptr)))
    return true;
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
  longest_ = static_cast<size_t>(chunk_count_ > 1 ? chunk_size_ : last_size_);
  for (Slot& slot : slots_) slot.bytes.assign(longest_, 0);
  return true;
}

size_t DecryptingSource::ChunkLength(uint64_t index) const {
  return static_cast<size_t>(index == chunk_count_ - 1 ? last_size_ : chunk_size_);
}

// An idle opener, or a new one with a cipher context of its own; null when
// the context cannot be set up.
std::unique_ptr<DecryptingSource::Opener> DecryptingSource::TakeOpener() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_openers_.empty()) {
      std::unique_ptr<Opener> opener = std::move(idle_openers_.back());
      idle_openers_.pop_back();
      return opener;
    }
  }
  auto opener = std::make_unique<Opener>();
  opener->key = CloneArchiveKey(*key_);
  if (!opener->key) return nullptr;
  opener->sealed.resize(longest_ + kCryptChunkOverhead);
  opener->plain.resize(longest_);
  return opener;
}

// Reads, authenticates and decrypts chunk index into plain; only the inner
// read is locked.  On failure *failure names the reason.
bool DecryptingSource::Open(uint64_t index, Opener& opener, uint8_t* plain, const char** failure) {
  const bool last = index == chunk_count_ - 1;
  const size_t length = ChunkLength(index);
  const uint64_t place = kCryptHeaderSize + index * (chunk_size_ + kCryptChunkOverhead);
  bool read;
  {
    std::lock_guard<std::mutex> lock(inner_mutex_);
    read = inner_.ReadAt(place, opener.sealed.data(), length + kCryptChunkOverhead);
  }
  if (!read) {
    *failure = kCannotRead;
    return false;
  }
  if (!OpenChunk(*opener.key, header_.data(), index, last, opener.sealed.data(), length,
                 plain)) {
    *failure = kChunkFailed;
    return false;
  }
  return true;
}

// Copies take bytes from `within` of chunk index when the cache holds it;
// the other slot becomes the next victim.
bool DecryptingSource::CopyFromCache(uint64_t index, size_t within, size_t take, uint8_t* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int s = 0; s < 2; ++s) {
    if (slots_[s].index == index) {
      std::memcpy(out, slots_[s].bytes.data() + within, take);
      victim_ = 1 - s;
      return true;
    }
  }
  return false;
}

// Loads chunk index, copies take bytes from `within` of it to out (none
// when out is null) and puts it in the victim slot; the other slot becomes
// the next victim.  A failure leaves its reason in last_error_.
bool DecryptingSource::Load(uint64_t index, size_t within, size_t take, uint8_t* out) {
  std::unique_ptr<Opener> opener = TakeOpener();
  const char* failure = kCannotDerive;
  const bool ok = opener != nullptr && Open(index, *opener, opener->plain.data(), &failure);
  if (ok && out != nullptr) std::memcpy(out, opener->plain.data() + within, take);
  std::lock_guard<std::mutex> lock(mutex_);
  if (ok) {
    Slot& slot = slots_[victim_];
    slot.bytes.swap(opener->plain);
    slot.index = index;
    slot.length = ChunkLength(index);
    victim_ = 1 - victim_;
  } else {
    last_error_ = failure;
  }
  if (opener) idle_openers_.push_back(std::move(opener));
  return ok;
}

// Locks nothing while it decrypts: key_ and the geometry change only in
// Unlock, which runs before the source is shared.
bool DecryptingSource::ReadAt(uint64_t offset, void* dst, size_t n) {
  if (!key_ || !RangeInside(offset, n, size_)) return false;
  uint8_t* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    const uint64_t index = offset / chunk_size_;
    const size_t within = static_cast<size_t>(offset % chunk_size_);
    // Whole chunks before the last one the read touches: every one of them
    // is chunk_size_ long, since at least one byte follows them.
    const uint64_t whole = within == 0 ? (n - 1) / chunk_size_ : 0;
    if (whole >= kParallelChunks) {
      if (!LoadWhole(index, whole, out)) return false;
      const uint64_t bytes = whole * chunk_size_;
      out += bytes;
      offset += bytes;
      n -= static_cast<size_t>(bytes);
      continue;
    }
    const size_t take = std::min(n, ChunkLength(index) - within);
    if (!CopyFromCache(index, within, take, out) && !Load(index, within, take, out)) return false;
    out += take;
    offset += take;
    n -= take;
  }
  return true;
}

// Decrypts count whole chunks from chunk first straight into out, on up to
// one thread per usable core.  Every chunk is attempted; a failure reports
// the lowest failing chunk's reason, as a read chunk by chunk would.
bool DecryptingSource::LoadWhole(uint64_t first, uint64_t count, uint8_t* out) {
  std::vector<const char*> failures(count, nullptr);
  const int threads = static_cast<int>(std::min<uint64_t>(count, UsableCpuCount()));
  ParallelFor(count, threads, [&](uint64_t k) {
    const char* failure = kCannotDerive;
    try {
      std::unique_ptr<Opener> opener = TakeOpener();
      if (opener && Open(first + k, *opener, out + k * chunk_size_, &failure)) failure = nullptr;
      if (opener) {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_openers_.push_back(std::move(opener));
      }
    } catch (...) {
      failure = kCannotDerive;  // no memory for an opener
    }
    failures[k] = failure;
    return true;
  });
  for (const char* failure : failures) {
    if (failure == nullptr) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = failure;
    return false;
  }
  return true;
}

std::string DecryptingSource::LastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

}  // namespace kzel
