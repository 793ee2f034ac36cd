// \file
// \brief Speed of the recovery record: building the record of an archive
// and repairing the largest damage it allows, at 5 % and 10 %, on 1 thread
// and on several threads (each thread protecting its own slice of the
// archive as a separate archive, since one record is built on one thread).
//
//   kzel_recovery_bench [MIB (default 1024)] [THREADS (default 8)]
//   kzel_recovery_bench --corpus DIR
//
// Prints MB/s of archive for building, seconds per GiB for repairing, and
// the kit alone on one full group (16384 pieces of 4096 bytes).  With
// --corpus, the files of DIR concatenated stand for an archive: it gets a
// 5 % record, every group loses random runs of bytes up to its limit, and
// the repair must give back the exact bytes.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_harness.hpp"
#include "base/stream_wrappers.hpp"
#include "engine/recovery/recovery_buffers.hpp"
#include "engine/recovery/recovery_record.hpp"
#include "engine/recovery/repair.hpp"
#include "engine/recovery/rs_kit.hpp"

namespace kzel::bench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Processor seconds of the calling thread: steadier than wall time on a
// shared machine.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Counts what it receives.
class CountingSink final : public ByteSink {
 public:
  bool Write(const void*, size_t n) override {
    count += n;
    return true;
  }
  uint64_t count = 0;
};

void FillArchive(std::vector<uint8_t>& bytes, uint64_t seed) {
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
    const uint64_t v = x * 0x2545F4914F6CDD1Dull;
    std::memcpy(&bytes[i], &v, 8);
  }
}

// Destroys the first r data pieces of every group: the most a record heals.
void DamageToTheLimit(MemoryArchive& file, const RecoveryRecord& record) {
  for (uint64_t g = 0; g < record.group_count(); ++g) {
    const uint64_t r = record.recovery_starts[g + 1] - record.recovery_starts[g];
    const uint64_t first = record.group_starts[g] * record.piece_size;
    const uint64_t end = std::min(first + r * record.piece_size, record.archive_size);
    for (uint64_t b = first; b < end; b += 512) file.bytes()[b] ^= 0x5A;
  }
}

struct SliceResult {
  bool ok = false;
  double build_s = 0, repair_s = 0;      ///< wall
  double build_cpu = 0, repair_cpu = 0;  ///< this thread's processor time
  uint64_t record_bytes = 0;
};

// Builds the record of one archive slice, damages it to the limit and
// repairs it, timing both steps.
SliceResult RunSlice(uint64_t bytes, unsigned percent, uint64_t seed) {
  SliceResult out;
  MemoryArchive file;
  file.bytes().reserve(bytes + bytes / 8 + (1 << 20));  // room for the record: time no vector growth
  file.bytes().resize(bytes);
  FillArchive(file.bytes(), seed);
  std::string error;
  double start = Now(), cpu = ThreadSeconds();
  if (!AppendRecoveryRecord(file, percent, &error)) return out;
  out.build_s = Now() - start;
  out.build_cpu = ThreadSeconds() - cpu;
  RecoveryRecord record;
  if (!ReadRecoveryTrailer(file, file.Size(), &record)) return out;
  out.record_bytes = record.record_size();
  DamageToTheLimit(file, record);
  CountingSink sink;
  RepairReport report;
  start = Now(), cpu = ThreadSeconds();
  out.ok = RepairWithRecord(file, record, &sink, &report, &error) && sink.count == bytes;
  out.repair_s = Now() - start;
  out.repair_cpu = ThreadSeconds() - cpu;
  if (!out.ok) std::fprintf(stderr, "repair failed: %s\n", error.c_str());
  return out;
}

void RunArchive(uint64_t bytes, unsigned percent, unsigned threads) {
  std::vector<SliceResult> results(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] { results[t] = RunSlice(bytes / threads, percent, t + 1); });
  }
  for (std::thread& w : workers) w.join();
  double build = 0, repair = 0, build_cpu = 0, repair_cpu = 0;
  uint64_t record = 0;
  bool ok = true;
  for (const SliceResult& r : results) {
    build = std::max(build, r.build_s);
    repair = std::max(repair, r.repair_s);
    build_cpu += r.build_cpu / threads;
    repair_cpu += r.repair_cpu / threads;
    record += r.record_bytes;
    ok = ok && r.ok;
  }
  const double gib = bytes / (1024.0 * kMiB);
  // Wall figures are for all threads together; cpu figures for one thread's
  // share of the work had it run alone.
  std::printf(
      "%4u%%  %2u thread%s  record %7.1f MiB  build %7.1f MB/s (cpu %7.1f)  repair %6.2f s/GiB (cpu "
      "%6.2f)%s\n",
      percent, threads, threads == 1 ? " " : "s", record / kMiB, bytes / 1e6 / build,
      bytes / threads / 1e6 / build_cpu, repair / gib, repair_cpu * threads / gib,
      ok ? "" : "  FAILED");
}

