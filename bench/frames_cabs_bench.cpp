// \file
// \brief zstd frames and cabinets on a folder made of a corpus's text and
// code: every ~6 MB of those files become, in turn, a .tar.zst (zstd -3 or
// -19), a .cab (gcab -z) and an installer-like compound file holding such
// a cabinet.  The folder goes through kzel at the balanced tier with and
// without KZEL_NO_STREAM_REBUILD, beside 7zz -mx9 of the same folder, in
// one run; per kind of file it tells how much of the compressed bytes the
// analysis took and how large the recipes are.
//
//   kzel_frames_cabs_bench CORPUS [threads]
//
// Defaults: 3 threads.  Reads CORPUS/text and CORPUS/code; needs tar, zstd,
// gcab and 7zz.
//
// 2026-12-14, /work/corpus (13 files of 19.4 MB made from 97 MB of text and
// code), 3 threads, machine heavily loaded (load ~40 on 8 cores; speeds
// are low for every tool alike, compare them within the run):
//   kind          files   bytes      taken      recipes   decoded
//   cab               4   6,289,381  6,178,017  474,112   27,404,991
//   msi               4   7,045,120  6,790,730  638,333   25,229,418
//   tar.zst -19       2   2,258,310  0          0         0
//   tar.zst -3        3   3,788,064  0          0         0
//   kzel balanced             15,582,237 B  enc 0.05 MB/s  dec 0.96 MB/s
//   kzel balanced, no rebuild 19,381,677 B  enc 3.28 MB/s
//   7zz -mx9                  19,066,746 B  enc 3.02 MB/s
//   balanced / 7zz -mx9: 0.817 (goal 0.70), 1.017 without rebuilds.
// The whole run (making the files, the analysis pass, both kzel runs and
// 7zz), timed from outside: 339 CPU seconds, 1,346 s wall.
// No frame of the .tar.zst files is taken: their sequences sections are
// 85 to 95 % of each frame (text and code give few literals and many
// matches), so a recipe, which keeps them, is never at most half a frame.
// gcab writes MSZIP blocks that never refer back into the block before,
// while the window block makes the kit expect such matches: its data is
// some 950 bytes a block (8 % of the deflate bytes).  The time goes almost
// all to the kit (its match finder), three passes per block: the split,
// its own check, and the folder's trial rebuild.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "folder_compress.hpp"
#include "rebuild/stream_analysis.hpp"
#include "rebuild/cab_fixtures.hpp"
#include "support/run_tool.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kzel::bench::Measurement;

constexpr uint64_t kGroupBytes = 6u << 20;

