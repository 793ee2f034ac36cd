/*
 * Checks an encrypting archive sink both against its byte format and against an in-memory model of
 * the plaintext. The format test rebuilds keys, nonces and additional data with mbedtls directly
 * and opens each chunk by hand. The edit tests apply the same writes, overwrites and truncations
 * to a sink and a plain vector, call Finish, then decrypt the stored bytes and compare. Full
 * chunks reach the inner file as soon as they are complete, while the unsealed tail, the final
 * chunk and the trailer appear only at Finish, so sizes checked before it count whole strides
 * alone.
 */
#include <gtest/gtest.h>
#include <mbedtls/gcm.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>

#include <cstring>
#include <random>

#include "crypt_test_util.hpp"
#include "support/test_support.hpp"

namespace kzel::test {
namespace {

// The key and check value computed here straight from the documented
// derivation, without the engine's code, so the format is checked rather
// than merely self-consistent.
struct ReferenceKey {
  // Stretches the password into a master key, then derives the cipher key and the check value from
  // it as two HMACs with different labels, so the stored check value is not a piece of the cipher
  // key. Failures use EXPECT because gtest's ASSERT macros cannot be used in a constructor.
  ReferenceKey(const std::string& password, const uint8_t* salt, uint32_t iterations) {
    const mbedtls_md_info_t* sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // The last argument, 1, allocates the HMAC state that PBKDF2 needs; a context set up for plain
    // hashing would not do.
    EXPECT_EQ(mbedtls_md_setup(&md, sha256, 1), 0);
    uint8_t master[32], cipher[32], check_mac[32];
    EXPECT_EQ(mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const uint8_t*>(password.data()),
                                        password.size(), salt, 16, iterations, 32, master),
              0);
    mbedtls_md_free(&md);
    const std::string key_label = "korvane zel archive key.";
    const std::string check_label = "korvane zel password check.";
    mbedtls_md_hmac(sha256, master, 32, reinterpret_cast<const uint8_t*>(key_label.data()),
                    key_label.size(), cipher);
    mbedtls_md_hmac(sha256, master, 32, reinterpret_cast<const uint8_t*>(check_label.data()),
                    check_label.size(), check_mac);
    // Only the first 8 of the 32 HMAC bytes are stored in the header.
    std::memcpy(check, check_mac, 8);
    mbedtls_gcm_init(&gcm);
    EXPECT_EQ(mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, cipher, 256), 0);
  }
  ~ReferenceKey() { mbedtls_gcm_free(&gcm); }

  // Opens sealed chunk `index` (counter, n ciphertext bytes, tag) with the
  // nonce and additional data built here byte by byte.
  bool Open(const uint8_t* header, uint64_t index, uint8_t final_byte, const uint8_t* sealed,
            size_t n, uint8_t* plain) {
    uint8_t nonce[12] = {};
    uint8_t aad[46] = {};
    for (int b = 0; b < 8; ++b) nonce[b] = static_cast<uint8_t>(index >> (8 * b));
    // The stored reseal counter fills the last 4 nonce bytes, after the 8-byte little-endian
    // index. Chunk 1 sealed for the third time thus has the nonce 01, seven zeros, 02, 00, 00, 00.
    std::memcpy(nonce + 8, sealed, 4);
    std::memcpy(aad, header, 37);
    for (int b = 0; b < 8; ++b) aad[37 + b] = static_cast<uint8_t>(index >> (8 * b));
    aad[45] = final_byte;
    // The ciphertext starts after the 4 counter bytes and the 16-byte tag follows it, so a sealed
    // chunk takes n + 20 bytes. The result is true only if the tag matches the nonce, the
    // additional data and the ciphertext.
    return mbedtls_gcm_auth_decrypt(&gcm, n, nonce, 12, aad, 46, sealed + 4 + n, 16, sealed + 4,
                                    plain) == 0;
  }

  mbedtls_gcm_context gcm;
  uint8_t check[8];
};

// Reads the little-endian counter that opens a chunk. Multiplying by the full stride is enough
// because only the last chunk can be shorter.
uint32_t CounterOf(const std::vector<uint8_t>& file, uint64_t chunk) {
  return LoadLe32(file.data() + kCryptHeaderSize + chunk * kStride);
}

