// \file
// \brief The reading side of an encrypted archive: an ArchiveSource that
// presents the plain archive sealed inside another source, and the checks
// that recognise an encrypted archive before anything is decrypted.
//
// Unlock checks the clear header (taken from the copy at the end when that
// copy is intact), refuses iteration counts above kCryptMaxIterations before
// deriving anything, tells a wrong password from the header's check bytes,
// and loads a first chunk.  Chunks of 2^12 to 2^26 bytes are accepted; their
// geometry follows from the file's size.  Chunks are authenticated and
// decrypted on demand into a two-chunk cache; a chunk whose tag fails is
// never returned.
//
// ReadAt is thread-safe, and readers on several threads decrypt at once:
// each load takes a chunk opener (a cipher context of its own and buffers
// for one chunk) from a pool and decrypts outside every lock.  One mutex
// guards the cache, the pool and the last error; another keeps the inner
// source to one read at a time (a file source is not thread-safe).  Two
// threads missing the same chunk may both decrypt it; both get the same
// bytes.  A read over several whole chunks (a block of the archive) decrypts
// them on several threads of its own, straight into the caller's buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/byte_streams.hpp"
#include "engine/crypt/crypt_format.hpp"
#include "engine/crypt/crypt_keys.hpp"

namespace kzel {

// The two password texts that callers compare Unlock's message with.
inline constexpr char kWrongPassword[] = "wrong password";
inline constexpr char kNeedsPassword[] = "the archive is encrypted: it needs a password";

class DecryptingSource final : public ArchiveSource {
 public:
  // Reads nothing: locked, Size 0, until Unlock succeeds.  max_iterations is
  // the largest iteration count a header may ask for (tests and fuzzing pass
  // small values); larger counts are refused as a damaged header.
  explicit DecryptingSource(ArchiveSource& inner,
                            uint32_t max_iterations = kCryptMaxIterations);
  // Wipes the cached plaintext and the key.
  ~DecryptingSource() override;

  DecryptingSource(const DecryptingSource&) = delete;
  DecryptingSource& operator=(const DecryptingSource&) = delete;

  // Checks the header, derives the key, checks the password and loads a
  // first chunk.  May be called again (another password after
  // kWrongPassword); every call starts from the file.  Not thread-safe: call
  // it before the source is shared.
  bool Unlock(const std::string& password, std::string* error);

  // The plaintext size; 0 while locked.
  uint64_t Size() override { return size_; }
  // n plaintext bytes from offset; false while locked, out of range, or when
  // a chunk cannot be loaded (the reason is in LastError).  Thread-safe.
  bool ReadAt(uint64_t offset, void* dst, size_t n) override;
  // The message of the last failed chunk load; empty when none failed.
  std::string LastError();

 private:
  struct Slot {
    uint64_t index = UINT64_MAX;  ///< chunk held; UINT64_MAX: empty
    size_t length = 0;            ///< its plaintext length
    std::vector<uint8_t> bytes;   ///< its plaintext; sized once to the longest chunk
  };
  // What one load needs for itself: a cipher context, the sealed chunk as
  // read and its plaintext.  Its plaintext buffer trades places with the
  // cache slot the chunk goes into, so a load copies nothing twice.
  struct Opener {
    ~Opener();
    std::unique_ptr<ArchiveKey> key;
    std::vector<uint8_t> sealed;
    std::vector<uint8_t> plain;
  };

  bool CheckHeader(const std::string& password, std::string* error);
  bool SetGeometry(uint64_t tail, std::string* error);
  size_t ChunkLength(uint64_t index) const;
  std::unique_ptr<Opener> TakeOpener();
  bool Open(uint64_t index, Opener& opener, uint8_t* plain, const char** failure);
  bool LoadWhole(uint64_t first, uint64_t count, uint8_t* out);
  bool Load(uint64_t index, size_t within, size_t take, uint8_t* out);
  bool CopyFromCache(uint64_t index, size_t within, size_t take, uint8_t* out);
  void Lock();

  ArchiveSource& inner_;                ///< the archive file; borrowed
  const uint32_t max_iterations_;       ///< ceiling on the header's iteration count
  std::unique_ptr<ArchiveKey> key_;     ///< null while locked
  std::vector<uint8_t> header_;         ///< the clear header in use (37 bytes)
  bool password_flag_ = false;          ///< bit 0 of the header's flags
  uint64_t chunk_size_ = 0;             ///< 2^k
  uint64_t chunk_count_ = 0;            ///< N, at least 1
  uint64_t last_size_ = 0;              ///< plaintext length of chunk N-1
  uint64_t size_ = 0;                   ///< (N-1) x chunk size + last size
  size_t longest_ = 0;                  ///< the longest chunk's plaintext length
  Slot slots_[2];                       ///< the two chunks used most recently
  int victim_ = 0;                      ///< the slot the next miss fills
  std::vector<std::unique_ptr<Opener>> idle_openers_;  ///< openers not in use
  std::mutex mutex_;                    ///< guards slots, idle openers, last error
  std::mutex inner_mutex_;              ///< one inner read at a time
  std::string last_error_;              ///< message of the last failed load
};

// True when a valid header copy ends the source, or else when its first five
// bytes are "KZEL" and 0xEE.
bool IsEncryptedArchive(ArchiveSource& source);

// *password = bit 0 of the header's flags, the header taken from a valid
// copy at the end or else from the start.  False (output untouched) when
// there is no encrypted header or its version or flags are not this
// format's.
bool ReadEncryptionFlags(ArchiveSource& source, bool* password);

// Finds and validates the header copy and trailer at the end of the source:
// copy gets the 37 bytes, *tail = 46 (the bytes copy and trailer occupy).
bool ReadEncryptionTrailer(ArchiveSource& source, std::vector<uint8_t>* copy, uint64_t* tail);

}  // namespace kzel
