// \file
// \brief The key of an encrypted archive and the sealing of one chunk.
//
// A key comes from the password, the header's 16-byte salt and its
// iteration count: PBKDF2-HMAC-SHA-256 gives a 32-byte master key; an
// HMAC-SHA-256 of a fixed label under it gives the AES-256-GCM key, and an
// HMAC of a second label gives the check value whose first 8 bytes stand in
// the clear header, so that a wrong password shows before any chunk is read.
// Every buffer that holds key material is wiped on every path; the password
// is read in place and never copied.  The cipher key itself stays in the
// ArchiveKey (wiped with it), so that threads which seal or open chunks at
// once can each set up a cipher context of their own (CloneArchiveKey).
//
// A chunk is sealed with the nonce (u64 chunk index, u32 seal counter) and
// the additional data (clear header, u64 chunk index, final byte), so a
// chunk moved to another place, archive or the end fails its tag.
#pragma once

#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kzel {

inline constexpr size_t kCipherKeySize = 32;  ///< AES-256

// A derived key, owned by one sink or source through a unique pointer.  A
// GCM context is not safe to share between threads: each thread that seals
// or opens chunks uses a clone of its own.
struct ArchiveKey {
  ArchiveKey() { mbedtls_gcm_init(&gcm); }
  ~ArchiveKey() {
    mbedtls_gcm_free(&gcm);  // wipes the expanded key
    mbedtls_platform_zeroize(cipher_key, sizeof(cipher_key));
  }
  ArchiveKey(const ArchiveKey&) = delete;
  ArchiveKey& operator=(const ArchiveKey&) = delete;

  mbedtls_gcm_context gcm;  ///< AES-256-GCM set up with the cipher key
  uint8_t cipher_key[kCipherKeySize] = {};  ///< what gcm was set up with; for clones
  uint64_t check = 0;       ///< the 8 check bytes as they stand in the header (little-endian)
  bool ok = false;          ///< derivation and key set-up succeeded
};

// Sets up *key afresh from the password's bytes, the 16 salt bytes and the
// iteration count (1 or more).  Returns key->ok.
bool DeriveArchiveKey(ArchiveKey* key, const std::string* password, const uint8_t* salt,
                      uint32_t iterations);

// A second context under the same key, for another thread; null when the
// key is not usable or the set-up fails.
std::unique_ptr<ArchiveKey> CloneArchiveKey(const ArchiveKey& key);

// Seals plain[0..n) as chunk `index` under seal counter `counter`: out gets
// the counter (4 bytes), the ciphertext (n bytes) and the tag (16 bytes).
// header is the 37-byte clear header.  False when the library fails.
bool SealChunk(ArchiveKey& key, const uint8_t* header, uint64_t index, uint32_t counter,
               bool final_chunk, const uint8_t* plain, size_t n, uint8_t* out);

// Opens a sealed chunk of n plaintext bytes (sealed holds n + 20 bytes, its
// counter first) into plain[0..n).  False when the tag fails; plain is then
// wiped, so a failed chunk never yields plaintext.
bool OpenChunk(ArchiveKey& key, const uint8_t* header, uint64_t index, bool final_chunk,
               const uint8_t* sealed, size_t n, uint8_t* plain);

}  // namespace kzel
