// \file
// \brief Whole-archive compression of a folder through kzel::Compress
// (explicit lzma-9 and zstd-19) beside xz -9 -T and zstd -19 -T on a tar
// of the same files, in one run: sizes, MB/s and peak memory.
//
//   kzel_compress_bench DIR [threads] [codec | tier | --tiers | --embedded [tier]
//                                     | --round-trips [tier...]]
//
// Threads default to 8.  With a codec or tier name only that
// runs through kzel::Compress (no tools).  --tiers runs the four tiers
// against zstd -19 --long, xz -9e, 7zz -mx9, 7zz PPMd and zpaq -m5 on the
// tar, and prints the size goals of each tier.  --embedded runs one tier
// (balanced by default) with the embedded-stream stage and again with
// KZEL_NO_DEFLATE, and prints the size and time ratios of the two.
//
// The kzel archives are written to a file (not held in memory) and checked
// by decompressing them against the files on disk; the tools' outputs are
// checked by their own decompressors.
//
// 2026-12-14, /work/corpus (15,375 entries, 415 MB; 21 names with ":" left
// out), 8 threads, machine heavily loaded by other builds (load ~24 on 8
// cores), so speeds are low for every row:
//   kzel lzma-9    182,047,408 B  0.97 MB/s  peak 3320 MiB
//   xz -9 -T8      179,461,256 B  0.79 MB/s  peak 2202 MiB   (kzel +1.4 %)
//   kzel zstd-19   187,548,855 B  2.32 MB/s  peak 1538 MiB
//   zstd -19 -T8   186,453,390 B  2.90 MB/s  peak 1153 MiB   (kzel +0.6 %)
// Explicit codecs plan no ordering: small files of one class go into
// 32 MiB streams.
//
// Embedded deflate streams, 2026-12-14, 8 threads, machine loaded (load
// ~16 on 8 cores), without reconstruction data (only streams that zlib
// parameters reproduce are opened).  Balanced against 7zz -mx9 on the tar:
//   /work/corpus/zip  15,554,784 B vs 24,855,675 B   0.626
//   /work/corpus/pdf   8,331,812 B vs 20,053,802 B   0.415
//   /work/corpus/git   1,555,237 B vs  6,258,679 B   0.248
//   /work/corpus/gz   13,365,891 B vs 15,734,891 B   0.849 (GNU gzip's streams
//                     are not zlib's: 10 of 14 MB stay as they are)
//   /work/corpus/png  25,342,022 B vs 25,222,281 B   1.005 (balanced opens no
//                     png; max gives 0.972: 98 of 4,307 images are zlib's)
//   whole corpus     144,778,978 B vs 178,690,548 B  0.810 (0.969 with
//                     KZEL_NO_DEFLATE)
// --embedded balanced on the whole corpus: size on/off 0.836, compress time
// 1.26x, extraction 2.4 MB/s (3.0 MB/s off: the decoded contents go through
// the tier's context-mixing coders).  On the deflate folders alone the time
// grows more (zip 1.62x, pdf 1.59x, gz 3.76x, git 4.73x; extraction 2.0,
// 0.9, 9.1 and 1.1 MB/s), since their decoded text is coded where the
// deflated bytes were stored.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_harness.hpp"
#include "folder_compress.hpp"