TEST(EncryptingSink, FileLayoutAndSealingAreByteExact) {
  // Each size is a 37-byte header, 20 bytes of overhead per chunk plus its data, and a 46-byte
  // trailer. Empty input still gets one empty chunk: 37 + 20 + 46 = 103.
  const struct {
    size_t plain;
    size_t file;
  } cases[] = {
      {0, 103},
      {1000, 37 + 1020 + 46},
      {kMiB, 37 + 1048596 + 20 + 46},
      {kMiB + 1, 37 + 1048596 + 21 + 46},
      {2 * kMiB + 7, 37 + 2 * 1048596 + 27 + 46},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::vector<uint8_t> plain = RandomBytes(c.plain, c.plain + 1);
    const std::vector<uint8_t> file = MakeEncrypted(plain, "secret", 3);
    ASSERT_EQ(file.size(), c.file);
    const uint8_t* header = file.data();
    const uint8_t fixed[] = {0x4B, 0x5A, 0x45, 0x4C, 0xEE, 0x01, 0x01, 0x01,
                             0x03, 0x00, 0x00, 0x00, 0x14};
    EXPECT_EQ(std::memcmp(header, fixed, sizeof(fixed)), 0);
    // Header copy, then CRC-32C of the copy, its length 37 and "KZLE".
    const uint8_t* copy = file.data() + file.size() - 46;
    EXPECT_EQ(std::memcmp(copy, header, 37), 0);
    EXPECT_EQ(LoadLe32(copy + 37), Crc32c(header, 37));
    EXPECT_EQ(copy[41], 0x25);
    EXPECT_EQ(std::memcmp(copy + 42, "KZLE", 4), 0);

    ReferenceKey key("secret", header + 13, 3);
    EXPECT_EQ(std::memcmp(header + 29, key.check, 8), 0);
    // The final chunk is always shorter than 1 MiB, so an exact multiple ends in an empty one: 1
    // MiB gives 2 chunks, of 1 MiB and 0 bytes, and 2 MiB + 7 gives 3, the last of 7 bytes.
    const size_t chunks = c.plain / kMiB + 1;
    for (size_t i = 0; i < chunks; ++i) {
      const bool last = i + 1 == chunks;
      const size_t n = last ? c.plain % kMiB : kMiB;
      const uint8_t* sealed = file.data() + 37 + i * kStride;
      EXPECT_EQ(LoadLe32(sealed), 0u) << "first seal of chunk " << i;
      std::vector<uint8_t> out(n);
      ASSERT_TRUE(key.Open(header, i, last ? 1 : 0, sealed, n, out.data())) << "chunk " << i;
      EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + i * kMiB));
      // Opening with the opposite final byte must fail, which is what lets a reader notice a file
      // cut off at a chunk boundary. It comes after the content comparison because this call may
      // overwrite out.
      EXPECT_FALSE(key.Open(header, i, last ? 0 : 1, sealed, n, out.data()))
          << "the final byte is part of the additional data";
    }
  }
}

TEST(EncryptingSink, EveryArchiveGetsAFreshSalt) {
  const std::vector<uint8_t> a = MakeEncrypted({}, "pw", 1);
  const std::vector<uint8_t> b = MakeEncrypted({}, "pw", 1);
  ASSERT_EQ(a.size(), 103u);
  EXPECT_NE(std::memcmp(a.data() + 13, b.data() + 13, 16), 0);
}

// Works only for files sealed with the password "pw". A failed unlock is recorded with EXPECT,
// since ASSERT needs a function returning void, and the read is still attempted.
std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& file) {
  MemoryArchive archive(file);
  DecryptingSource source(archive);
  std::string error;
  EXPECT_TRUE(source.Unlock("pw", &error)) << error;
  return ReadAll(source);
}

