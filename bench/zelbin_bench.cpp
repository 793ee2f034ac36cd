// \file
// \brief The zelbin codec on executables: bytes, ratio, speed and peak
// memory of "zelbin-f", "zelbin-b" and "zelbin-m" beside xz with its x86
// filter, 7zz -mx9 and zpaq -m5 (whichever are installed), same run, same
// bytes.
//
//   kzel_zelbin_bench [--no-tools] [--mib N] [--code-filter] DIR...
//   kzel_zelbin_bench --memory DIR...
//
// Each folder's files are concatenated (sorted by path) and cut into blocks
// of 64 MiB, the codec's largest, as a solid archive would code them; the
// engine's machine hint is left to the container (its own probe decides the
// contexts).  --mib N keeps only the first N MiB of each corpus.
// --code-filter also codes the corpus the way the engine hands executables
// over: first run through the branch filter of its machine (x64, x86 or
// arm64), with that filter named in the hints.
// --memory codes every file of the folders alone (its first 64 MiB) with
// zelbin-m, in a process of its own, the way the engine hands it over
// (branch filter and hints of its machine), and prints the peak it took
// beside the codec's memory estimate for those hints: the planner budgets
// from that estimate.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "coders/zelbin/zelbin_filters.hpp"
#include "analysis/machine_detect.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel::bench {
namespace {

constexpr uint64_t kBlock = 64ull << 20;

Measurement MeasureLevel(const std::vector<uint8_t>& corpus, const std::string& name,
                         const EncodeHints* hints) {
  Measurement m;
  m.raw = corpus.size();
  const auto codec = MakeCodec(name, BenchKnobs().codecs);
  const Codec* decoder = CodecForId(kCodecZelbin);
  std::vector<std::vector<uint8_t>> packed;
  double start = Now();
  for (uint64_t at = 0; at < corpus.size(); at += kBlock) {
    const size_t n = size_t(std::min<uint64_t>(kBlock, corpus.size() - at));
    packed.emplace_back();
    if (!codec->Encode(corpus.data() + at, n, hints, &packed.back())) {
      m.note = "encode failed";
      return m;
    }
    m.packed += packed.back().size();
  }
  m.encode_s = Now() - start;
  std::vector<uint8_t> out(size_t(std::min<uint64_t>(kBlock, corpus.size())));
  start = Now();
  size_t i = 0;
  for (uint64_t at = 0; at < corpus.size(); at += kBlock, ++i) {
    const size_t n = size_t(std::min<uint64_t>(kBlock, corpus.size() - at));
    if (!decoder->Decode(packed[i].data(), packed[i].size(), out.data(), n) ||
        std::memcmp(out.data(), corpus.data() + at, n) != 0) {
      m.note = "round trip failed";
      return m;
    }
  }
  m.decode_s = Now() - start;
  m.ok = true;
  m.note = "estimate " + std::to_string(codec->EncodeMemory(std::min<uint64_t>(kBlock, corpus.size())) >> 20) +
           " MiB";
  return m;
}

// The engine's filter kind for the corpus's machine, and the corpus run
// through it (0 and no copy when the machine has no branch filter).
uint8_t CodeFilterFor(const std::vector<uint8_t>& corpus, std::vector<uint8_t>* filtered) {
  const auto read = [&corpus](uint64_t offset, uint8_t* dst, uint64_t count) {
    if (offset > corpus.size() || count > corpus.size() - offset) return false;
    std::memcpy(dst, corpus.data() + offset, size_t(count));
    return true;
  };
  const size_t head = std::min<size_t>(corpus.size(), 4096);
  uint8_t filter = 0;
  switch (kzel::DetectMachine(corpus.data(), head, read)) {
    case kzel::Machine::kX86: filter = zelbin::kFilterX86; break;
    case kzel::Machine::kX64: filter = zelbin::kFilterX64; break;
    case kzel::Machine::kArm64: filter = zelbin::kFilterArm64; break;
    default: return 0;
  }
  *filtered = corpus;
  for (uint64_t at = 0; at < filtered->size(); at += kBlock) {
    const size_t n = size_t(std::min<uint64_t>(kBlock, filtered->size() - at));
    zelbin::zelbin_filter_forward(filter, filtered->data() + at, n, 0);
  }
  return filter;
}

// Peak memory of one zelbin-m encode of a file against the codec's
// estimate, both with the hints the engine gives an executable of its
// machine (its branch filter run first, as a stream of that filter is);
// the input is resident before the measurement begins, so it is added to
// the peak.
void CompareMemory(const std::string& path, std::vector<uint8_t> bytes) {
  if (bytes.size() > kBlock) bytes.resize(kBlock);
  if (bytes.empty()) return;
  const auto codec = MakeCodec("zelbin-m", BenchKnobs().codecs);
  kzel::EncodeHints hints;
  std::vector<uint8_t> filtered;
  hints.filter = CodeFilterFor(bytes, &filtered);
  if (hints.filter != 0) bytes.swap(filtered);
  std::vector<uint8_t>().swap(filtered);
  const Measurement m = RunIsolated([&] {
    Measurement r;
    std::vector<uint8_t> packed;
    r.raw = bytes.size();
    r.ok = codec->Encode(bytes.data(), bytes.size(), &hints, &packed);
    r.packed = packed.size();
    return r;
  });
  const double peak = double(m.peak_bytes + bytes.size());
  const double estimate = double(codec->EncodeMemoryWith(bytes.size(), hints));
  std::printf("%-60s %10zu B  filter %2d  peak %7.1f MiB  estimate %7.1f MiB  peak/estimate %.2f%s\n",
              path.c_str(), bytes.size(), hints.filter, peak / 1048576, estimate / 1048576, peak / estimate,
              m.ok ? "" : "  encode failed");
}

void RunTools(const std::vector<uint8_t>& corpus) {
  RunToolTable({{"tool xz --x86 preset=9e", "xz --x86 --lzma2=preset=9e -c -T1", "xz -d -c"},
                {"tool 7zz -mx9", KZEL_7ZZ_THROUGH_FILE("-mx9"), ""},
                {"tool zpaq -m5", kZpaqM5, ""}},
               corpus);
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  using namespace kzel::bench;
  bool tools = true, code_filter = false, memory = false;
  uint64_t limit = 0;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--no-tools")) tools = false;
    else if (!std::strcmp(argv[i], "--mib") && i + 1 < argc) limit = std::stoull(argv[++i]) << 20;
    else if (!std::strcmp(argv[i], "--code-filter")) code_filter = true;
    else if (!std::strcmp(argv[i], "--memory")) memory = true;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: kzel_zelbin_bench [--no-tools] [--mib N] [--code-filter] DIR...\n");
    return 2;
  }
  for (; memory && i < argc; ++i) {
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[i])) {
      if (e.is_regular_file()) paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      CompareMemory(p.string(), std::vector<uint8_t>{std::istreambuf_iterator<char>(in), {}});
    }
  }
  for (; i < argc; ++i) {
    std::vector<uint8_t> corpus;
    size_t files = 0;
    std::string error;
    if (!LoadCorpus(argv[i], &corpus, &files, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    if (limit != 0 && corpus.size() > limit) corpus.resize(limit);
    std::printf("\ncorpus: %s, %zu files, %zu bytes\n", argv[i], files, corpus.size());
    PrintHeader();
    for (const char* name : {"zelbin-f", "zelbin-b", "zelbin-m"}) {
      PrintRow(name, RunIsolated([&] { return MeasureLevel(corpus, name, nullptr); }));
    }
    std::vector<uint8_t> filtered;
    kzel::EncodeHints hints;
    hints.filter = code_filter ? CodeFilterFor(corpus, &filtered) : 0;
    for (const char* name : {"zelbin-f", "zelbin-m"}) {
      if (hints.filter == 0) break;
      const std::string label = std::string(name) + " +filter " + std::to_string(hints.filter);
      PrintRow(label, RunIsolated([&] { return MeasureLevel(filtered, name, &hints); }));
    }
    if (tools) RunTools(corpus);
  }
  return 0;
}