namespace {

namespace fs = std::filesystem;
using kzel::bench::Measurement;
using kzel::bench::Now;

using Tree = kzel::bench::FolderTree;
using kzel::bench::CompressFolder;

double SizeRatio(const Measurement& a, const Measurement& b) {
  return a.ok && b.ok && b.packed ? static_cast<double>(a.packed) / static_cast<double>(b.packed) : 0.0;
}

// The four tiers through kzel::Compress, then the field's tools on the tar;
// the goals: fast smaller than zstd -19 --long at a higher speed, balanced
// 10 % smaller than 7zz -mx9, supermax smaller than zpaq -m5.
void RunTiers(const Tree& tree, int threads, const std::string& archive_path,
              const std::string& tar_path, const std::vector<uint8_t>& tar_bytes) {
  const char* tiers[] = {"fast", "balanced", "max", "supermax"};
  Measurement tier[4];
  for (int k = 0; k < 4; ++k) {
    tier[k] = kzel::bench::RunIsolated([&] { return CompressFolder(tree, tiers[k], threads, archive_path); });
    kzel::bench::PrintRow(std::string("kzel ") + tiers[k], tier[k]);
  }
  const std::string t = std::to_string(threads);
  const Measurement zstd_long =
      kzel::bench::RunTool("zstd -19 --long -T" + t + " -q -c", "zstd -d --long -q -c", tar_path, tar_bytes);
  kzel::bench::PrintRow("zstd -19 --long (tar)", zstd_long);
  const Measurement xz = kzel::bench::RunTool("xz -9e -T" + t + " -c", "xz -d -c", tar_path, tar_bytes);
  kzel::bench::PrintRow("xz -9e (tar)", xz);
  const Measurement sz = kzel::bench::RunTool(KZEL_7ZZ_THROUGH_FILE("-mx9"), KZEL_7ZZ_EXTRACT, tar_path, tar_bytes);
  kzel::bench::PrintRow("7zz -mx9 (tar)", sz);
  const Measurement ppmd =
      kzel::bench::RunTool(KZEL_7ZZ_THROUGH_FILE("-m0=PPMd -mx9"), KZEL_7ZZ_EXTRACT, tar_path, tar_bytes);
  kzel::bench::PrintRow("7zz -m0=PPMd -mx9 (tar)", ppmd);
  const Measurement zpaq = kzel::bench::RunTool(kzel::bench::kZpaqM5, "", tar_path, tar_bytes);
  kzel::bench::PrintRow("zpaq -m5 (tar)", zpaq);
  const auto speed = [](const Measurement& m) { return m.encode_s > 0 ? m.raw / 1e6 / m.encode_s : 0.0; };
  std::printf("fast / zstd -19 --long: size %.4f, compress speed %.2fx (goal: size < 1, speed > 1)\n",
              SizeRatio(tier[0], zstd_long), speed(zstd_long) > 0 ? speed(tier[0]) / speed(zstd_long) : 0.0);
  std::printf("balanced / 7zz -mx9: size %.4f (goal: at most 0.90)\n", SizeRatio(tier[1], sz));
  std::printf("max / xz -9e: size %.4f; max / 7zz PPMd: size %.4f\n", SizeRatio(tier[2], xz),
              SizeRatio(tier[2], ppmd));
  std::printf("supermax / zpaq -m5: size %.4f (goal: below 1)\n", SizeRatio(tier[3], zpaq));
}

// One tier with and without embedded deflate streams, in turns.
void RunEmbedded(const Tree& tree, int threads, const std::string& tier, const std::string& archive_path) {
  const Measurement on = kzel::bench::RunIsolated([&] { return CompressFolder(tree, tier, threads, archive_path); });
  kzel::bench::PrintRow("kzel " + tier, on);
  kzel::DeveloperKnobs no_deflate = kzel::bench::BenchKnobs();
  no_deflate.no_deflate = true;
  const Measurement off =
      kzel::bench::RunIsolated([&] { return CompressFolder(tree, tier, threads, archive_path, no_deflate); });
  kzel::bench::PrintRow("kzel " + tier + " KZEL_NO_DEFLATE", off);
  std::printf("streams on / off: size %.4f, compress time %.2fx (goal: at most 1.5), extract %.1f MB/s\n",
              SizeRatio(on, off), off.encode_s > 0 ? on.encode_s / off.encode_s : 0.0,
              on.decode_s > 0 ? on.raw / 1e6 / on.decode_s : 0.0);
}

bool SameFileBytes(const std::string& a, const std::string& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), ba.size());
    fb.read(bb.data(), bb.size());
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