TEST(EncryptingSink, OverwriteInSealedChunkResealsWithNextCounter) {
  std::vector<uint8_t> model = RandomBytes(3 * kMiB, 5);
  MemoryArchive file;
  EncryptingSink sink(file, "pw", 1);
  ASSERT_TRUE(sink.Write(model.data(), model.size()));
  // All three chunks are full and already sealed, yet there is no final chunk or trailer before
  // Finish.
  ASSERT_EQ(file.Size(), 37 + 3 * kStride);
  for (uint32_t round = 1; round <= 2; ++round) {
    const uint8_t patch = static_cast<uint8_t>(0xA0 + round);
    ASSERT_TRUE(sink.WriteAt(10, &patch, 1));
    model[10] = patch;
    // The index part of the nonce is the same for each seal of a chunk, so the counter has to move
    // on. Repeating it would encrypt different data under the same GCM key and nonce, which breaks
    // both secrecy and authentication.
    EXPECT_EQ(CounterOf(file.bytes(), 0), round);
    EXPECT_EQ(file.Size(), 37 + 3 * kStride) << "a reseal keeps the file's size";
  }
  EXPECT_EQ(CounterOf(file.bytes(), 1), 0u);
  ASSERT_TRUE(sink.Finish());
  EXPECT_EQ(Decrypt(file.bytes()), model);
}

TEST(EncryptingSink, WriteAtAcrossChunksMatchesModel) {
  const size_t total = 3 * kMiB + 100;
  const struct {
    uint64_t offset;
    size_t n;
  } patches[] = {
      {0, 1},                    // first byte
      {kMiB - 3, 10},            // across chunks 0 and 1
      {3 * kMiB - 5, 50},        // from sealed chunk 2 into the unsealed tail
      {3 * kMiB + 10, 90},       // only the unsealed tail, up to its end
      {kMiB / 2, 2 * kMiB + 1},  // through three chunks
  };
  std::vector<uint8_t> model = RandomBytes(total, 7);
  MemoryArchive file;
  EncryptingSink sink(file, "pw", 1);
  ASSERT_TRUE(sink.Write(model.data(), model.size()));
  uint64_t seed = 100;
  // Patches overlap and build on each other, so the model must take them in the same order. The
  // second puts 3 bytes in chunk 0 and 7 in chunk 1; the third puts 5 in chunk 2 and 45 in the
  // tail.
  for (const auto& p : patches) {
    const std::vector<uint8_t> bytes = RandomBytes(p.n, ++seed);
    ASSERT_TRUE(sink.WriteAt(p.offset, bytes.data(), bytes.size())) << p.offset;
    std::copy(bytes.begin(), bytes.end(), model.begin() + p.offset);
  }
  EXPECT_EQ(sink.Size(), total);
  ASSERT_TRUE(sink.Finish());
  EXPECT_EQ(Decrypt(file.bytes()), model);
}

TEST(EncryptingSink, TruncateInsideSealedChunkReloadsIt) {
  const std::vector<uint8_t> plain = RandomBytes(3 * kMiB, 9);
  MemoryArchive file;
  EncryptingSink sink(file, "pw", 1);
  ASSERT_TRUE(sink.Write(plain.data(), plain.size()));
  ASSERT_TRUE(sink.Truncate(kMiB + kMiB / 2));
  // Chunk 1 leaves the file altogether: its first half is kept as the unsealed tail and is written
  // again, 20 bytes longer than its data, by Finish.
  EXPECT_EQ(file.Size(), 37 + kStride);
  EXPECT_EQ(sink.Size(), kMiB + kMiB / 2);
  ASSERT_TRUE(sink.Finish());
  ASSERT_EQ(file.Size(), 37 + kStride + kMiB / 2 + 20 + 46);
  EXPECT_EQ(CounterOf(file.bytes(), 1), 1u) << "chunk 1 sealed a second time";
  EXPECT_EQ(Decrypt(file.bytes()),
            std::vector<uint8_t>(plain.begin(), plain.begin() + kMiB + kMiB / 2));
}

TEST(EncryptingSink, TruncateAtChunkBoundaryReadsNothingBack) {
  const std::vector<uint8_t> plain = RandomBytes(3 * kMiB, 11);
  MemoryArchive file;
  EncryptingSink sink(file, "pw", 1);
  ASSERT_TRUE(sink.Write(plain.data(), plain.size()));
  // Chunk 2 damaged in the file: a read-back of it would fail.
  file.bytes()[37 + 2 * kStride + 100] ^= 1;
  ASSERT_TRUE(sink.Truncate(2 * kMiB));
  EXPECT_EQ(file.Size(), 37 + 2 * kStride);
  ASSERT_TRUE(sink.Finish());
  ASSERT_EQ(file.Size(), 37 + 2 * kStride + 20 + 46);
  // Index 2 was first sealed holding a full MiB and is now the empty final chunk. Restarting its
  // counter at 0 would reuse the earlier nonce.
  EXPECT_EQ(CounterOf(file.bytes(), 2), 1u) << "counters survive a truncation";
  EXPECT_EQ(Decrypt(file.bytes()), std::vector<uint8_t>(plain.begin(), plain.begin() + 2 * kMiB));
}

