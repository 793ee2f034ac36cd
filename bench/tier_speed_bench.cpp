// \file
// \brief Where the time of a tier goes: a folder compressed with one or
// more tiers through kzel::Compress, with the report's stage times and the
// coding time per codec, then extracted into a writer that drops the bytes
// (every block decoded and checked) and, with --password, the same with
// the archive encrypted.  Wall and user-CPU seconds are printed side by
// side: on a shared machine the user time says what the work cost, the
// wall time what a person waited.  The field's tools run on a tar of the
// same files in the same run.
//
//   kzel_tier_speed_bench DIR [--threads T] [--tiers fast,balanced,...]
//                         [--password] [--no-tools] [--no-extract] [--keep PATH]
//
// Defaults: 8 threads, the fast tier.  --keep leaves the last archive at
// PATH (for profiling the extraction alone with --extract PATH).
//   kzel_tier_speed_bench --extract PATH [--threads T] [--password] [--to DIR]
// --to writes the files into DIR (to compare them with the corpus) instead
// of dropping them.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "engine/archive/entry_writers.hpp"
#include "engine/archive/name_rules.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/compress/compress.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "engine/crypt/encrypting_sink.hpp"
#include "engine/decompress/decompress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/disk/disk_reader.hpp"
#include "io/disk/disk_writer.hpp"

namespace {

namespace fs = std::filesystem;
using kzel::bench::Now;

constexpr char kPassword[] = "bench password";
constexpr uint32_t kIterations = 1000;  // the derivation is not what is timed

double UserSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
}

struct Clock {
  double wall = Now();
  double user = UserSeconds();
  double Wall() const { return Now() - wall; }
  double User() const { return UserSeconds() - user; }
};

struct Tree {
  std::vector<kzel::Entry> entries;
  std::vector<fs::path> paths;
  uint64_t bytes = 0;
};

const char* const kStageNames[] = {"to pipeline", "reading",  "duplicates", "embedded",  "classify",
                                   "grouping",    "routing",  "members",    "ordering",  "profiling"};

bool g_print_blocks = false;

void PrintReport(const kzel::ArchiveInfo& report, double wall) {
  if (g_print_blocks) {
    for (const kzel::BlockInfo& b : report.blocks) {
      const kzel::StreamRecord& s = report.streams[b.stream];
      std::printf("  block stream %llu class %d filter %d members %zu: %10llu B at %llu, %-10s %9llu B, %.2f s from %.2f s\n",
                  static_cast<unsigned long long>(b.stream), s.content_class, s.filter, s.members.size(),
                  static_cast<unsigned long long>(b.raw_size), static_cast<unsigned long long>(b.stream_offset),
                  b.codec_name.c_str(), static_cast<unsigned long long>(b.packed_size), b.seconds, b.started);
    }
  }
  std::printf("  stage seconds:");
  for (size_t k = 0; k < report.stage_times.size() && k < std::size(kStageNames); ++k)
    std::printf(" %s %.2f%s", kStageNames[k], report.stage_times[k], k + 1 < report.stage_times.size() ? "," : "\n");
  struct Sum {
    uint64_t blocks = 0, raw = 0, packed = 0;
    double seconds = 0;
  };
  std::map<std::string, Sum> by_codec;
  for (const kzel::BlockInfo& b : report.blocks) {
    Sum& s = by_codec[b.codec_name];
    ++s.blocks;
    s.raw += b.raw_size;
    s.packed += b.packed_size;
    s.seconds += b.seconds;
  }
  for (const auto& [name, s] : by_codec) {
    std::printf("  %-14s %6llu blocks %9.1f MB -> %9.1f MB, %8.2f s coding (%.1f MB/s a thread)\n",
                name.c_str(), static_cast<unsigned long long>(s.blocks), s.raw / 1e6, s.packed / 1e6,
                s.seconds, s.seconds > 0 ? s.raw / 1e6 / s.seconds : 0.0);
  }
  // A block codes on one worker: the run can end no sooner than its
  // longest block, whatever the thread count.
  const kzel::BlockInfo* longest = nullptr;
  for (const kzel::BlockInfo& b : report.blocks) {
    if (!longest || b.seconds > longest->seconds) longest = &b;
  }
  if (longest && wall > 0) {
    std::printf("  longest block: stream %llu, %s, %.1f MB, %.2f s (%.0f %% of the wall time)\n",
                static_cast<unsigned long long>(longest->stream), longest->codec_name.c_str(),
                longest->raw_size / 1e6, longest->seconds, 100.0 * longest->seconds / wall);
  }
}