// Each tier on one thread and on `threads`: both round trips checked, and
// the two archives compared byte for byte.
bool RunRoundTrips(const Tree& tree, int threads, const std::vector<std::string>& tiers,
                   const std::string& archive_path) {
  bool all = true;
  const std::string many_path = archive_path + "." + std::to_string(threads);
  for (const std::string& tier : tiers) {
    const Measurement one = kzel::bench::RunIsolated([&] { return CompressFolder(tree, tier, 1, archive_path); });
    kzel::bench::PrintRow("kzel " + tier + " 1 thread", one);
    const Measurement many = kzel::bench::RunIsolated([&] { return CompressFolder(tree, tier, threads, many_path); });
    kzel::bench::PrintRow("kzel " + tier + " " + std::to_string(threads) + " threads", many);
    const bool same = one.ok && many.ok && SameFileBytes(archive_path, many_path);
    std::printf("%s: round trips %s, archives across thread counts %s\n", tier.c_str(),
                one.ok && many.ok ? "exact" : "FAILED", same ? "identical" : "DIFFER");
    all = all && same;
  }
  fs::remove(many_path);
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // rows appear as they are measured
  if (argc < 2) {
    std::fprintf(stderr, "usage: kzel_compress_bench DIR [threads] [codec | tier | --tiers | --embedded [tier] | --round-trips [tier...]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  Tree tree;
  std::string error;
  size_t dropped = 0;
  // Names an archive cannot hold (a ":" for instance) are left out of both
  // sides; the tar is made from exactly the files kept.
  if (!kzel::bench::ScanFolder(dir, &tree, &dropped, &error)) {
    std::fprintf(stderr, "cannot scan %s: %s\n", dir.c_str(), error.c_str());
    return 1;
  }
  const std::string stem = (fs::temp_directory_path() / ("kzel-compress-bench-" + std::to_string(getpid()))).string();
  const std::string tar_path = stem + ".tar", archive_path = stem + ".kzel", list_path = stem + ".list";
  {
    std::ofstream list(list_path);
    for (const fs::path& p : tree.paths) list << p.string() << "\n";
  }
  if (std::system(("tar cf '" + tar_path + "' --no-recursion -P -T '" + list_path + "'").c_str()) != 0) {
    std::fprintf(stderr, "tar failed\n");
    return 1;
  }
  fs::remove(list_path);
  std::printf("left out %zu entries whose names an archive cannot hold\n", dropped);
  std::vector<uint8_t> tar_bytes(fs::file_size(tar_path));
  std::ifstream(tar_path, std::ios::binary).read(reinterpret_cast<char*>(tar_bytes.data()), tar_bytes.size());
  std::printf("corpus %s: %zu entries, %llu bytes of files, tar %zu bytes, %d threads\n", dir.c_str(),
              tree.entries.size(), static_cast<unsigned long long>(tree.bytes), tar_bytes.size(), threads);
  const std::string t = std::to_string(threads);
  kzel::bench::PrintHeader();
  if (argc > 3 && std::string(argv[3]) == "--embedded") {
    RunEmbedded(tree, threads, argc > 4 ? argv[4] : "balanced", archive_path);
    fs::remove(tar_path);
    fs::remove(archive_path);
    return 0;
  }
  if (argc > 3 && std::string(argv[3]) == "--round-trips") {
    std::vector<std::string> tiers(argv + 4, argv + argc);
    if (tiers.empty()) tiers = {"fast", "balanced", "max", "supermax"};
    const bool ok = RunRoundTrips(tree, threads, tiers, archive_path);
    fs::remove(tar_path);
    fs::remove(archive_path);
    return ok ? 0 : 1;
  }
  if (argc > 3 && std::string(argv[3]) != "--tiers") {
    const std::string codec = argv[3];
    kzel::bench::PrintRow("kzel " + codec, kzel::bench::RunIsolated([&] {
                            return CompressFolder(tree, codec, threads, archive_path);
                          }));
    fs::remove(tar_path);
    fs::remove(archive_path);
    return 0;
  }
  if (argc > 3 && std::string(argv[3]) == "--tiers") {
    RunTiers(tree, threads, archive_path, tar_path, tar_bytes);
    fs::remove(tar_path);
    fs::remove(archive_path);
    return 0;
  }
  const Measurement kzel_lzma = kzel::bench::RunIsolated([&] { return CompressFolder(tree, "lzma-9", threads, archive_path); });
  kzel::bench::PrintRow("kzel lzma-9", kzel_lzma);
  const Measurement xz = kzel::bench::RunTool("xz -9 -T" + t + " -c", "xz -d -c", tar_path, tar_bytes);
  kzel::bench::PrintRow("xz -9 -T" + t + " (tar)", xz);
  const Measurement kzel_zstd = kzel::bench::RunIsolated([&] { return CompressFolder(tree, "zstd-19", threads, archive_path); });
  kzel::bench::PrintRow("kzel zstd-19", kzel_zstd);
  const Measurement zstd = kzel::bench::RunTool("zstd -19 -T" + t + " -q -c", "zstd -d -q -c", tar_path, tar_bytes);
  kzel::bench::PrintRow("zstd -19 -T" + t + " (tar)", zstd);
  std::printf("size kzel lzma-9 / xz -9: %.4f   kzel zstd-19 / zstd -19: %.4f\n", SizeRatio(kzel_lzma, xz),
              SizeRatio(kzel_zstd, zstd));
  fs::remove(tar_path);
  fs::remove(archive_path);
  return 0;
}
