// \file
// \brief Extraction speed: an archive of the corpus coded with zstd-19 in
// 8 MiB blocks (made with the test archive builder; 4 MiB files in one
// stream) decompressed into a null writer with 1 and 8 threads, against
// `zstd -d` of the same data coded by `zstd -19`.  Prints the speed-up of
// 8 threads over 1 and each against the tool.
//
//   kzel_decompress_bench [--mib N] [--threads T] CORPUS_DIR
//
// First N MiB (default 256).  With --threads only that count is timed (for
// profiling), without the tool.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "engine/codecs/codec.hpp"
#include "base/parallel_work.hpp"
#include "engine/decompress/decompress.hpp"
#include "support/archive_builder.hpp"

namespace kzel::bench {
namespace {

constexpr uint64_t kFileSize = 4u << 20;
constexpr uint64_t kBlockSize = 8u << 20;

// The archive: the corpus as 4 MiB files in one stream, zstd-19 blocks.
std::vector<uint8_t> BuildArchive(const std::vector<uint8_t>& corpus) {
  test::ArchiveBuilder builder;
  StreamRecord stream;
  for (uint64_t at = 0, k = 0; at < corpus.size(); at += kFileSize, ++k) {
    Entry e;
    e.name = "f" + std::to_string(k);
    e.size = std::min<uint64_t>(kFileSize, corpus.size() - at);
    builder.tables.entries.push_back(e);
    stream.members.push_back(static_cast<uint32_t>(k));
  }
  builder.tables.streams = {stream};
  const uint64_t blocks = (corpus.size() + kBlockSize - 1) / kBlockSize;
  builder.blocks.resize(blocks);
  const std::unique_ptr<Codec> codec = MakeCodec("zstd-19");
  ParallelFor(blocks, 8, [&](uint64_t b) {
    const uint64_t at = b * kBlockSize, n = std::min<uint64_t>(kBlockSize, corpus.size() - at);
    test::BuilderBlock& block = builder.blocks[b];
    block.codec = kCodecZstd;
    block.raw.assign(corpus.begin() + at, corpus.begin() + at + n);
    std::vector<uint8_t> packed;
    EncodeHints hints;
    codec->Encode(block.raw.data(), n, &hints, &packed);
    block.packed = std::move(packed);
    return true;
  });
  return builder.Build().bytes;
}

// The archive of the first mib MiB, kept in the temporary folder between
// runs (building it codes the corpus with zstd-19, which takes far longer
// than the extraction measured, and would swamp a profile).
std::vector<uint8_t> CachedArchive(const std::vector<uint8_t>& corpus, uint64_t mib) {
  const std::string path = "/tmp/kzel-decompress-bench-" + std::to_string(mib) + "-" +
                           std::to_string(corpus.size()) + ".kzel";
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    const bool whole = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (whole && !bytes.empty()) return bytes;
  }
  bytes = BuildArchive(corpus);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return bytes;
}

Measurement Extract(MemoryArchive& archive, uint64_t raw, int threads) {
  Measurement m;
  NullWriter writer;
  std::string error;
  const double start = Now();
  OpenedArchive opened;
  m.ok = OpenArchive(archive, "", &opened, &error) == OpenStage::kOpened &&
         Decompress(opened, writer, {.threads = threads, .error = &error});
  m.decode_s = Now() - start;
  m.raw = raw;
  m.packed = archive.Size();
  m.note = error;
  return m;
}

double Speed(const Measurement& m) { return m.decode_s > 0 ? m.raw / 1e6 / m.decode_s : 0; }

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  using namespace kzel::bench;
  uint64_t mib = 256;
  int i = 1;
  int only_threads = 0;
  for (bool more = true; more && i + 1 < argc;) {
    if (!std::strcmp(argv[i], "--mib")) {
      mib = std::strtoull(argv[i + 1], nullptr, 10);
      i += 2;
    } else if (!std::strcmp(argv[i], "--threads")) {
      only_threads = std::atoi(argv[i + 1]);
      i += 2;
    } else {
      more = false;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: kzel_decompress_bench [--mib N] [--threads T] CORPUS_DIR\n");
    return 2;
  }
  std::vector<uint8_t> corpus;
  size_t files = 0;
  std::string error;
  if (!LoadCorpus(argv[i], &corpus, &files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (corpus.size() > (mib << 20)) corpus.resize(mib << 20);
  std::printf("corpus: %zu files, first %.1f MiB; building the zstd-19 archive...\n", files,
              corpus.size() / 1048576.0);
  kzel::MemoryArchive archive(CachedArchive(corpus, mib));
  PrintHeader();
  // Timed in this process, the best of three runs after a warm-up, the
  // thread counts taking turns so a drift of the machine's speed hits both
  // alike.  Every fork comes after the timed runs: after a fork each page
  // this process writes again pays a copy-on-write fault, which swamps a
  // multi-threaded run.  Peak memory comes from one isolated run each.
  std::vector<int> counts = {1, 8};
  if (only_threads > 0) counts = {only_threads};
  std::vector<Measurement> best(counts.size());
  for (size_t k = 0; k < counts.size(); ++k) Extract(archive, corpus.size(), counts[k]);
  for (int r = 0; r < 3; ++r) {
    for (size_t k = 0; k < counts.size(); ++k) {
      const Measurement m = Extract(archive, corpus.size(), counts[k]);
      if (r == 0 || (m.ok && m.decode_s < best[k].decode_s)) best[k] = m;
    }
  }
  for (size_t k = 0; k < counts.size(); ++k) {
    best[k].peak_bytes = RunIsolated([&] { return Extract(archive, corpus.size(), counts[k]); }).peak_bytes;
    PrintRow("kzel extract, " + std::to_string(counts[k]) + (counts[k] == 1 ? " thread" : " threads"),
             best[k]);
  }
  if (only_threads > 0) return best[0].ok ? 0 : 1;
  const Measurement& one = best[0];
  const Measurement& eight = best[1];

  char path[] = "/tmp/kzel-bench-XXXXXX";
  const int fd = mkstemp(path);
  Measurement tool;
  if (fd >= 0 && write(fd, corpus.data(), corpus.size()) == static_cast<ssize_t>(corpus.size())) {
    close(fd);
    tool = RunTool("zstd -19 -q -c -T8", "zstd -d -q -c", path, corpus);
    PrintRow("tool zstd -19 / zstd -d", tool);
    unlink(path);
  }
  std::printf("\nextraction MB/s: 1 thread %.1f, 8 threads %.1f, zstd -d %.1f\n", Speed(one),
              Speed(eight), Speed(tool));
  if (Speed(one) > 0) std::printf("8 threads / 1 thread: %.2fx (goal: at least 4x)\n", Speed(eight) / Speed(one));
  if (Speed(tool) > 0) {
    std::printf("1 thread / zstd -d: %.2fx; 8 threads / zstd -d: %.2fx\n", Speed(one) / Speed(tool),
                Speed(eight) / Speed(tool));
  }
  return one.ok && eight.ok ? 0 : 1;
}