// Random appends, overwrites and cut-backs, checked against a plain vector.
TEST(EncryptingSink, RandomEditsMatchModel) {
  std::mt19937_64 rng(42);
  std::vector<uint8_t> model;
  MemoryArchive file;
  EncryptingSink sink(file, "pw", 1);
  for (int step = 0; step < 60; ++step) {
    // Appends get two of the four values so that the data tends to grow past chunk boundaries. An
    // overwrite drawn while the model is empty does nothing.
    const int op = static_cast<int>(rng() % 4);
    if (op <= 1) {
      const std::vector<uint8_t> bytes = RandomBytes(rng() % (kMiB / 2), rng());
      ASSERT_TRUE(sink.Write(bytes.data(), bytes.size()));
      model.insert(model.end(), bytes.begin(), bytes.end());
    } else if (op == 2 && !model.empty()) {
      const uint64_t offset = rng() % model.size();
      // The + 1 allows a length from 0 up to exactly the end of the data, never beyond it.
      const std::vector<uint8_t> bytes = RandomBytes(rng() % (model.size() - offset + 1), rng());
      ASSERT_TRUE(sink.WriteAt(offset, bytes.data(), bytes.size()));
      std::copy(bytes.begin(), bytes.end(), model.begin() + offset);
    } else if (op == 3) {
      // Removes at most a third, possibly nothing. The + 1 keeps the modulus above zero for tiny
      // sizes: with 2 bytes it is 1, so nothing is cut; with 9 bytes, 0 to 3 go.
      const uint64_t size = model.empty() ? 0 : model.size() - rng() % (model.size() / 3 + 1);
      ASSERT_TRUE(sink.Truncate(size));
      model.resize(size);
    }
    ASSERT_EQ(sink.Size(), model.size());
    // Integer division counts the full chunks only; with 2.5 MiB of data the file holds the header
    // and two strides, and the other half MiB is still unsealed.
    ASSERT_EQ(file.Size(), 37 + model.size() / kMiB * kStride) << "step " << step;
  }
  ASSERT_TRUE(sink.Finish());
  EXPECT_EQ(Decrypt(file.bytes()), model);
}

TEST(EncryptingSink, FinishOnceThenEverythingIsRefused) {
  MemoryArchive file;
  EncryptingSink sink(file, "pw", 1);
  ASSERT_TRUE(sink.Ok());
  ASSERT_TRUE(sink.Write("abc", 3));
  uint8_t byte = 0;
  // Reading is refused even while the sink is usable and already holds 3 bytes.
  EXPECT_FALSE(sink.ReadAt(0, &byte, 1));
  ASSERT_TRUE(sink.Finish());
  const std::vector<uint8_t> finished = file.bytes();
  EXPECT_FALSE(sink.Finish());
  EXPECT_FALSE(sink.Write("d", 1));
  EXPECT_FALSE(sink.WriteAt(0, "x", 1));
  EXPECT_FALSE(sink.Truncate(1));
  EXPECT_FALSE(sink.ReadAt(0, &byte, 1));
  // Size counts plaintext, so the header, tags and trailer added by Finish leave it at 3.
  EXPECT_EQ(sink.Size(), 3u);
  EXPECT_EQ(file.bytes(), finished) << "nothing written after the first Finish";
}

TEST(EncryptingSink, ZeroIterationsGivesUnusableSinkAndWritesNothing) {
  MemoryArchive file;
  EncryptingSink sink(file, "pw", 0);
  EXPECT_FALSE(sink.Ok());
  EXPECT_FALSE(sink.Write("a", 1));
  // Empty calls that a usable sink would accept must fail too, so a caller cannot take a no-op's
  // success for a working sink.
  EXPECT_FALSE(sink.Write("", 0));
  EXPECT_FALSE(sink.WriteAt(0, "", 0));
  EXPECT_FALSE(sink.Truncate(0));
  EXPECT_FALSE(sink.Finish());
  EXPECT_EQ(file.Size(), 0u);
}

