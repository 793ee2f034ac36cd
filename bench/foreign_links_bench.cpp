// \file
// \brief Peak memory and time of extracting and converting foreign archives
// whose members share their data: a gzipped tar of many hard links to one
// 1 MB file, a gzipped newc cpio of many links of one 1 MB file (the last
// member carries the data), and a tar of one 10 GiB sparse file that is
// nearly all hole.  Each job runs in a child process of its own, so its
// peak resident size is its own (getrusage of the child).
//
//   kzel_foreign_links_bench WORKDIR [--links N] [--cpio-links N] [--tier NAME]
//
// Defaults: 20,000 tar links, 8,000 cpio links, the fast tier.  WORKDIR
// gets the archives, the extracted trees and the converted archives; it
// needs little space, as links and holes take none.
//
// 2026-12-16, 8-core machine shared with other builds, fast tier: the
// 20,000 tar links extract at 13 MB and convert at 43 MB, the 8,000 cpio
// links at 11 MB and 38 MB, the 10 GiB sparse file extracts at 6 MB (see
// bench/results/foreign_links_results.md).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "bench_harness.hpp"
#include "engine/archive/tier_table.hpp"
#include "io/convert/convert_archive.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = 1000000;
const std::string kNoPassword;

// An archive of one file f and links-1 hard links to it, made by bsdtar
// from real links in folder/src and gzipped.
fs::path MakeLinkArchive(const fs::path& folder, const std::string& name, const std::string& format,
                         int links) {
  const fs::path src = folder / (name + "-src");
  fs::remove_all(src);
  fs::create_directories(src);
  kzel::bench::WriteRandomFile(src / "f", kFileSize);
  std::ofstream list(folder / (name + ".list"));
  list << "f\n";
  for (int k = 1; k < links; ++k) {
    const std::string link = "l" + std::to_string(k);
    fs::create_hard_link(src / "f", src / link);
    list << link << "\n";
  }
  list.close();
  const fs::path archive = folder / name;
  fs::remove(archive);
  fs::remove(folder / (name + ".gz"));
  if (!kzel::test::RunTool({"bsdtar", "-c", "--format", format, "-f", archive.string(), "-T",
                            (folder / (name + ".list")).string()},
                           src) ||
      !kzel::test::RunTool({"gzip", archive.string()}, folder)) {
    std::fprintf(stderr, "cannot make %s\n", name.c_str());
    std::exit(1);
  }
  fs::remove_all(src);
  return folder / (name + ".gz");
}

// A tar of one 10 GiB file that holds 4 bytes at its start: GNU tar's
// sparse layout.
fs::path MakeSparseArchive(const fs::path& folder) {
  const fs::path src = folder / "sparse-src";
  fs::remove_all(src);
  fs::create_directories(src);
  {
    std::ofstream(src / "a", std::ios::binary) << "data";
  }
  fs::resize_file(src / "a", 10ull << 30);
  const fs::path archive = folder / "sparse.tar";
  fs::remove(archive);
  if (!kzel::test::RunTool({"tar", "--sparse", "--format=gnu", "-cf", archive.string(), "a"}, src)) {
    std::fprintf(stderr, "cannot make sparse.tar\n");
    std::exit(1);
  }
  fs::remove_all(src);
  return archive;
}

// Runs job in a child process; prints its result, time and peak RSS.
void Measure(const std::string& label, const std::function<bool(std::string*)>& job) {
  const double t0 = kzel::bench::Now();
  std::fflush(nullptr);  // the child must not print what is buffered again
  const pid_t child = fork();
  if (child == 0) {
    std::string error;
    const bool ok = job(&error);
    if (!ok) std::fprintf(stderr, "  %s: %s\n", label.c_str(), error.c_str());
    std::fflush(nullptr);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::printf("%-34s %-6s %8.1f s  peak RSS %8.1f MB\n", label.c_str(), ok ? "OK" : "FAILED",
              kzel::bench::Now() - t0, usage.ru_maxrss / 1024.0);
  std::fflush(stdout);
}

void ExtractAndConvert(const std::string& what, const fs::path& archive, const fs::path& work,
                       const kzel::Settings& settings) {
  const fs::path dest = work / (what + "-out");
  fs::remove_all(dest);
  Measure(what + ": extract", [&](std::string* error) {
    kzel::DiskWriter writer(dest.string(), false);
    std::vector<kzel::Entry> entries;
    kzel::ForeignReport report;
    return kzel::ReadForeignArchive({archive.string(), &kNoPassword}, writer,
                                    {.entries = &entries, .report = &report, .error = error});
  });
  fs::remove_all(dest);
  const std::string out = (work / (what + ".zel")).string();
  fs::remove(out);
  Measure(what + ": convert", [&](std::string* error) {
    kzel::ForeignReport report;
    kzel::ArchiveInfo info;
    return kzel::ConvertArchive(archive.string(), out, settings, "", &report, &info, error, nullptr);
  });
  std::error_code ec;
  std::printf("%-34s %.1f MB\n", (what + ": archive converted").c_str(),
              static_cast<double>(fs::file_size(out, ec)) / 1e6);
  fs::remove(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [--links N] [--cpio-links N] [--tier NAME]\n", argv[0]);
    return 2;
  }
  const fs::path work = argv[1];
  int links = 20000, cpio_links = 8000;
  std::string tier = "fast";
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--links")) links = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--cpio-links")) cpio_links = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--tier")) tier = argv[i + 1];
  }
  fs::create_directories(work);
  kzel::Settings settings;
  settings.tier = kzel::FindTier(tier);
  if (!settings.tier) {
    std::fprintf(stderr, "no tier %s\n", tier.c_str());
    return 2;
  }
  const fs::path tar = MakeLinkArchive(work, "links.tar", "pax", links);
  const fs::path cpio = MakeLinkArchive(work, "links.cpio", "newc", cpio_links);
  const fs::path sparse = MakeSparseArchive(work);
  std::printf("tar of %d hard links: %.1f MB; newc cpio of %d links: %.1f MB; sparse tar: %ju bytes\n",
              links, fs::file_size(tar) / 1e6, cpio_links, fs::file_size(cpio) / 1e6,
              static_cast<uintmax_t>(fs::file_size(sparse)));
  ExtractAndConvert("tar links", tar, work, settings);
  ExtractAndConvert("cpio links", cpio, work, settings);
  ExtractAndConvert("10 GiB sparse", sparse, work, settings);
  return 0;
}
