// \file
// \brief Conversion of the foreign archives of a corpus (zip, jar and the
// other zip files, and gzipped tars) into checked archives through
// kzel::ConvertArchive, beside 7zz -mx9 of the same files extracted, per
// format: source size, converted size and MB/s of foreign data.
//
//   kzel_convert_bench CORPUS [--tier NAME] [--threads N]
//
// Defaults: the balanced tier, every usable processor.  Zip files are found
// by their signature, gzipped tars by the tar signature inside; when the
// corpus holds no gzipped tar, one is made of each of its "code" and
// "tables" folders with bsdtar, so the format is always measured.  Every
// conversion includes its own check (the new archive decoded and compared
// file by file); a failed one is listed and left out of the sums.  7zz
// gets the files that bsdtar extracts from the same archives, one 7z
// archive per format.
//
// 2026-12-14, /work/corpus (49 jar files, 3 other zip files, no gzipped
// tar: two made of code/ and tables/), balanced tier, 3 threads, machine
// heavily loaded (load ~32 on 8 cores), so both speed columns are low:
//   format  count  source MB  files MB  kzel MB (vs src)  MB/s  7zz-mx9 MB (vs src)  MB/s
//   jar        49      19.63     40.03   8.62 (43.9 %)    0.53       9.28 (47.3 %)   1.06
//   other zip   3      11.22     22.33   2.04 (18.1 %)    0.60       2.41 (21.5 %)   1.36
//   tar.gz      2      17.57     81.26   9.37 (53.3 %)    1.13      10.87 (61.9 %)   1.72
// Every conversion's check passed.  kzel's MB/s covers three passes over
// the files (read, compression, check); 7zz's only its compression.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/machine_probe.hpp"
#include "bench_harness.hpp"
#include "engine/archive/tier_table.hpp"
#include "io/convert/convert_archive.hpp"
#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;
using kzel::bench::Now;

struct Source {
  fs::path path;
  std::string format;  ///< "jar", "zip", "other zip", "tar.gz"
};

struct FormatSums {
  int archives = 0;
  int failed = 0;
  uint64_t source = 0;     ///< foreign archives' bytes
  uint64_t data = 0;       ///< the files inside them
  uint64_t converted = 0;  ///< the new archives
  double seconds = 0;      ///< read, compression and check together
  uint64_t sevenzip = 0;   ///< 7zz -mx9 of the extracted files
  double sevenzip_seconds = 0;
};

bool StartsWith(const fs::path& path, const char* magic, size_t n) {
  char head[8] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(head, static_cast<std::streamsize>(n)) && std::memcmp(head, magic, n) == 0;
}

bool IsGzippedTar(const fs::path& path) {
  if (!StartsWith(path, "\x1f\x8b", 2)) return false;
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return false;
  char block[512] = {};
  const int n = gzread(file, block, sizeof block);
  gzclose(file);
  return n == 512 && std::memcmp(block + 257, "ustar", 5) == 0;
}

std::string ZipFormat(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".jar") return "jar";
  if (ext == ".zip") return "zip";
  return "other zip";
}

std::vector<Source> FindSources(const fs::path& corpus, const fs::path& work) {
  std::vector<Source> sources;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(corpus, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (StartsWith(it->path(), "PK\x03\x04", 4)) {
      sources.push_back({it->path(), ZipFormat(it->path())});
    } else if (IsGzippedTar(it->path())) {
      sources.push_back({it->path(), "tar.gz"});
    }
  }
  bool has_tar = false;
  for (const Source& s : sources) has_tar |= s.format == "tar.gz";
  if (!has_tar) {
    for (const char* folder : {"code", "tables"}) {
      if (!fs::is_directory(corpus / folder)) continue;
      const fs::path made = work / (std::string(folder) + ".tar.gz");
      if (kzel::test::RunTool({"bsdtar", "-c", "-z", "-f", made.string(), "."}, corpus / folder))
        sources.push_back({made, "tar.gz"});
    }
  }
  std::sort(sources.begin(), sources.end(),
            [](const Source& a, const Source& b) { return a.path < b.path; });
  return sources;
}