TEST(EncryptingSink, OutOfRangeCallsAreRefusedAndSinkStaysUsable) {
  const std::vector<uint8_t> plain = RandomBytes(kMiB + 10, 3);
  MemoryArchive file;
  EncryptingSink sink(file, "pw", 1);
  ASSERT_TRUE(sink.Write(plain.data(), plain.size()));
  const uint64_t size = plain.size();
  const struct {
    uint64_t offset;
    // The last two pairs wrap around when offset and length are added: UINT64_MAX + 1 is 0, so a
    // bare test of offset + n against the size would let them through. The first is refused for
    // its offset alone, though it writes nothing.
    size_t n;
  } writes[] = {{size + 1, 0}, {size, 1}, {size - 5, 6}, {UINT64_MAX, 1}, {1, SIZE_MAX}};
  for (const auto& w : writes) {
    // The buffer holds at most 16 bytes while the call claims up to SIZE_MAX, so the range must be
    // rejected before any data is read.
    const std::vector<uint8_t> bytes(std::min<size_t>(w.n, 16), 0x55);
    EXPECT_FALSE(sink.WriteAt(w.offset, bytes.data(), w.n)) << w.offset << "+" << w.n;
  }
  EXPECT_FALSE(sink.Truncate(size + 1));
  EXPECT_FALSE(sink.Truncate(UINT64_MAX));
  EXPECT_TRUE(sink.Ok());
  // An empty write exactly at the end is in range, unlike the one at size + 1 above.
  EXPECT_TRUE(sink.WriteAt(size, "", 0));
  EXPECT_TRUE(sink.Truncate(size));
  ASSERT_TRUE(sink.Write("tail", 4));
  ASSERT_TRUE(sink.Finish());
  std::vector<uint8_t> expected = plain;
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
  EXPECT_EQ(Decrypt(file.bytes()), expected);
}

// An inner sink whose appends start failing on demand.
class BreakableSink final : public ArchiveSink {
 public:
  // While broken is set, the short circuit keeps the data from reaching file at all; the other
  // operations go on working.
  bool Write(const void* data, size_t n) override { return !broken && file.Write(data, n); }
  uint64_t Size() override { return file.Size(); }
  bool WriteAt(uint64_t o, const void* d, size_t n) override { return file.WriteAt(o, d, n); }
  bool Truncate(uint64_t size) override { return file.Truncate(size); }
  bool ReadAt(uint64_t o, void* d, size_t n) override { return file.ReadAt(o, d, n); }
  MemoryArchive file;
  bool broken = false;
};

TEST(EncryptingSink, AFailedInnerWriteOrReadBackDisablesTheSinkForGood) {
  const std::vector<uint8_t> plain = RandomBytes(kMiB, 4);
  {
    BreakableSink inner;
    EncryptingSink sink(inner, "pw", 1);
    inner.broken = true;
    EXPECT_FALSE(sink.Write(plain.data(), plain.size()));  // the seal of chunk 0 fails
    // With the inner sink working again, the refusals below can only come from a failure the
    // encrypting sink remembers.
    inner.broken = false;
    EXPECT_FALSE(sink.Ok());
    EXPECT_FALSE(sink.Write("a", 1));
    EXPECT_FALSE(sink.Finish());
  }
  {
    // Chunk 0 changed underneath: the overwrite's read-back fails its tag.
    BreakableSink inner;
    EncryptingSink sink(inner, "pw", 1);
    ASSERT_TRUE(sink.Write(plain.data(), plain.size()));
    // Skips the header and the 4 counter bytes to flip a bit in ciphertext byte 7. That is the
    // very byte the overwrite replaces, yet the tag covers the whole chunk, so the read-back still
    // has to fail.
    inner.file.bytes()[37 + 4 + 7] ^= 0x80;
    EXPECT_FALSE(sink.WriteAt(7, "x", 1));
    EXPECT_FALSE(sink.Ok());
    // Cutting to zero would need no read-back, so its refusal shows that the sink as a whole is
    // disabled.
    EXPECT_FALSE(sink.Truncate(0));
    EXPECT_FALSE(sink.Finish());
  }
}

}  // namespace
}  // namespace kzel::test
