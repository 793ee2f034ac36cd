// \file
// \brief Encryption and decryption throughput of the encrypted archive, with
// `openssl speed -evp aes-256-gcm` run in the same session as the reference
// line, and one full-strength (600000-iteration) key derivation timed.
//
//   kzel_crypt_bench [MIB]     (default 256 MiB of synthetic data)
//
// Encryption: one sink (the archive writer's one thread) fed 256 KiB
// pieces and fed 8 MiB pieces (the writer hands over whole block records,
// whose chunks are sealed on several threads at once), then 8 sinks on 8
// threads over 8 slices.  Decryption: 1 and 8 threads reading 1 MiB pieces
// of one decrypting source (loads decrypt outside its lock), and one thread
// reading 32 MiB pieces as extraction reads whole blocks (the source
// decrypts the chunks of one read in parallel).  Beside each
// speed, the CPU seconds per wall second show how many cores the step kept
// busy, which holds its meaning on a shared machine where the speed does
// not.
//
// 2026-12-14, before the openers and the parallel sealing, 8-core VM under
// load, 256 MiB: encrypt 214 MB/s (1 sink), 591 MB/s (8 sinks); decrypt
// 186 MB/s (1 thread), 180 MB/s (8 threads): chunk loads ran one at a time
// under the source's lock.  600000-iteration derivation 0.48 s; openssl
// speed aes-256-gcm 3.6 GB/s (1 process), 10.1 GB/s (8).  mbedTLS 2.28's
// GCM alone runs at about 205 MB/s on one core here.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.hpp"
#include "bench_harness.hpp"
#include "engine/crypt/crypt_format.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "engine/crypt/encrypting_sink.hpp"

namespace kzel::bench {
namespace {

constexpr uint32_t kBenchIterations = 1;  // derivation timed apart

// Takes appended bytes and only counts them: the encryption is timed, not
// the storage behind it.
class CountingSink final : public ArchiveSink {
 public:
  bool Write(const void*, size_t n) override { size_ += n; return true; }
  uint64_t Size() override { return size_; }
  bool WriteAt(uint64_t, const void*, size_t) override { return false; }
  bool Truncate(uint64_t) override { return false; }
  bool ReadAt(uint64_t, void*, size_t) override { return false; }

 private:
  uint64_t size_ = 0;
};

bool Encrypt(const uint8_t* data, size_t n, ArchiveSink* file, size_t piece) {
  EncryptingSink sink(*file, "bench password", kBenchIterations);
  for (size_t at = 0; at < n; at += piece)
    if (!sink.Write(data + at, std::min(piece, n - at))) return false;
  return sink.Finish();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// Wall and CPU time of one step.
struct Timer {
  double wall = Now();
  double cpu = CpuSeconds();
  void Print(const char* name, size_t bytes, const char* note = "") const {
    const double seconds = Now() - wall;
    std::printf("%-34s %10.0f MB/s  %5.1f cores busy%s\n", name, bytes / 1e6 / seconds,
                (CpuSeconds() - cpu) / seconds, note);
  }
};

void BenchEncrypt(const std::vector<uint8_t>& data) {
  for (size_t piece : {size_t{256} << 10, size_t{8} << 20}) {
    CountingSink whole;
    const Timer timer;
    const bool ok = Encrypt(data.data(), data.size(), &whole, piece);
    timer.Print(piece < (1u << 20) ? "encrypt, 1 sink, 256 KiB writes" : "encrypt, 1 sink, 8 MiB writes",
                data.size(), ok ? "" : "  (FAILED)");
  }
  constexpr int kThreads = 8;
  std::vector<CountingSink> files(kThreads);
  std::vector<std::thread> threads;
  const size_t slice = data.size() / kThreads;
  const Timer timer;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { Encrypt(data.data() + t * slice, slice, &files[t], 256 << 10); });
  for (auto& thread : threads) thread.join();
  timer.Print("encrypt, 8 sinks on 8 threads", slice * kThreads);
}

void BenchDecrypt(const std::vector<uint8_t>& data, MemoryArchive& file, int thread_count,
                  size_t piece = size_t{1} << 20) {
  DecryptingSource source(file);
  std::string error;
  if (!source.Unlock("bench password", &error)) {
    std::printf("unlock failed: %s\n", error.c_str());
    return;
  }
  const size_t kPiece = piece;
  const size_t pieces = (data.size() + kPiece - 1) / kPiece;
  std::vector<int> bad(thread_count, 0);
  std::vector<std::thread> threads;
  const Timer timer;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> out(kPiece);
      for (size_t p = t; p < pieces; p += thread_count) {
        const size_t n = std::min(kPiece, data.size() - p * kPiece);
        if (!source.ReadAt(p * kPiece, out.data(), n) ||
            std::memcmp(out.data(), data.data() + p * kPiece, n) != 0)
          ++bad[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  int failures = 0;
  for (int b : bad) failures += b;
  char name[64];
  std::snprintf(name, sizeof(name), "decrypt, %d thread%s, %zu MiB reads", thread_count,
                thread_count > 1 ? "s" : "", piece >> 20);
  timer.Print(name, data.size(), failures ? "  (WRONG BYTES)" : "");
}

void BenchDerivation() {
  ArchiveKey key;
  const std::string password = "bench password";
  const uint8_t salt[kCryptSaltSize] = {1, 2, 3};
  const double start = Now();
  DeriveArchiveKey(&key, &password, salt, kCryptWriterIterations);
  std::printf("%-34s %10.2f s\n", "key derivation, 600000 iterations", Now() - start);
}

// The reference: OpenSSL's AES-256-GCM on 1 MiB buffers, one process and 8.
void RunOpenssl() {
  const char* commands[] = {
      "openssl speed -evp aes-256-gcm -bytes 1048576 -seconds 2 2>/dev/null | tail -1",
      "openssl speed -multi 8 -evp aes-256-gcm -bytes 1048576 -seconds 2 2>/dev/null | tail -1",
  };
  for (const char* command : commands) {
    std::printf("reference: %s\n", command);
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) continue;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe)) std::printf("  %s", line);
    pclose(pipe);
  }
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  using namespace kzel::bench;
  const size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::vector<uint8_t> data = MakeData(mib << 20, 0.3, 0.5, 1);
  std::printf("%zu MiB of synthetic data\n", mib);
  BenchEncrypt(data);
  kzel::MemoryArchive file;
  file.bytes().reserve(data.size() + data.size() / 1000 + 4096);
  kzel::bench::Encrypt(data.data(), data.size(), &file, 8 << 20);
  BenchDecrypt(data, file, 1);
  BenchDecrypt(data, file, 8);
  BenchDecrypt(data, file, 1, size_t{32} << 20);  // extraction: one reader, whole blocks
  BenchDerivation();
  RunOpenssl();
  return 0;
}