// 7zz -mx9 over every archive of one format, extracted side by side.
void SevenZipFormat(const std::vector<Source>& sources, const std::string& format,
                    const fs::path& work, int threads, FormatSums* sums) {
  const fs::path tree = work / "extracted";
  fs::remove_all(tree);
  int index = 0;
  for (const Source& s : sources) {
    if (s.format != format) continue;
    const fs::path into = tree / std::to_string(index++);
    fs::create_directories(into);
    kzel::test::RunTool({"bsdtar", "-x", "-f", s.path.string()}, into);
  }
  const fs::path out = work / "format.7z";
  fs::remove(out);
  const double t0 = Now();
  const bool ok = kzel::test::RunTool(
      {"7zz", "a", "-t7z", "-mx9", "-mmt=" + std::to_string(threads), out.string(), "."}, tree);
  sums->sevenzip_seconds = Now() - t0;
  sums->sevenzip = ok ? fs::file_size(out) : 0;
  fs::remove(out);
  fs::remove_all(tree);
}

double Mb(uint64_t bytes) { return bytes / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS [--tier NAME] [--threads N]\n", argv[0]);
    return 2;
  }
  const fs::path corpus = argv[1];
  std::string tier = "balanced";
  int threads = kzel::UsableCpuCount();
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--tier") == 0) tier = argv[i + 1];
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::atoi(argv[i + 1]);
  }
  kzel::Settings settings;
  settings.tier = kzel::FindTier(tier);
  settings.threads = threads;
  settings.knobs = kzel::bench::BenchKnobs();
  if (!settings.tier) {
    std::fprintf(stderr, "unknown tier %s\n", tier.c_str());
    return 2;
  }
  char pattern[] = "/tmp/kzel-convert-bench-XXXXXX";
  const fs::path work = mkdtemp(pattern);

  const std::vector<Source> sources = FindSources(corpus, work);
  std::map<std::string, FormatSums> sums;
  std::vector<std::string> failures;
  for (const Source& s : sources) {
    const std::string out = (work / "out.zel").string();
    kzel::ForeignReport report;
    kzel::ArchiveInfo info;
    std::string error;
    const double t0 = Now();
    const bool ok = kzel::ConvertArchive(s.path.string(), out, settings, "", &report, &info, &error,
                                         nullptr);
    const double seconds = Now() - t0;
    FormatSums& f = sums[s.format];
    ++f.archives;
    if (!ok) {
      ++f.failed;
      failures.push_back(s.path.string() + ": " + error);
      continue;
    }
    f.source += fs::file_size(s.path);
    f.data += report.bytes;
    f.converted += fs::file_size(out);
    f.seconds += seconds;
    fs::remove(out);
  }
  for (auto& [format, f] : sums) SevenZipFormat(sources, format, work, threads, &f);

  std::printf("conversion at tier %s, %d threads; MB/s of the files inside, three passes "
              "(read, compress, check) for kzel\n",
              tier.c_str(), threads);
  std::printf("%-10s %5s %6s %10s %10s %10s %7s %8s %10s %7s %8s\n", "format", "count", "failed",
              "source MB", "files MB", "kzel MB", "vs src", "MB/s", "7zz-mx9 MB", "vs src",
              "MB/s");
  for (const auto& [format, f] : sums) {
    std::printf("%-10s %5d %6d %10.2f %10.2f %10.2f %6.1f%% %8.2f %10.2f %6.1f%% %8.2f\n",
                format.c_str(), f.archives, f.failed, Mb(f.source), Mb(f.data), Mb(f.converted),
                f.source ? 100.0 * f.converted / f.source : 0,
                f.seconds ? Mb(f.data) / f.seconds : 0,
                Mb(f.sevenzip), f.source ? 100.0 * f.sevenzip / f.source : 0,
                f.sevenzip_seconds ? Mb(f.data) / f.sevenzip_seconds : 0);
  }
  for (const std::string& line : failures) std::printf("FAILED %s\n", line.c_str());
  fs::remove_all(work);
  return failures.empty() ? 0 : 1;
}
