// \file
// \brief What reading a compressed tar costs: the test walk (every
// member's data read and dropped, as the test job does), the extraction,
// the listing, and the check of the compressed stream alone (the second
// decompression of the raw bytes that runs beside libarchive's own), over
// a tar of compressible data and one of random data (which gzip keeps in
// stored blocks), each as tar.gz (gzip -6), tar.xz (xz -6), tar.zst (zstd
// -3, with its checksum), tar.bz2 (bzip2 -9, and pbzip2's one stream per
// block), tar.lz (lzip -6) and tar.lz4 (lz4 -1); beside them, bsdtar's
// listing and extraction of the same file.
//
//   kzel_foreign_stream_checks_bench WORKDIR [--mb N] [--rounds N]
//                                    [--packed tar.bz2,...] [--data random|text-like]
//
// Defaults: 128 MB of data per tar, the best of 3 rounds, every packing
// and both kinds of data.  MB/s is of the tar's bytes.  Results:
// bench/results/foreign_stream_checks_results.md.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_data.hpp"
#include "bench_harness.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/streams/stream_check.hpp"
#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;
using kzel::bench::Now;

const std::string kNoPassword;

// A compression, its name in the table and the suffix of what it makes.
struct Packer {
  const char* name;
  const char* suffix;
  const char* command;
};

const Packer kPackers[] = {{"tar.gz", "tar.gz", "gzip -6"},      {"tar.xz", "tar.xz", "xz -6"},
                           {"tar.zst", "tar.zst", "zstd -3 -q"}, {"tar.bz2", "tar.bz2", "bzip2 -9"},
                           {"pbzip2", "tar.bz2", "pbzip2 -9 -c"}, {"tar.lz", "tar.lz", "lzip -6"},
                           {"tar.lz4", "tar.lz4", "lz4 -1 -q"}};

// A tar of one file that write makes, packed by packer.
fs::path MakeTar(const fs::path& folder, const std::string& name, const std::function<void(const fs::path&)>& write,
                 const Packer& packer) {
  const fs::path src = folder / (name + "-src");
  fs::create_directories(src);
  write(src / "data.bin");
  const fs::path archive = folder / (name + "." + packer.suffix);
  fs::remove(archive);
  const std::string command = "tar cf - data.bin | " + std::string(packer.command) + " > '" + archive.string() + "'";
  if (!kzel::test::RunTool({"sh", "-c", command}, src)) {
    std::fprintf(stderr, "cannot make %s\n", archive.c_str());
    std::exit(1);
  }
  fs::remove_all(src);
  return archive;
}

// The best wall time of rounds runs of job; exits when a run fails.
double Best(int rounds, const std::function<bool(std::string*)>& job) {
  double best = 1e30;
  for (int k = 0; k < rounds; ++k) {
    std::string error;
    const double start = Now();
    if (!job(&error)) {
      std::fprintf(stderr, "failed: %s\n", error.c_str());
      std::exit(1);
    }
    best = std::min(best, Now() - start);
  }
  return best;
}

bool TestWalk(const fs::path& archive, std::string* error) {
  kzel::NullWriter nothing;
  std::vector<kzel::Entry> entries;
  kzel::ForeignReport report;
  return kzel::ReadForeignArchive({archive.string(), &kNoPassword}, nothing,
                                  {.entries = &entries, .report = &report, .error = error});
}

bool Extraction(const fs::path& archive, const fs::path& to, std::string* error) {
  fs::remove_all(to);
  std::vector<kzel::Entry> entries;
  kzel::ForeignReport report;
  kzel::DiskWriter disk(to.string(), false);
  return kzel::ReadForeignArchive({archive.string(), &kNoPassword}, disk,
                                  {.entries = &entries, .report = &report, .error = error});
}