bool CompressTier(const Tree& tree, const std::string& tier, int threads, bool encrypt,
                  const std::string& path) {
  std::vector<kzel::Entry> entries = tree.entries;
  kzel::DiskReader reader(&tree.paths);
  kzel::Settings settings;
  settings.tier = kzel::FindTier(tier);
  settings.threads = threads;
  settings.knobs = kzel::bench::BenchKnobs();
  kzel::ArchiveInfo report;
  std::string error;
  kzel::FileArchiveSink file(path);
  const Clock clock;
  bool ok;
  if (encrypt) {
    kzel::EncryptingSink sink(file, kPassword, kIterations);
    ok = sink.Ok() && kzel::Compress(entries, reader, settings, sink, &report, &error) && sink.Finish();
  } else {
    ok = kzel::Compress(entries, reader, settings, file, &report, &error);
  }
  ok = ok && file.Commit();
  const double wall = clock.Wall(), user = clock.User();
  if (!ok) {
    std::printf("%-24s compress failed: %s\n", tier.c_str(), error.c_str());
    return false;
  }
  const uint64_t size = fs::file_size(path);
  std::printf("%-24s compress %10.2f MB/s  wall %7.2f s  user %8.2f s  %12llu B  ratio %.3f\n",
              (tier + (encrypt ? " +password" : "")).c_str(), tree.bytes / 1e6 / wall, wall, user,
              static_cast<unsigned long long>(size), static_cast<double>(tree.bytes) / size);
  PrintReport(report, wall);
  return true;
}

bool Extract(const std::string& path, int threads, bool encrypted, uint64_t* raw,
             const std::string& to = "") {
  kzel::FileArchiveSource file(path, false);
  kzel::DecryptingSource decrypting(file);
  kzel::ArchiveSource* source = &file;
  std::string error;
  if (encrypted) {
    if (!decrypting.Unlock(kPassword, &error)) {
      std::printf("unlock failed: %s\n", error.c_str());
      return false;
    }
    source = &decrypting;
  }
  kzel::NullWriter null;
  std::unique_ptr<kzel::DiskWriter> disk;
  if (!to.empty()) {
    disk = std::make_unique<kzel::DiskWriter>(to, true);
    disk->SetThreads(threads);
  }
  std::atomic<uint64_t> written{0};
  kzel::CountingWriter writer(disk ? static_cast<kzel::EntryWriter&>(*disk) : null, &written);
  const Clock clock;
  kzel::ArchiveInfo info;
  // Unlocked above, outside the clock; the tables are read inside it.
  kzel::OpenedArchive opened;
  const bool ok = kzel::OpenArchive(*source, "", &opened, &error) == kzel::OpenStage::kOpened &&
                  kzel::Decompress(opened, writer,
                                   {.threads = threads, .info = &info, .error = &error});
  const double wall = clock.Wall(), user = clock.User();
  if (!ok) {
    std::printf("  extract failed: %s\n", error.c_str());
    return false;
  }
  *raw = written.load();
  for (const kzel::BlockInfo& b : info.blocks) {
    if (!g_print_blocks) break;
    std::printf("  decoded block of stream %llu: %-10s %10llu B in %.2f s\n",
                static_cast<unsigned long long>(b.stream), b.codec_name.c_str(),
                static_cast<unsigned long long>(b.raw_size), b.seconds);
  }
  std::printf("  extract%s, %d thread%s %10.2f MB/s  wall %7.2f s  user %8.2f s\n",
              encrypted ? " (encrypted)" : "", threads, threads == 1 ? "" : "s", *raw / 1e6 / wall,
              wall, user);
  return true;
}

bool ScanTree(const std::string& dir, Tree* tree) {
  Tree all;
  std::string error;
  if (!kzel::DiskReader::Scan({dir}, &all.entries, &all.paths, &error, nullptr)) {
    std::fprintf(stderr, "cannot scan %s: %s\n", dir.c_str(), error.c_str());
    return false;
  }
  for (size_t i = 0; i < all.entries.size(); ++i) {
    if (!kzel::IsSafeRelativeName(all.entries[i].name)) continue;
    tree->entries.push_back(all.entries[i]);
    tree->paths.push_back(all.paths[i]);
    tree->bytes += all.entries[i].size;
  }
  return true;
}