// Groups of about 6 MB of the regular files below corpus/text and
// corpus/code, as paths relative to the corpus.
std::vector<std::vector<std::string>> Groups(const fs::path& corpus) {
  std::vector<std::pair<std::string, uint64_t>> files;
  for (const char* part : {"text", "code"}) {
    if (!fs::is_directory(corpus / part)) continue;
    for (const auto& item : fs::recursive_directory_iterator(corpus / part)) {
      if (item.is_regular_file() && !item.is_symlink() && item.file_size() > 0) {
        files.emplace_back(fs::relative(item.path(), corpus).string(), item.file_size());
      }
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::vector<std::string>> groups(1);
  uint64_t bytes = 0;
  for (const auto& [name, size] : files) {
    if (bytes >= kGroupBytes) {
      groups.emplace_back();
      bytes = 0;
    }
    groups.back().push_back(name);
    bytes += size;
  }
  return groups;
}

// Makes group k as the k-th kind of file in out; its name, or "" on failure.
std::string MakeFile(const fs::path& corpus, const std::vector<std::string>& group, size_t k,
                     const fs::path& out) {
  const std::string stem = "group" + std::to_string(k);
  const fs::path list = out / (stem + ".list");
  {
    std::ofstream l(list);
    for (const std::string& n : group) l << n << "\n";
  }
  std::string name;
  bool ok = false;
  if (k % 3 == 0) {
    name = stem + (k % 2 ? "-19" : "-3") + ".tar.zst";
    ok = kzel::test::RunTool({"tar", "cf", (out / (stem + ".tar")).string(), "-T", list.string()}, corpus) &&
         kzel::test::RunTool({"zstd", "-q", k % 2 ? "-19" : "-3", "--rm", (out / (stem + ".tar")).string(),
                              "-o", (out / name).string()},
                             out);
  } else {
    std::vector<std::string> argv = {"gcab", "-c", "-z", (out / (stem + ".cab")).string()};
    argv.insert(argv.end(), group.begin(), group.end());
    ok = kzel::test::RunTool(argv, corpus);
    name = stem + ".cab";
    if (ok && k % 3 == 2) {
      // The cabinet as a stream of a compound file, after a smaller one.
      const std::vector<uint8_t> cab = kzel::test::ReadWholeFile(out / name);
      fs::remove(out / name);
      name = stem + ".msi";
      kzel::test::WriteBytesToFile(
          out / name, kzel::test::WriteCompoundFile({{kzel::test::RandomBytes(20000, k)}, {cab}}, {4, k}));
    }
  }
  fs::remove(list);
  return ok ? name : "";
}

struct KindSums {
  int files = 0;
  uint64_t bytes = 0, taken = 0, recipes = 0, decoded = 0;
};

std::string Kind(const std::string& name) {
  if (name.size() > 8 && name.compare(name.size() - 8, 8, ".tar.zst") == 0) {
    return name.find("-19") != std::string::npos ? "tar.zst -19" : "tar.zst -3";
  }
  return name.substr(name.rfind('.') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: kzel_frames_cabs_bench CORPUS [threads]\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  const int threads = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path work = fs::temp_directory_path() / ("kzel-frames-cabs-" + std::to_string(getpid()));
  const fs::path folder = work / "files";
  fs::create_directories(folder);
  const std::vector<std::vector<std::string>> groups = Groups(corpus);
  std::map<std::string, KindSums> kinds;
  for (size_t k = 0; k < groups.size(); ++k) {
    const std::string name = MakeFile(corpus, groups[k], k, folder);
    if (name.empty()) {
      std::fprintf(stderr, "cannot make group %zu (are tar, zstd and gcab installed?)\n", k);
      return 1;
    }
    const std::vector<uint8_t> bytes = kzel::test::ReadWholeFile(folder / name);
    std::vector<kzel::StreamCandidate> found;
    kzel::AnalyzeStreams(bytes.data(), bytes.size(), 1024, &found, nullptr);
    KindSums& s = kinds[Kind(name)];
    ++s.files;
    s.bytes += bytes.size();
    for (const kzel::StreamCandidate& c : found) {
      s.taken += c.length;
      s.recipes += c.recipe.size();
      s.decoded += c.decoded.size();
    }
  }
  std::printf("%zu files from %s/{text,code}, %d threads\n", groups.size(), corpus.c_str(), threads);
  std::printf("%-12s %5s %12s %12s %12s %12s\n", "kind", "files", "bytes", "taken", "recipes", "decoded");
  for (const auto& [kind, s] : kinds) {
    std::printf("%-12s %5d %12llu %12llu %12llu %12llu\n", kind.c_str(), s.files,
                static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.taken),
                static_cast<unsigned long long>(s.recipes), static_cast<unsigned long long>(s.decoded));
  }

  kzel::bench::FolderTree tree;
  size_t dropped = 0;
  std::string error;
  if (!kzel::bench::ScanFolder(folder.string(), &tree, &dropped, &error)) {
    std::fprintf(stderr, "cannot scan %s: %s\n", folder.c_str(), error.c_str());
    return 1;
  }
  const std::string archive = (work / "out.zel").string();
  kzel::bench::PrintHeader();
  const Measurement on = kzel::bench::RunIsolated(
      [&] { return kzel::bench::CompressFolder(tree, "balanced", threads, archive); });
  kzel::bench::PrintRow("kzel balanced", on);
  kzel::DeveloperKnobs no_rebuild = kzel::bench::BenchKnobs();
  no_rebuild.no_stream_rebuild = true;
  const Measurement off = kzel::bench::RunIsolated(
      [&] { return kzel::bench::CompressFolder(tree, "balanced", threads, archive, no_rebuild); });
  kzel::bench::PrintRow("kzel balanced, no rebuild", off);
  Measurement sz;
  sz.raw = tree.bytes;
  const double start = kzel::bench::Now();
  const fs::path seven = work / "out.7z";
  sz.ok = kzel::test::RunTool(
      {"7zz", "a", "-t7z", "-mx9", "-mmt=" + std::to_string(threads), seven.string(), "."}, folder);
  sz.encode_s = kzel::bench::Now() - start;
  if (sz.ok) sz.packed = fs::file_size(seven);
  kzel::bench::PrintRow("7zz -mx9", sz);
  if (on.ok && sz.ok) {
    std::printf("balanced / 7zz -mx9: %.4f (goal: at most 0.70); without rebuilds: %.4f\n",
                static_cast<double>(on.packed) / static_cast<double>(sz.packed),
                off.ok ? static_cast<double>(off.packed) / static_cast<double>(sz.packed) : 0.0);
  }
  fs::remove_all(work);
  return 0;
}