// The kit alone on one full group.
void RunKitGroup(unsigned r) {
  const unsigned k = 16384;
  const size_t p = 4096;
  AlignedPieces data(k, p);
  for (size_t i = 0; i < k * p; ++i) data.data()[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  std::vector<const void*> pointers(k);
  for (unsigned i = 0; i < k; ++i) pointers[i] = data.piece(i);
  const unsigned we = rs::EncodeWorkCount(k, r);
  AlignedPieces encoded(we, p);
  std::memset(encoded.data(), 1, size_t{we} * p);  // fault the pages in before timing
  double start = ThreadSeconds();
  const int encode_result = rs::Encode(p, k, r, we, pointers.data(), encoded.addresses());
  const double encode_s = ThreadSeconds() - start;
  std::vector<const void*> recovery(r);
  for (unsigned j = 0; j < r; ++j) recovery[j] = encoded.piece(j);
  for (unsigned i = 0; i < r; ++i) pointers[i * (k / r)] = nullptr;
  const unsigned wd = rs::DecodeWorkCount(k, r);
  AlignedPieces work(wd, p);
  std::memset(work.data(), 1, size_t{wd} * p);
  start = ThreadSeconds();
  const int decode_result = rs::Decode(p, k, r, wd, pointers.data(), recovery.data(), work.addresses());
  const double decode_s = ThreadSeconds() - start;
  const bool ok =
      encode_result == 0 && decode_result == 0 && std::memcmp(work.piece(0), data.piece(0), p) == 0;
  std::printf(
      "kit, one group of 16384 x 4096 bytes, r %4u: encode %6.3f cpu s (%6.0f MB/s), decode of %u lost "
      "%6.3f cpu s%s\n",
      r, encode_s, k * p / 1e6 / encode_s, r, decode_s, ok ? "" : "  FAILED");
}

// The corpus as one archive: 5 % record, random runs destroyed up to each
// group's limit, repaired, compared.
int RunCorpus(const std::string& dir) {
  std::vector<uint8_t> corpus;
  size_t files = 0;
  std::string error;
  if (!LoadCorpus(dir, &corpus, &files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  MemoryArchive file(corpus);
  if (!AppendRecoveryRecord(file, 5, &error)) return 1;
  RecoveryRecord record;
  if (!ReadRecoveryTrailer(file, file.Size(), &record)) return 1;
  uint64_t x = 12345, destroyed = 0;
  const uint64_t p = record.piece_size;
  for (uint64_t g = 0; g < record.group_count(); ++g) {
    const uint64_t first = record.group_starts[g], k = record.group_starts[g + 1] - first;
    uint64_t budget = record.recovery_starts[g + 1] - record.recovery_starts[g];
    while (budget > 0) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      const uint64_t run = 1 + (x >> 33) % std::min<uint64_t>(budget, 4);
      const uint64_t at = first + (x >> 20) % (k - run + 1);
      // Runs may overlap, so fewer pieces than the budget may end up lost.
      const uint64_t end = std::min((at + run) * p, record.archive_size);
      for (uint64_t b = at * p; b < end; ++b) file.bytes()[b] = static_cast<uint8_t>(~file.bytes()[b]);
      destroyed += end - at * p;
      budget -= run;
    }
  }
  std::vector<uint8_t> repaired;
  VectorSink sink(&repaired);
  RepairReport report;
  RecoveryRecord found;
  const double start = Now();
  const bool ok = FindRecoveryRecord(file, &found) &&
                  RepairWithRecord(file, found, &sink, &report, &error) && repaired == corpus;
  std::printf("corpus %s: %zu files, %.1f MiB, %.1f MiB destroyed, %llu pieces rebuilt in %.2f s: %s\n",
              dir.c_str(), files, corpus.size() / kMiB, destroyed / kMiB,
              static_cast<unsigned long long>(report.damaged_pieces), Now() - start,
              ok ? "exact" : ("FAILED " + error).c_str());
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--corpus") {
    if (kzel::rs::leo_init(kzel::rs::kKitVersion) != 0) return 1;
    return kzel::bench::RunCorpus(argv[2]);
  }
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 8;
  if (kzel::rs::leo_init(kzel::rs::kKitVersion) != 0) return 1;
  for (unsigned r : {820u, 1639u}) kzel::bench::RunKitGroup(r);
  for (unsigned percent : {5u, 10u}) {
    kzel::bench::RunArchive(mib << 20, percent, 1);
    if (threads > 1) kzel::bench::RunArchive(mib << 20, percent, threads);
  }
  return 0;
}