// The tools on a tar of the same files: zstd at its default level and at
// -19 --long (the fast tier's yardstick), xz -6, and 7zz -mx9 (balanced's
// yardstick, at its own default thread count) when balanced ran.
void RunTools(const Tree& tree, int threads, bool balanced) {
  const std::string stem = (fs::temp_directory_path() / ("kzel-tier-bench-" + std::to_string(getpid()))).string();
  const std::string tar_path = stem + ".tar", list_path = stem + ".list";
  {
    std::ofstream list(list_path);
    for (const fs::path& p : tree.paths) list << p.string() << "\n";
  }
  const bool tarred =
      std::system(("tar cf '" + tar_path + "' --no-recursion -P -T '" + list_path + "'").c_str()) == 0;
  fs::remove(list_path);
  if (!tarred) return;
  std::vector<uint8_t> tar(fs::file_size(tar_path));
  std::ifstream(tar_path, std::ios::binary).read(reinterpret_cast<char*>(tar.data()), tar.size());
  const std::string t = std::to_string(threads);
  kzel::bench::PrintHeader();
  const std::pair<std::string, std::string> tools[] = {
      {"zstd -3 -T" + t + " -q -c", "zstd -d -q -c"},
      {"zstd -19 --long -T" + t + " -q -c", "zstd -d --long -q -c"},
      {"xz -6 -T" + t + " -c", "xz -d -T" + t + " -c"},
  };
  for (const auto& [encode, decode] : tools)
    kzel::bench::PrintRow(encode.substr(0, encode.find(" -q")) + " (tar)",
                          kzel::bench::RunTool(encode, decode, tar_path, tar));
  if (balanced) {
    kzel::bench::PrintRow("7zz -mx9 (tar)",
                          kzel::bench::RunTool(KZEL_7ZZ_THROUGH_FILE("-mx9"), KZEL_7ZZ_EXTRACT, tar_path, tar));
  }
  fs::remove(tar_path);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string dir, keep, extract_only, to;
  int threads = 8;
  bool password = false, tools = true, extract = true;
  std::vector<std::string> tiers = {"fast"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--tiers" && i + 1 < argc) {
      tiers = kzel::bench::CommaList(argv[++i]);
    } else if (a == "--password") {
      password = true;
    } else if (a == "--blocks") {
      g_print_blocks = true;
    } else if (a == "--no-extract") {
      extract = false;
    } else if (a == "--no-tools") {
      tools = false;
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (a == "--extract" && i + 1 < argc) {
      extract_only = argv[++i];
    } else if (a == "--to" && i + 1 < argc) {
      to = argv[++i];
    } else {
      dir = a;
    }
  }
  uint64_t raw = 0;
  if (!extract_only.empty()) return Extract(extract_only, threads, password, &raw, to) ? 0 : 1;
  if (dir.empty()) {
    std::fprintf(stderr, "usage: kzel_tier_speed_bench DIR [--threads T] [--tiers fast,...] "
                         "[--password] [--no-tools] [--keep PATH]\n");
    return 2;
  }
  Tree tree;
  if (!ScanTree(dir, &tree)) return 1;
  std::printf("corpus %s: %zu entries, %.1f MB, %d threads\n", dir.c_str(), tree.entries.size(),
              tree.bytes / 1e6, threads);
  const std::string path =
      keep.empty() ? (fs::temp_directory_path() / ("kzel-tier-bench-" + std::to_string(getpid()) + ".kzel")).string()
                   : keep;
  bool ok = true;
  for (const std::string& tier : tiers) {
    if (!kzel::FindTier(tier)) {
      std::fprintf(stderr, "no tier %s\n", tier.c_str());
      return 2;
    }
    ok = CompressTier(tree, tier, threads, false, path) && (!extract || Extract(path, threads, false, &raw)) && ok;
    if (password) {
      ok = CompressTier(tree, tier, threads, true, path) && (!extract || Extract(path, threads, true, &raw)) && ok;
    }
  }
  if (keep.empty()) fs::remove(path);
  if (tools) RunTools(tree, threads, std::find(tiers.begin(), tiers.end(), "balanced") != tiers.end());
  return ok ? 0 : 1;
}
