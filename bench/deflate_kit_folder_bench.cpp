// \file
// \brief The deflate kit over the streams really found in a folder (gzip
// members, zip members, pdf and png streams, git objects): every raw deflate
// stream that no zlib parameter set reproduces goes through DeflateKitSplit
// and DeflateKitRebuild, as the embedded-stream stage sends it.  Printed: the
// streams, their decoded bytes, the reconstruction data, and the CPU
// seconds of split and rebuild beside zlib -6 deflating the same decoded
// bytes (the yardstick: a rebuild re-runs a deflate encoder's match
// search).  The CRC-32C of all reconstruction data is printed too, so that
// a change meant only for speed can show that it left every byte as it was.
//
//   kzel_deflate_kit_folder_bench DIR [--only split|rebuild] [--repeat N]
//
// --only times one side alone (for a profiler); --repeat runs it N times.
// CPU seconds are the process's user + system time, so work on the kit's
// pool counts.
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crc32c.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_finder.hpp"
#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"

namespace {

namespace fs = std::filesystem;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct KitStream {
  std::vector<uint8_t> stream, decoded, recon;
};

// The raw streams of the folder's files that the kit would be given.
std::vector<KitStream> CollectStreams(const std::string& dir) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
  std::sort(paths.begin(), paths.end());
  std::vector<KitStream> out;
  for (const fs::path& path : paths) {
    const std::vector<uint8_t> file = ReadFile(path);
    std::vector<kzel::StreamCandidate> found;
    if (!kzel::FindDeflateStreams(file.data(), file.size(), 1024, &found, true, nullptr)) continue;
    for (kzel::StreamCandidate& c : found) {
      if (c.zlibWrapper) continue;
      const uint8_t* bytes = c.streamBytes.empty() ? file.data() + c.offset : c.streamBytes.data();
      kzel::DeflateParams params;
      if (kzel::MatchParams(c.decoded.data(), c.decoded.size(), bytes, c.length, false, kzel::DeflateParams{},
                            &params, c.windowBits))
        continue;
      out.push_back({std::vector<uint8_t>(bytes, bytes + c.length), std::move(c.decoded), {}});
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--only split|rebuild] [--repeat N]\n", argv[0]);
    return 2;
  }
  std::string only;
  int repeat = 1;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
    if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  std::vector<KitStream> streams = CollectStreams(argv[1]);
  uint64_t decoded = 0, deflated = 0;
  for (const KitStream& s : streams) decoded += s.decoded.size(), deflated += s.stream.size();
  std::printf("%zu kit streams, %.2f MB deflated, %.2f MB decoded, from %s\n", streams.size(), deflated / 1e6,
              decoded / 1e6, argv[1]);
  kzel::StartDeflateKitPool();

  double start = CpuSeconds();
  if (only.empty()) {
    for (const KitStream& s : streams) {
      const kzel::DeflateSink drop = [](const uint8_t*, size_t) { return true; };
      kzel::DeflateWith(s.decoded.data(), s.decoded.size(), kzel::DeflateParams{}, drop, 65536);
    }
  }
  const double zlib_s = CpuSeconds() - start;

  size_t refused = 0;
  start = CpuSeconds();
  for (int r = 0; r < (only == "rebuild" ? 1 : repeat); ++r) {
    for (KitStream& s : streams) {
      if (!kzel::DeflateKitSplit(s.stream.data(), s.stream.size(), s.decoded, &s.recon)) s.recon.clear();
    }
  }
  const double split_s = CpuSeconds() - start;

  uint64_t recon = 0;
  uint32_t crc = 0;
  for (const KitStream& s : streams) {
    refused += s.recon.empty() ? 1 : 0;
    recon += s.recon.size();
    crc = kzel::Crc32c(s.recon.data(), s.recon.size(), crc);
  }

  size_t failed = 0;
  start = CpuSeconds();
  for (int r = 0; r < (only == "split" ? 0 : repeat); ++r) {
    std::vector<uint8_t> rebuilt;
    for (const KitStream& s : streams) {
      if (s.recon.empty()) continue;
      if (!kzel::DeflateKitRebuild(s.decoded, s.recon.data(), s.recon.size(), &rebuilt) || rebuilt != s.stream)
        ++failed;
    }
  }
  const double rebuild_s = CpuSeconds() - start;

  std::printf("refused %zu, rebuild failures %zu; reconstruction data %.3f %% of decoded, CRC-32C %08x\n", refused,
              failed, 100.0 * recon / std::max<uint64_t>(decoded, 1), crc);
  std::printf("CPU s: zlib -6 deflate %.2f, split %.2f, rebuild %.2f (per run of %d)\n", zlib_s, split_s / repeat,
              rebuild_s / repeat, repeat);
  if (zlib_s > 0)
    std::printf("split / zlib -6: %.2fx, rebuild / zlib -6: %.2fx\n", split_s / repeat / zlib_s,
                rebuild_s / repeat / zlib_s);
  return failed == 0 ? 0 : 1;
}
