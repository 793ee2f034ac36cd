// \file
// \brief MC2 encoder figures: a corpus coded in blocks by the block encoder,
// as "mathcodec" (every stream in the payload) and as "mathcodec-b" (large
// streams may move to block-sorted external blocks), on one thread, each
// block decoded back and compared; beside it xz -9 and zstd -19 over the
// same bytes.  Blocks the encoder refuses (raw through and through, or not
// smaller) count at their own size, as the engine would then store them
// with another codec; the refusals are counted.
//
//   kzel_mc2_encode_bench [--block-mib N] CORPUS_DIR...
//
// Each folder is one corpus (every file below it, joined), e.g. the audio,
// png and tables folders of /work/shared/bench/make-corpus.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "engine/codecs/mathcodec_decoding.hpp"
#include "engine/codecs/mathcodec_encoding.hpp"
#include "mc2/blocks/mc2_block_encoder.hpp"
#include "mc2/mc2_decode_entry.hpp"

namespace kzel::bench {
namespace {

Measurement CodeInBlocks(const std::vector<uint8_t>& corpus, size_t block, const mc2::MathcodecOptions& options) {
  Measurement m;
  m.raw = corpus.size();
  std::vector<std::vector<uint8_t>> packed;
  size_t refused = 0;
  std::string kinds;
  double start = Now();
  for (size_t at = 0; at < corpus.size(); at += block) {
    const size_t n = std::min(block, corpus.size() - at);
    std::vector<uint8_t> out;
    mc2::MathcodecReport report;
    if (!mc2::EncodeBlock(corpus.data() + at, n, options, out, &report, nullptr, &Mc2ExternalBackEnds())) {
      ++refused;
      out.clear();
    } else if (kinds.find(report.regions) == std::string::npos && kinds.size() < 60) {
      kinds += (kinds.empty() ? "" : " ") + report.regions;
    }
    packed.push_back(std::move(out));
  }
  m.encode_s = Now() - start;
  std::vector<uint8_t> back(block);
  bool ok = true;
  bool decoded = false;
  start = Now();
  for (size_t k = 0; k < packed.size(); ++k) {
    const size_t at = k * block;
    const size_t n = std::min(block, corpus.size() - at);
    if (packed[k].empty()) {
      m.packed += n;
      continue;
    }
    m.packed += packed[k].size();
    decoded = true;
    ok &= mc2::DecodeBlock(packed[k].data(), packed[k].size(), back.data(), n, Mc2ExternalCodecs()) &&
          std::memcmp(back.data(), corpus.data() + at, n) == 0;
  }
  m.decode_s = decoded ? Now() - start : 0;  // no speed without a block decoded
  m.ok = ok;
  m.note = ok ? std::to_string(refused) + " of " + std::to_string(packed.size()) + " blocks refused; " + kinds
              : "round trip failed";
  return m;
}

void RunCorpus(const std::string& dir, size_t block) {
  std::vector<uint8_t> corpus;
  size_t files = 0;
  std::string error;
  if (!LoadCorpus(dir, &corpus, &files, &error)) {
    std::printf("%s: %s\n", dir.c_str(), error.c_str());
    return;
  }
  std::printf("\n%s: %zu files, %zu bytes, blocks of %zu bytes\n", dir.c_str(), files, corpus.size(), block);
  PrintHeader();
  PrintRow("mathcodec", RunIsolated([&] { return CodeInBlocks(corpus, block, {}); }));
  PrintRow("mathcodec-b", RunIsolated([&] { return CodeInBlocks(corpus, block, {1, 0, 0, 0}); }));
  RunToolTable({{"tool xz -9", "xz -9 -c -T1", "xz -d -c -T1"},
                {"tool zstd -19", "zstd -19 -q -c -T1", "zstd -d -q -c"}},
               corpus);
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  size_t block = 8u << 20;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--block-mib") == 0 && i + 1 < argc) {
      block = static_cast<size_t>(std::strtoull(argv[++i], nullptr, 10)) << 20;
    } else {
      dirs.emplace_back(argv[i]);
    }
  }
  if (dirs.empty() || block == 0) {
    std::fprintf(stderr, "usage: kzel_mc2_encode_bench [--block-mib N] CORPUS_DIR...\n");
    return 2;
  }
  for (const std::string& dir : dirs) kzel::bench::RunCorpus(dir, block);
  return 0;
}
