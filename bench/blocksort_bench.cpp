// \file
// \brief Block-sorting codec figures: bsc-e0/e1/e2 beside bzip2 -9, xz -9,
// zstd -19 and 7zz PPMd on the text and code parts of a corpus, on one
// thread (one block) and on eight (eight blocks coded side by side); the
// peak memory of one 256 MiB block; and a round trip of every corpus file.
//
//   kzel_blocksort_bench [--skip-speed] [--memory-mib N] [--round-trip] CORPUS
//
// CORPUS must hold text/ and code/ folders.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.hpp"
#include "bench_harness.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel::bench {
namespace {

// Measures block-sorting coders for speed, memory use and lossless return. main reads the options,
// then runs the speed tables, the memory check and the round trip in that order, each of which can
// be switched on or off. Speed and memory figures are taken inside RunIsolated, so one coder's
// peak does not carry over into the next row. These names choose an encoder; a single decoder,
// looked up by kCodecBsc, reads the output of all three.
constexpr const char* kNames[] = {"bsc-e0", "bsc-e1", "bsc-e2"};

// Codes the corpus as `blocks` equal blocks, each on its own thread.
Measurement CodeInBlocks(const std::vector<uint8_t>& corpus, const std::string& name, int blocks) {
  Measurement m;
  m.raw = corpus.size();
  const auto codec = MakeCodec(name);
  const Codec* decoder = CodecForId(kCodecBsc);
  // Rounded up so that the blocks cover the whole corpus. 10 bytes in 8 blocks give size 2: blocks
  // 0 to 4 take two bytes each, and blocks 5 to 7 start at the end and are empty.
  const size_t size = (corpus.size() + blocks - 1) / blocks;
  std::vector<std::vector<uint8_t>> packed(blocks);
  std::vector<uint8_t> back(corpus.size());
  std::atomic<bool> ok{true};
  // Serves both passes. Each thread touches its own packed[b] and its own range of back, so ok is
  // the one shared result and is atomic. The encoder and decoder objects are shared too, so their
  // calls must work side by side.
  const auto run = [&](bool encode) {
    std::vector<std::thread> threads;
    for (int b = 0; b < blocks; ++b) {
      threads.emplace_back([&, b] {
        const size_t at = std::min(corpus.size(), b * size);
        const size_t n = std::min(size, corpus.size() - at);
        if (n == 0) return;
        const bool good = encode ? codec->Encode(corpus.data() + at, n, nullptr, &packed[b])
                                 : decoder->Decode(packed[b].data(), packed[b].size(), back.data() + at, n);
        if (!good) ok = false;
      });
    }
    // Joining here makes the measured time run until the slowest block ends, and completes packed
    // before the decode pass reads it.
    for (auto& t : threads) t.join();
  };
  double start = Now();
  run(true);
  m.encode_s = Now() - start;
  // Sums the coded blocks alone; no block lengths or other framing are counted.
  for (const auto& p : packed) m.packed += p.size();
  start = Now();
  run(false);
  m.decode_s = Now() - start;
  // Compared after the clock has stopped, so the check does not lower the decode speed.
  m.ok = ok && back == corpus;
  if (!m.ok) m.note = "round trip failed";
  return m;
}

// The 7zz row has no decode command, so it is measured for compression alone.
void RunTools(const std::vector<uint8_t>& corpus) {
  RunToolTable({{"tool bzip2 -9", "bzip2 -9 -c", "bzip2 -d -c"},
                {"tool xz -9 (1 thread)", "xz -9 -c -T1", "xz -d -c -T1"},
                {"tool xz -9 (8 threads)", "xz -9 -c -T8", "xz -d -c -T8"},
                {"tool zstd -19 (1 thread)", "zstd -19 -q -c -T1", "zstd -d -q -c"},
                {"tool zstd -19 (8 threads)", "zstd -19 -q -c -T8", "zstd -d -q -c"},
                {"tool 7zz -m0=PPMd", KZEL_7ZZ_THROUGH_FILE("-m0=PPMd"), ""}},
               corpus);
}

void RunPart(const std::string& dir) {
  std::vector<uint8_t> corpus;
  size_t files = 0;
  std::string error;
  if (!LoadCorpus(dir, &corpus, &files, &error)) {
    std::printf("%s: %s\n", dir.c_str(), error.c_str());
    return;
  }
  // Cuts the corpus to 0x10000000 bytes (256 MiB); the min keeps resize from padding a smaller one
  // with zeros. The tools get the same shortened bytes.
  corpus.resize(std::min<size_t>(corpus.size(), 0x10000000));
  std::printf("\n%s: %zu files, %zu bytes\n", dir.c_str(), files, corpus.size());
  PrintHeader();
  for (const char* name : kNames) {
    // The corpus is loaded before the fork, so the child inherits it. Capturing by reference works
    // because RunIsolated finishes the body before it returns.
    PrintRow(std::string(name) + " (1 thread)", RunIsolated([&] { return CodeInBlocks(corpus, name, 1); }));
    PrintRow(std::string(name) + " (8 threads)", RunIsolated([&] { return CodeInBlocks(corpus, name, 8); }));
  }
  RunTools(corpus);
}

// Peak memory of one block of `mib` MiB against the codec's estimate 5n + 16 MiB.
void RunMemory(uint64_t mib) {
  // Built outside the measured body, so generating the input is not part of the encode time.
  const std::vector<uint8_t> data = MakeData(mib << 20, 0.6, 0.5, 7);
  const Measurement m = RunIsolated([&] {
    Measurement r;
    const auto codec = MakeCodec("bsc-e2");
    std::vector<uint8_t> packed;
    const double start = Now();
    r.ok = codec->Encode(data.data(), data.size(), nullptr, &packed);
    r.encode_s = Now() - start;
    r.raw = data.size();
    r.packed = packed.size();
    return r;
  });
  // For the default 256 MiB this is 5 * 256 + 16 = 1296 MiB. The verdict is "within" when encoding
  // succeeded and the peak is no higher than this.
  const uint64_t budget = 5 * (mib << 20) + (16ull << 20);
  std::printf("\nmemory: one %llu MiB block, bsc-e2: peak %.1f MiB, budget 5n + 16 MiB = %.1f MiB: %s\n",
              static_cast<unsigned long long>(mib), m.peak_bytes / 1048576.0, budget / 1048576.0,
              m.ok && m.peak_bytes <= budget ? "within" : "OVER");
  PrintHeader();
  PrintRow("bsc-e2 memory block", m);
}

// Every regular file below dir through every name, on four threads.
void RunRoundTrip(const std::string& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink()) paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  // next hands out file indexes: each increment yields a different one, so no file is coded twice
  // and a thread busy with a large file does not hold up the others.
  std::atomic<size_t> next{0}, failures{0}, bytes{0};
  const auto worker = [&] {
    for (size_t i; (i = next++) < paths.size();) {
      std::ifstream in(paths[i], std::ios::binary);
      const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
      // Empty files are not coded, though the file count printed at the end includes them.
      if (file.empty()) continue;
      for (const char* name : kNames) {
        // A new codec for each file and name, so the threads share no encoder here.
        const auto codec = MakeCodec(name);
        std::vector<uint8_t> packed, back(file.size());
        // The steps run left to right and stop at the first failure, so back is compared only
        // after a successful decode.
        if (!codec->Encode(file.data(), file.size(), nullptr, &packed) ||
            !CodecForId(kCodecBsc)->Decode(packed.data(), packed.size(), back.data(), back.size()) ||
            back != file) {
          // Counted per name, so one file can add up to three failures; the run carries on.
          ++failures;
          std::printf("round trip failed: %s %s\n", name, paths[i].c_str());
        }
      }
      // Added once per file, not once per name.
      bytes += file.size();
    }
  };
  const double start = Now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  std::printf("\nround trip: %zu files, %zu bytes, 3 names each, %zu failures, %.0f s\n", paths.size(),
              bytes.load(), failures.load(), Now() - start);
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  using namespace kzel::bench;
  bool speed = true, round_trip = false;
  uint64_t memory_mib = 256;
  std::string corpus;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--skip-speed")) {
      speed = false;
    } else if (!std::strcmp(argv[i], "--round-trip")) {
      round_trip = true;
    } else if (!std::strcmp(argv[i], "--memory-mib") && i + 1 < argc) {
      // The value is consumed here. Without one, a final --memory-mib falls through to the next
      // branch and prints the usage.
      memory_mib = std::stoull(argv[++i]);
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: kzel_blocksort_bench [--skip-speed] [--memory-mib N] [--round-trip] CORPUS\n");
      return 2;
    } else {
      // With several paths the last one wins.
      corpus = argv[i];
    }
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "usage: kzel_blocksort_bench [--skip-speed] [--memory-mib N] [--round-trip] CORPUS\n");
    return 2;
  }
  if (speed) {
    RunPart(corpus + "/text");
    RunPart(corpus + "/code");
  }
  // --memory-mib 0 turns the memory check off.
  if (memory_mib) RunMemory(memory_mib);
  if (round_trip) RunRoundTrip(corpus);
  return 0;
}
