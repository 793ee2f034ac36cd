// \file
// \brief Time and peak memory of converting one foreign archive the two
// ways a conversion reads it: the default way (members held in memory
// while they fit the budget) and through the spill folder at once
// (convert_memory 0).  Each conversion runs in a child process of its own.
//
//   kzel_convert_paths_bench ARCHIVE|WORKDIR [--cpio-links N] [--tier NAME] [--threads N]
//
// Given a file, that archive is converted.  Given a folder, a newc cpio of
// one 1 MB file and N-1 hard links to it (default 8,000 members) is made
// there with bsdtar, and both the plain cpio and its gzipped copy are
// converted: a group's 8,000 members read as 8 GB of equal files, which
// the compression's search for duplicates reads and compares whole.
// Defaults: the fast tier, every usable processor.
//
// 2026-12-16, 8-core machine shared with other builds, fast tier, 8
// threads: the gzipped cpio converts in 2.9 s through memory and 3.8 s
// through the spill folder (9.1 s and 5.0 s before the duplicate search
// reused its read buffers); see bench/results/convert_paths_results.md.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/machine_probe.hpp"
#include "bench_data.hpp"
#include "bench_harness.hpp"
#include "engine/archive/tier_table.hpp"
#include "io/convert/convert_archive.hpp"
#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 1000000;

// folder/links.cpio (newc, one file and members-1 hard links to it) and
// folder/links.cpio.gz.
void MakeLinkGroup(const fs::path& folder, int members) {
  const fs::path src = folder / "links-src";
  fs::remove_all(src);
  fs::create_directories(src);
  kzel::bench::WriteRandomFile(src / "f", kFileSize);
  const fs::path list_path = folder / "links.list";
  {
    std::ofstream list(list_path);
    list << "f\n";
    for (int k = 1; k < members; ++k) {
      fs::create_hard_link(src / "f", src / ("l" + std::to_string(k)));
      list << "l" << k << "\n";
    }
  }
  const fs::path cpio = folder / "links.cpio";
  fs::remove(cpio);
  fs::remove(folder / "links.cpio.gz");
  if (!kzel::test::RunTool({"bsdtar", "-c", "--format", "newc", "-f", cpio.string(), "-T", list_path.string()},
                           src) ||
      !kzel::test::RunTool({"gzip", "-k", cpio.string()}, folder)) {
    std::fprintf(stderr, "cannot make links.cpio\n");
    std::exit(1);
  }
  fs::remove_all(src);
  fs::remove(list_path);
}

void Convert(const fs::path& archive, const char* way, const char* memory, kzel::Settings settings) {
  settings.knobs.convert_memory = memory ? std::optional<std::string>(memory) : std::nullopt;
  const std::string out = archive.string() + "." + way + ".zel";
  fs::remove(out);
  const kzel::bench::Measurement m = kzel::bench::RunIsolated([&] {
    kzel::bench::Measurement r;
    kzel::ForeignReport report;
    kzel::ArchiveInfo info;
    std::string error;
    const double t0 = kzel::bench::Now();
    r.ok = kzel::ConvertArchive(archive.string(), out, settings, "", &report, &info, &error, nullptr);
    r.encode_s = kzel::bench::Now() - t0;
    r.raw = report.bytes;
    std::error_code ec;
    r.packed = r.ok ? fs::file_size(out, ec) : 0;
    r.note = error;
    return r;
  });
  std::printf("%-28s %-8s %-6s %9.1f s  %8.1f MB files  %7.2f MB out  peak RSS %7.1f MB  %s\n",
              archive.filename().c_str(), way, m.ok ? "OK" : "FAILED", m.encode_s, m.raw / 1e6,
              m.packed / 1e6, m.peak_bytes / 1e6, m.note.c_str());
  std::fflush(stdout);
  fs::remove(out);
}

void ConvertBothWays(const fs::path& archive, const kzel::Settings& settings) {
  Convert(archive, "memory", nullptr, settings);
  Convert(archive, "spill", "0", settings);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE|WORKDIR [--cpio-links N] [--tier NAME] [--threads N]\n",
                 argv[0]);
    return 2;
  }
  const fs::path target = argv[1];
  int members = 8000;
  std::string tier = "fast";
  kzel::Settings settings;
  settings.threads = kzel::UsableCpuCount();
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--cpio-links")) members = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--tier")) tier = argv[i + 1];
    if (!std::strcmp(argv[i], "--threads")) settings.threads = std::atoi(argv[i + 1]);
  }
  settings.tier = kzel::FindTier(tier);
  if (!settings.tier) {
    std::fprintf(stderr, "no tier %s\n", tier.c_str());
    return 2;
  }
  std::printf("%s tier, %d threads\n", tier.c_str(), settings.threads);
  if (fs::is_regular_file(target)) {
    ConvertBothWays(target, settings);
    return 0;
  }
  fs::create_directories(target);
  MakeLinkGroup(target, members);
  std::printf("newc cpio of %d links of one 1 MB file: %.1f MB, gzipped %.1f MB\n", members,
              fs::file_size(target / "links.cpio") / 1e6, fs::file_size(target / "links.cpio.gz") / 1e6);
  ConvertBothWays(target / "links.cpio.gz", settings);
  ConvertBothWays(target / "links.cpio", settings);
  return 0;
}
