/*
 * Checks that DecryptingSource unlocks encrypted archives, reads them back and reports the right
 * reason when it can't. The tests seal plaintext in memory, alter, cut or swap bytes at computed
 * offsets, and read the result through an inner source that in some tests counts, refuses or
 * watches reads. Unlock has to succeed before ReadAt gives anything, and LastError then holds the
 * reason for a failed read. The offsets rest on one layout: 37 header bytes, chunks of up to 1 MiB
 * that each grow by 20 bytes when sealed, and a 46-byte tail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "crypt_test_util.hpp"
#include "support/test_support.hpp"

namespace kzel::test {
namespace {

// Comes from Unlock when the chunk it checks fails, and from LastError after a failed ReadAt; both
// must use the same words.
constexpr char kChunkFailed[] = "the archive is damaged or was altered (a chunk failed its check)";

std::vector<uint8_t> Cut(const std::vector<uint8_t>& file, size_t from, size_t to) {
  return {file.begin() + from, file.begin() + to};
}

TEST(DecryptingSource, EmptyArchiveUnlocksWithSizeZero) {
  MemoryArchive file(MakeEncrypted({}));
  // An empty plaintext still has one sealed chunk of zero bytes: 37 + 20 + 46 = 103.
  ASSERT_EQ(file.Size(), 103u);
  DecryptingSource source(file);
  uint8_t byte = 0;
  EXPECT_EQ(source.Size(), 0u);
  EXPECT_FALSE(source.ReadAt(0, &byte, 0)) << "locked: no key yet";
  std::string error;
  ASSERT_TRUE(source.Unlock("pw", &error)) << error;
  EXPECT_EQ(source.Size(), 0u);
  EXPECT_TRUE(source.ReadAt(0, &byte, 0));
  EXPECT_FALSE(source.ReadAt(0, &byte, 1));
  EXPECT_FALSE(source.ReadAt(1, &byte, 0));
  EXPECT_EQ(source.LastError(), "");
}

TEST(DecryptingSource, UnlockMessages) {
  const std::vector<uint8_t> good = MakeEncrypted(RandomBytes(5000, 2));
  ASSERT_EQ(good.size(), 37 + 5020 + 46u);
  auto edited = [&](const std::function<void(uint8_t*)>& edit) {
    std::vector<uint8_t> file = good;
    EditHeaders(file, edit);
    return file;
  };
  auto iterations = [&](uint32_t n) {
    return edited([n](uint8_t* h) { StoreLe32(h + kCryptIterationsOffset, n); });
  };
  std::vector<uint8_t> tampered = good;
  // Falls in the middle of the only chunk, which spans 5020 bytes from offset 37. The file keeps
  // its length and headers, so only the chunk's tag can show the change.
  tampered[37 + 4 + 2500] ^= 0x01;
  // A sealed chunk takes at least 20 bytes for its framing. The tail is put back whole, so the
  // failure comes from the 10 bytes left in between and not from a missing trailer.
  std::vector<uint8_t> no_room = Cut(good, 0, 37 + 10);  // 10 bytes left for the only chunk
  no_room.insert(no_room.end(), good.end() - 46, good.end());
  std::vector<uint8_t> plain(100, 0);
  std::memcpy(plain.data(), "KZEL\x01", 5);
  // UINT64_MAX refuses no read. With 37, reads starting at the first chunk or later fail, the
  // tail's included, and only the front header can be had.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::string password;
    uint64_t fail_reads_from;
    std::string message;
  } cases[] = {
      {"plain archive", plain, "pw", UINT64_MAX, "not an encrypted archive"},
      {"36 header bytes", Cut(good, 0, 36), "pw", UINT64_MAX, "not an encrypted archive"},
      {"flags 0", edited([](uint8_t* h) { h[7] = 0; }), "pw", UINT64_MAX,
       "an encrypted archive of a newer version (update Korvane ZEL)"},
      {"flags 2", edited([](uint8_t* h) { h[7] = 2; }), "pw", UINT64_MAX,
       "an encrypted archive of a newer version (update Korvane ZEL)"},
      {"flags 9", edited([](uint8_t* h) { h[7] = 9; }), "pw", UINT64_MAX,
       "an encrypted archive of a newer version (update Korvane ZEL)"},
      {"version 2", edited([](uint8_t* h) { h[6] = 2; }), "pw", UINT64_MAX,
       "an encrypted archive of a newer version (update Korvane ZEL)"},
      {"iterations 0", iterations(0), "pw", UINT64_MAX, "a damaged archive (its header)"},
      {"iterations 2^32-1", iterations(UINT32_MAX), "pw", UINT64_MAX,
       "a damaged archive (its header)"},
      {"iterations above the ceiling", iterations(kCryptMaxIterations + 1), "pw", UINT64_MAX,
       "a damaged archive (its header)"},
      {"chunk exponent 11", edited([](uint8_t* h) { h[12] = 11; }), "pw", UINT64_MAX,
       "a damaged archive (its header)"},
      {"chunk exponent 27", edited([](uint8_t* h) { h[12] = 27; }), "pw", UINT64_MAX,
       "a damaged archive (its header)"},
      {"empty password", good, "", UINT64_MAX, kNeedsPassword},
      {"empty password, wrong check", edited([](uint8_t* h) { h[30] ^= 1; }), "", UINT64_MAX,
       kNeedsPassword},
      {"wrong password", good, "pW", UINT64_MAX, kWrongPassword},
      {"only the tail", Cut(good, good.size() - 46, good.size()), "pw", UINT64_MAX,
       "a damaged archive (cut short)"},
      {"chunk shorter than its framing", no_room, "pw", UINT64_MAX,
       "a damaged archive (cut short)"},
      {"chunk fails its tag", tampered, "pw", UINT64_MAX, kChunkFailed},
      {"chunk cannot be read", good, "pw", 37, "cannot read the archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingSource file(c.file);
    file.fail_from = c.fail_reads_from;
    DecryptingSource source(file);
    std::string error = "stale";
    EXPECT_FALSE(source.Unlock(c.password, &error));
    EXPECT_EQ(error, c.message);
    // The check value in the header settles a wrong password, and an empty one is turned down even
    // when that value is wrong too. Reads of the tail copy are allowed, so the range counted stops
    // 46 bytes before the end.
    if (c.message == kWrongPassword || c.message == kNeedsPassword) {
      EXPECT_EQ(file.ReadsIn(37, c.file.size() - 46), 0u) << "no chunk read";
    }
    uint8_t byte;
    EXPECT_FALSE(source.ReadAt(0, &byte, 1));
  }
}

TEST(DecryptingSource, AnotherPasswordAfterWrongPasswordUnlocks) {
  const std::vector<uint8_t> plain = RandomBytes(3000, 8);
  MemoryArchive file(MakeEncrypted(plain, "right"));
  DecryptingSource source(file);
  std::string error;
  EXPECT_FALSE(source.Unlock("wrong", &error));
  EXPECT_EQ(error, kWrongPassword);
  ASSERT_TRUE(source.Unlock("right", &error)) << error;
  // Reading it all leaves plaintext in the cache, so the failed Unlock that follows has something
  // to drop.
  EXPECT_EQ(ReadAll(source), plain);
  // A failed Unlock after a good one drops the key and the cached plaintext.
  EXPECT_FALSE(source.Unlock("wrong", &error));
  EXPECT_EQ(source.Size(), 0u);
  uint8_t byte;
  EXPECT_FALSE(source.ReadAt(0, &byte, 1));
}

TEST(DecryptingSource, DamagedFrontHeaderUsesTheCopy) {
  const std::vector<uint8_t> plain = RandomBytes(2 * kMiB + 500, 12);
  std::vector<uint8_t> bytes = MakeEncrypted(plain);
  // Wipes all 37 bytes, the magic included, so recognition, salt, iterations and chunk size have
  // to come from the copy in the tail.
  std::memset(bytes.data(), 0x5A, 37);
  MemoryArchive file(bytes);
  EXPECT_TRUE(IsEncryptedArchive(file));
  DecryptingSource source(file);
  std::string error;
  ASSERT_TRUE(source.Unlock("pw", &error)) << error;
  EXPECT_EQ(ReadAll(source), plain);
}

TEST(DecryptingSource, DamagedTrailerUnlocksThroughChunkZero) {
  const std::vector<uint8_t> plain = RandomBytes(kMiB + 300, 13);
  std::vector<uint8_t> bytes = MakeEncrypted(plain);
  bytes[bytes.size() - 3] ^= 0xFF;  // "KZLE" no more
  MemoryArchive file(bytes);
  DecryptingSource source(file);
  std::string error;
  // Taken with the 46 extra bytes, chunk 1 no longer matches its tag and can't confirm the key, so
  // chunk 0 has to. Damage at the end thus still leaves the whole chunk before it readable.
  ASSERT_TRUE(source.Unlock("pw", &error)) << error;
  // Without the trailer the 46 tail bytes count into the last chunk.
  EXPECT_EQ(source.Size(), plain.size() + 46);
  std::vector<uint8_t> out(kMiB);
  ASSERT_TRUE(source.ReadAt(0, out.data(), kMiB));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
  EXPECT_FALSE(source.ReadAt(kMiB, out.data(), 1));
  EXPECT_EQ(source.LastError(), kChunkFailed);
}

TEST(DecryptingSource, FileCutInsideItsChunks) {
  const std::vector<uint8_t> plain = RandomBytes(2 * kMiB + 10, 14);
  const std::vector<uint8_t> whole = MakeEncrypted(plain);
  {
    // Cut inside chunk 1 with more than 20 bytes left: unlocks via chunk 0,
    // and the cut chunk fails when read.
    MemoryArchive file(Cut(whole, 0, 37 + kStride + 5000));
    DecryptingSource source(file);
    std::string error;
    ASSERT_TRUE(source.Unlock("pw", &error)) << error;
    // Chunk 1 now has 5000 sealed bytes, of which 20 are framing, so it counts as 4980 bytes of
    // plaintext, which Size includes although they can't be read.
    EXPECT_EQ(source.Size(), kMiB + 5000 - 20);
    std::vector<uint8_t> out(10);
    EXPECT_TRUE(source.ReadAt(kMiB - 10, out.data(), 10));
    EXPECT_FALSE(source.ReadAt(kMiB, out.data(), 10));
    EXPECT_EQ(source.LastError(), kChunkFailed);
  }
  {
    // Cut 10 bytes into chunk 2: too little for a chunk's framing.
    MemoryArchive file(Cut(whole, 0, 37 + 2 * kStride + 10));
    DecryptingSource source(file);
    std::string error;
    EXPECT_FALSE(source.Unlock("pw", &error));
    EXPECT_EQ(error, "a damaged archive (cut short)");
  }
}

TEST(DecryptingSource, SwappedChunksBothFail) {
  const std::vector<uint8_t> plain = RandomBytes(3 * kMiB + 100, 15);
  std::vector<uint8_t> bytes = MakeEncrypted(plain);
  // Exchanges chunks 0 and 1 together with their framing. Each is intact in itself, so what fails
  // is its place: a chunk is sealed under its index. Unlock still succeeds, as the last chunk, 3,
  // hasn't moved.
  std::swap_ranges(bytes.begin() + 37, bytes.begin() + 37 + kStride, bytes.begin() + 37 + kStride);
  MemoryArchive file(bytes);
  DecryptingSource source(file);
  std::string error;
  ASSERT_TRUE(source.Unlock("pw", &error)) << error;
  uint8_t byte;
  EXPECT_FALSE(source.ReadAt(0, &byte, 1));
  EXPECT_EQ(source.LastError(), kChunkFailed);
  EXPECT_FALSE(source.ReadAt(kMiB, &byte, 1));
  ASSERT_TRUE(source.ReadAt(2 * kMiB, &byte, 1));
  EXPECT_EQ(byte, plain[2 * kMiB]);
}

TEST(DecryptingSource, ReadsAcrossChunksUseTheLeastRecentlyUsedSlot) {
  const std::vector<uint8_t> plain = RandomBytes(3 * kMiB + 100, 16);
  CountingSource file(MakeEncrypted(plain));
  DecryptingSource source(file);
  std::string error;
  ASSERT_TRUE(source.Unlock("pw", &error)) << error;  // leaves chunk 3 cached
  // Counts reads that start at the chunk's first sealed byte, so one load of a chunk is one count.
  auto loads_of = [&](uint64_t chunk) {
    return file.ReadsIn(37 + chunk * kStride, 37 + chunk * kStride + 1);
  };
  std::vector<uint8_t> out(2 * kMiB + 1);
  ASSERT_TRUE(source.ReadAt(kMiB - 1, out.data(), out.size()));  // chunks 0, 1, 2
  EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + kMiB - 1));
  EXPECT_EQ(loads_of(0), 1u);
  EXPECT_EQ(loads_of(1), 1u);
  EXPECT_EQ(loads_of(2), 1u);
  // Chunks 1 and 2 are cached now; chunk 0 was the least recently used.
  uint8_t byte;
  ASSERT_TRUE(source.ReadAt(kMiB + 5, &byte, 1));
  ASSERT_TRUE(source.ReadAt(2 * kMiB + 5, &byte, 1));
  EXPECT_EQ(loads_of(1), 1u);
  EXPECT_EQ(loads_of(2), 1u);
  ASSERT_TRUE(source.ReadAt(5, &byte, 1));
  EXPECT_EQ(loads_of(0), 2u);
  EXPECT_EQ(byte, plain[5]);
}

TEST(DecryptingSource, SmallerChunkSizesAreRead) {
  // 20603 bytes make six chunks at 2^12, the last of 123 bytes, and three at 2^13, the last of
  // 4219. The read of 9000 bytes from 4000 ends at 13000 and so spans chunks 0 to 3 or 0 to 1.
  const std::vector<uint8_t> plain = RandomBytes(5 * 4096 + 123, 17);
  for (unsigned log : {12u, 13u}) {
    SCOPED_TRACE(log);
    MemoryArchive file(MakeEncryptedWithChunkLog(plain, "pw", 2, log));
    DecryptingSource source(file);
    std::string error;
    ASSERT_TRUE(source.Unlock("pw", &error)) << error;
    EXPECT_EQ(ReadAll(source), plain);
    std::vector<uint8_t> out(9000);
    ASSERT_TRUE(source.ReadAt(4000, out.data(), out.size()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + 4000));
  }
}

TEST(DecryptingSource, EightThreadsReadCorrectBytes) {
  const std::vector<uint8_t> plain = RandomBytes(5 * kMiB + 777, 18);
  MemoryArchive file(MakeEncrypted(plain));
  DecryptingSource source(file);
  std::string error;
  ASSERT_TRUE(source.Unlock("pw", &error)) << error;
  // One element per thread, so the counts need no lock; the main thread looks at them after the
  // joins.
  std::vector<int> bad(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 rng(t);
      std::vector<uint8_t> out;
      for (int i = 0; i < 40; ++i) {
        const uint64_t offset = rng() % plain.size();
        // The + 1 lets a read reach the very end and keeps the divisor above zero. Lengths run
        // from 0 to 299999, so a read stays within the plaintext and crosses one chunk boundary at
        // most.
        out.resize(rng() % std::min<uint64_t>(plain.size() - offset + 1, 300000));
        if (!source.ReadAt(offset, out.data(), out.size()) ||
            !std::equal(out.begin(), out.end(), plain.begin() + offset))
          ++bad[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}

// An inner source that notes when two reads overlap in time: a file
// source cannot take two reads at once.  Each read lingers a little so
// that an overlap would show.
class OverlapCheckingSource final : public ArchiveSource {
 public:
  explicit OverlapCheckingSource(std::vector<uint8_t> bytes) : archive_(std::move(bytes)) {}
  uint64_t Size() override { return archive_.Size(); }
  bool ReadAt(uint64_t offset, void* dst, size_t n) override {
    // fetch_add returns the count before this call, so a nonzero value means another read is still
    // inside.
    if (in_read_.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const bool ok = archive_.ReadAt(offset, dst, n);
    in_read_.fetch_sub(1);
    return ok;
  }
  std::atomic<bool> overlapped{false};

 private:
  MemoryArchive archive_;
  std::atomic<int> in_read_{0};
};

// Eight threads read whole chunks of a file whose chunk 3 was altered:
// every other chunk reads right, chunk 3 never yields bytes and leaves the
// damage in LastError, and the inner source is read one call at a time.
TEST(DecryptingSource, EightThreadsDecryptAtOnceWithTheSameResultsAndErrors) {
  constexpr size_t kChunks = 12;
  const std::vector<uint8_t> plain = RandomBytes(kChunks * kMiB + 500, 20);
  std::vector<uint8_t> bytes = MakeEncrypted(plain);
  bytes[37 + 3 * kStride + 4 + 1000] ^= 1;
  OverlapCheckingSource file(bytes);
  DecryptingSource source(file);
  std::string error;
  ASSERT_TRUE(source.Unlock("pw", &error)) << error;
  // wrong counts bad bytes, or bytes of chunk 3 handed out at all; refused counts failures of the
  // intact chunks. A refusal of chunk 3 is expected and counts as neither.
  std::vector<int> wrong(8, 0), refused(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> out(kMiB);
      for (size_t round = 0; round < 3; ++round) {
        // Thread t starts at chunk t and takes every second one, so even threads share the even
        // chunks, and threads 1 and 3 both meet chunk 3. Several threads thus ask for the same
        // chunks in the same run.
        for (size_t c = t % kChunks; c < kChunks; c += 2) {
          if (!source.ReadAt(c * kMiB, out.data(), kMiB)) {
            refused[t] += c == 3 ? 0 : 1;
            continue;
          }
          if (c == 3 || !std::equal(out.begin(), out.end(), plain.begin() + c * kMiB)) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  EXPECT_EQ(refused, std::vector<int>(8, 0));
  // After its last try at chunk 3 a thread goes on to chunks 5, 7, 9 and 11, so the reason has to
  // survive reads that succeed.
  EXPECT_EQ(source.LastError(), kChunkFailed);
  EXPECT_FALSE(file.overlapped.load());
  EXPECT_EQ(ReadAll(source), std::vector<uint8_t>()) << "a read through chunk 3 fails whole";
}

// A read over many whole chunks (a block being extracted) decrypts them on
// several threads: the bytes are those of a chunk-by-chunk read, each chunk
// is read once, and a failure reports the lowest failing chunk's reason
// whichever thread finished first.
TEST(DecryptingSource, AReadOverManyChunksGivesTheSameBytesAndTheFirstFailure) {
  constexpr size_t kChunks = 12;
  const std::vector<uint8_t> plain = RandomBytes(kChunks * kMiB + 500, 21);
  const std::vector<uint8_t> bytes = MakeEncrypted(plain);
  const auto chunk_at = [](uint64_t c) { return 37 + c * kStride; };
  std::vector<uint8_t> out(10 * kMiB + 7);  // chunks 1 to 10 whole, 11 in part
  {
    CountingSource file(bytes);
    DecryptingSource source(file);
    std::string error;
    ASSERT_TRUE(source.Unlock("pw", &error)) << error;
    ASSERT_TRUE(source.ReadAt(kMiB, out.data(), out.size()));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + kMiB));
    // Leaves out chunk 0, which the read doesn't touch, and chunk 12, the short last one.
    for (uint64_t c = 1; c < kChunks; ++c) EXPECT_EQ(file.ReadsIn(chunk_at(c), chunk_at(c) + 1), 1u) << c;
  }
  // Both faults lie in the range read, and the lower chunk decides: chunk 5 altered and 7 refused
  // gives the tag message, the other way round gives the read message. Chunk 12 stays intact, so
  // Unlock succeeds.
  struct Case {
    uint64_t altered, refused;
    std::string text;
  } cases[] = {
      {5, 7, kChunkFailed},
      {7, 5, "cannot read the archive"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = bytes;
    damaged[chunk_at(c.altered) + 4 + 1000] ^= 1;
    CountingSource file(damaged);
    file.fail_at = chunk_at(c.refused);
    DecryptingSource source(file);
    std::string error;
    ASSERT_TRUE(source.Unlock("pw", &error)) << error;
    EXPECT_FALSE(source.ReadAt(kMiB, out.data(), out.size()));
    EXPECT_EQ(source.LastError(), c.text);
  }
}

TEST(EncryptionRecognition, IsEncryptedArchiveAndFlags) {
  const std::vector<uint8_t> good = MakeEncrypted(RandomBytes(100, 19));
  std::vector<uint8_t> front_damaged = good;
  std::memset(front_damaged.data(), 0, 37);
  std::vector<uint8_t> newer = good;
  EditHeaders(newer, [](uint8_t* h) { h[7] = 2; });
  std::vector<uint8_t> plain(64, 0);
  std::memcpy(plain.data(), "KZEL\x01", 5);
  // The flags are byte 7, so 8 bytes are enough to read them. Five bytes end with the magic's
  // 0xEE, which marks encryption; a plain archive has 1 there, so the four bytes KZEL decide
  // nothing.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    bool encrypted;
    bool flags_read;
  } cases[] = {
      {"whole", good, true, true},
      {"front damaged, copy intact", front_damaged, true, true},
      {"trailer gone", Cut(good, 0, good.size() - 46), true, true},
      {"only the first 8 bytes", Cut(good, 0, 8), true, true},
      {"only the first 5 bytes", Cut(good, 0, 5), true, false},
      {"4 bytes", Cut(good, 0, 4), false, false},
      {"newer flags", newer, true, false},
      {"plain archive", plain, false, false},
      {"empty", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryArchive file(c.file);
    EXPECT_EQ(IsEncryptedArchive(file), c.encrypted);
    bool password = false;
    EXPECT_EQ(ReadEncryptionFlags(file, &password), c.flags_read);
    EXPECT_EQ(password, c.flags_read) << "set only on success";
  }
  MemoryArchive file(good);
  std::vector<uint8_t> copy;
  uint64_t tail = 0;
  ASSERT_TRUE(ReadEncryptionTrailer(file, &copy, &tail));
  // 37 bytes of header copy and 9 of trailer: CRC, length byte and magic.
  EXPECT_EQ(tail, 46u);
  EXPECT_EQ(copy, Cut(good, 0, 37));
}

}  // namespace
}  // namespace kzel::test