// bsdtar's listing or extraction (into `to`) of the same file.
bool Bsdtar(const fs::path& archive, const char* mode, const fs::path& to, std::string* error) {
  fs::remove_all(to);
  fs::create_directories(to);
  if (kzel::test::RunTool({"bsdtar", mode, archive.string()}, to)) return true;
  *error = std::string("bsdtar ") + mode + " failed";
  return false;
}

bool Listing(const fs::path& archive, std::string* error) {
  std::vector<kzel::Entry> entries;
  kzel::ForeignReport report;
  return kzel::ListForeignArchive(archive.string(), &entries, &report, error, nullptr, "");
}

// The check alone, over the file read in blocks of 1 MiB.
bool CheckAlone(const fs::path& archive, std::string* error) {
  std::ifstream in(archive, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::unique_ptr<kzel::StreamCheck> check;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
    const auto n = static_cast<size_t>(in.gcount());
    if (!check) check = kzel::MakeStreamCheck(kzel::StreamFormatOf(bytes, n), nullptr);
    if (check) check->Feed(bytes, n);
  }
  *error = check ? check->Finding().what : "no check for this stream";
  return error->empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [--mb N] [--rounds N]\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  size_t mb = 128;
  int rounds = 3;
  std::string packed;  // the packings' names, comma-separated; empty: all
  std::string data;    // one kind of data; empty: both
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--mb") == 0) mb = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--packed") == 0) packed = "," + std::string(argv[i + 1]) + ",";
    if (std::strcmp(argv[i], "--data") == 0) data = argv[i + 1];
  }
  fs::create_directories(folder);
  const size_t size = mb << 20;
  const struct {
    const char* name;
    std::function<void(const fs::path&)> write;
  } inputs[] = {
      {"text-like",
       [size](const fs::path& path) {
         const std::vector<uint8_t> data = kzel::bench::MakeData(size, 0.6, 0.5, 1);
         std::ofstream(path, std::ios::binary)
             .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
       }},
      {"random", [size](const fs::path& path) { kzel::bench::WriteRandomFile(path, size); }},
  };
  std::printf("%-10s %-8s %8s %8s %10s %12s %10s %11s %11s %13s\n", "data", "packed", "tar MB", "file MB",
              "test MB/s", "extract MB/s", "list MB/s", "check MB/s", "bsdtar -t", "bsdtar -x");
  for (const auto& input : inputs) {
    if (!data.empty() && data != input.name) continue;
    for (const Packer& packer : kPackers) {
      if (!packed.empty() && packed.find("," + std::string(packer.name) + ",") == std::string::npos) continue;
      const fs::path archive = MakeTar(folder, input.name, input.write, packer);
      const double tar_mb = static_cast<double>(size + 10240) / 1e6;
      const double test_s = Best(rounds, [&](std::string* e) { return TestWalk(archive, e); });
      const double extract_s = Best(rounds, [&](std::string* e) { return Extraction(archive, folder / "out", e); });
      fs::remove_all(folder / "out");
      const double list_s = Best(rounds, [&](std::string* e) { return Listing(archive, e); });
      const double check_s = Best(rounds, [&](std::string* e) { return CheckAlone(archive, e); });
      const double bsd_list_s = Best(rounds, [&](std::string* e) { return Bsdtar(archive, "-tf", folder / "out", e); });
      const double bsd_extract_s =
          Best(rounds, [&](std::string* e) { return Bsdtar(archive, "-xf", folder / "out", e); });
      fs::remove_all(folder / "out");
      std::printf("%-10s %-8s %8.1f %8.1f %10.1f %12.1f %10.1f %11.1f %11.1f %13.1f\n", input.name, packer.name,
                  tar_mb, static_cast<double>(fs::file_size(archive)) / 1e6, tar_mb / test_s, tar_mb / extract_s,
                  tar_mb / list_s, tar_mb / check_s, tar_mb / bsd_list_s, tar_mb / bsd_extract_s);
      std::fflush(stdout);
      fs::remove(archive);
    }
  }
  return 0;
}
