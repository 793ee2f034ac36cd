// \file
// \brief Key derivation and chunk sealing of the encrypted archive: see
// crypt_keys.hpp.
#include "engine/crypt/crypt_keys.hpp"

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

#include "engine/crypt/crypt_format.hpp"

namespace kzel {
namespace {

// Domain-separation labels: fixed texts, not secrets, the same for every
// archive.  Writer and reader both come through here.
constexpr char kArchiveKeyLabel[] = "korvane zel archive key.";
constexpr char kPasswordCheckLabel[] = "korvane zel password check.";
// The size less one leaves out the terminating zero, so exactly 24 bytes enter the HMAC. Changing
// a label's text changes what is derived from it, and existing archives would no longer open.
static_assert(sizeof(kArchiveKeyLabel) - 1 == 24);
static_assert(sizeof(kPasswordCheckLabel) - 1 == 27);

constexpr size_t kKeySize = 32;

// The master key: PBKDF2-HMAC-SHA-256 of the password and salt.
bool DeriveMasterKey(const std::string& password, const uint8_t* salt, uint32_t iterations,
                     uint8_t* master) {
  const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (sha256 == nullptr) return false;
  mbedtls_md_context_t md;
  // Comes before the set-up so that the free below is valid even when the set-up fails.
  mbedtls_md_init(&md);
  bool ok = mbedtls_md_setup(&md, sha256, 1) == 0 &&
            mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char*>(password.data()),
                                      password.size(), salt, kCryptSaltSize, iterations,
                                      kKeySize, master) == 0;
  mbedtls_md_free(&md);  // wipes the HMAC state, which was keyed with the password
  return ok;
}

// Writes 32 bytes to out. Separate labels under one master key give unrelated values, so the check
// value can stand in the clear header without revealing the cipher key.
bool HmacLabel(const uint8_t* master, const char* label, size_t label_size, uint8_t* out) {
  const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  return sha256 != nullptr &&
         mbedtls_md_hmac(sha256, master, kKeySize, reinterpret_cast<const unsigned char*>(label),
                         label_size, out) == 0;
}

// Eight bytes of index, then four of counter, little-endian. GCM must never see a nonce twice
// under one key, so a caller that seals the same index again needs a new counter.
void MakeNonce(uint64_t index, uint32_t counter, uint8_t* nonce) {
  StoreLe64(nonce, index);
  StoreLe32(nonce + 8, counter);
}

// The 46 bytes are the header at 0 to 36, the index at 37 to 44 and the final byte at 45. Sealing
// and opening must build them alike or the tag fails.
void MakeAad(const uint8_t* header, uint64_t index, bool final_chunk, uint8_t* aad) {
  for (size_t i = 0; i < kCryptHeaderSize; ++i) aad[i] = header[i];
  StoreLe64(aad + kCryptHeaderSize, index);
  aad[kCryptHeaderSize + 8] = final_chunk ? 1 : 0;
}

}  // namespace

bool DeriveArchiveKey(ArchiveKey* key, const std::string* password, const uint8_t* salt,
                      uint32_t iterations) {
  // A fresh state: the old expanded key (if any) is wiped first.
  mbedtls_gcm_free(&key->gcm);
  mbedtls_gcm_init(&key->gcm);
  key->ok = false;
  key->check = 0;
  uint8_t master[kKeySize];
  uint8_t cipher_key[kKeySize];
  uint8_t check[kKeySize];
  bool ok = iterations > 0 && DeriveMasterKey(*password, salt, iterations, master) &&
            HmacLabel(master, kArchiveKeyLabel, sizeof(kArchiveKeyLabel) - 1, cipher_key) &&
            HmacLabel(master, kPasswordCheckLabel, sizeof(kPasswordCheckLabel) - 1, check) &&
            mbedtls_gcm_setkey(&key->gcm, MBEDTLS_CIPHER_ID_AES, cipher_key, kKeySize * 8) == 0;
  if (ok) key->check = LoadLe64(check);
  // The steps above are chained without an early return, so these wipes run on failure too. A
  // plain memset of buffers about to go out of scope could be optimised away.
  mbedtls_platform_zeroize(master, sizeof(master));
  mbedtls_platform_zeroize(cipher_key, sizeof(cipher_key));
  mbedtls_platform_zeroize(check, sizeof(check));
  key->ok = ok;
  return ok;
}

bool SealChunk(ArchiveKey& key, const uint8_t* header, uint64_t index, uint32_t counter,
               bool final_chunk, const uint8_t* plain, size_t n, uint8_t* out) {
  uint8_t nonce[kCryptNonceSize];
  uint8_t aad[kCryptAadSize];
  MakeNonce(index, counter, nonce);
  MakeAad(header, index, final_chunk, aad);
  // Stored in clear because OpenChunk needs it to rebuild the nonce. A changed counter gives
  // another nonce, so the tag check fails although the counter is not in the additional data.
  StoreLe32(out, counter);
  return mbedtls_gcm_crypt_and_tag(&key.gcm, MBEDTLS_GCM_ENCRYPT, n, nonce, sizeof(nonce), aad,
                                   sizeof(aad), plain, out + kCryptCounterSize, kCryptTagSize,
                                   out + kCryptCounterSize + n) == 0;
}

bool OpenChunk(ArchiveKey& key, const uint8_t* header, uint64_t index, bool final_chunk,
               const uint8_t* sealed, size_t n, uint8_t* plain) {
  uint8_t nonce[kCryptNonceSize];
  uint8_t aad[kCryptAadSize];
  MakeNonce(index, LoadLe32(sealed), nonce);
  MakeAad(header, index, final_chunk, aad);
  const bool ok = mbedtls_gcm_auth_decrypt(&key.gcm, n, nonce, sizeof(nonce), aad, sizeof(aad),
                                           sealed + kCryptCounterSize + n, kCryptTagSize,
                                           sealed + kCryptCounterSize, plain) == 0;
  if (!ok && n > 0) mbedtls_platform_zeroize(plain, n);
  return ok;
}

}  // namespace kzel
