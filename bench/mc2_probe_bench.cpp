// \file
// \brief What MC2 probing would see of each file on its own: the structure
// test on its first 64 KiB, and MC2 against the reference codecs on the
// probe's sample (offset 0, as for text), for the block-sorting tiers
// (mathcodec-b against bsc-e2 on up to 4 MiB) and, with --large, for the
// large context-mixing models (mathcodec-x against zelcm-max3 on up to
// 1 MiB).  Every MC2 output is decoded back and compared.  A file counts
// as "wins" where the probe would route it (MC2 at most 98 % of the
// reference); the totals show what the folder would gain if every file
// were its own stream.
//
//   kzel_mc2_probe_bench [--min-kib N] [--large] [--binary] [--threads N] DIR
//
// Files below --min-kib (default 64) are left out.  --binary codes with the
// hints of a binary stream (not text-like) on the middle of each file, as
// the probe samples binary streams.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/parallel_work.hpp"
#include "bench_harness.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/compress/compress_routing.hpp"

namespace kzel::bench {
namespace {

constexpr uint64_t kProbe = 4ull << 20;
constexpr uint64_t kLargeProbe = 1ull << 20;

struct Options {
  uint64_t min_bytes = 64ull << 10;
  bool large = false;
  bool binary = false;
  int threads = 3;
  std::string dir;
};

struct Pair {
  uint64_t sample = 0;
  uint64_t mc2 = 0;        ///< packed bytes, or the sample size when refused
  uint64_t reference = 0;  ///< packed bytes, or the sample size when no gain
  bool refused = false;
  bool round_trip = true;
  double mc2_s = 0;
};

struct FileRow {
  std::string name;
  uint64_t size = 0;
  bool structured = false;
  Pair block_sorting;
  Pair large;
  bool ok = true;
};

// Codes min(size, limit) bytes with the MC2 codec and the reference, with
// the probe's hints and sample place for a text (binary) stream: the first
// (middle) bytes.
Pair CodeSample(const std::vector<uint8_t>& all, uint64_t limit, bool binary, const char* mc2_name,
                const char* reference_name) {
  Pair p;
  p.sample = std::min<uint64_t>(all.size(), limit);
  const std::vector<uint8_t> bytes(all.begin() + (binary ? (all.size() - p.sample) / 2 : 0), all.end());
  EncodeHints hints;
  hints.text_like = binary ? 0 : 1;
  const auto mc2 = MakeCodec(mc2_name, BenchKnobs().codecs);
  const auto reference = MakeCodec(reference_name, BenchKnobs().codecs);
  std::vector<uint8_t> packed;
  const double start = Now();
  p.refused = !mc2->Encode(bytes.data(), p.sample, &hints, &packed);
  p.mc2_s = Now() - start;
  p.mc2 = p.refused ? p.sample : packed.size();
  if (!p.refused) {
    std::vector<uint8_t> back(p.sample);
    p.round_trip = mc2->Decode(packed.data(), packed.size(), back.data(), back.size()) &&
                   std::equal(back.begin(), back.end(), bytes.begin());
  }
  std::vector<uint8_t> ref;
  p.reference = reference->Encode(bytes.data(), p.sample, &hints, &ref) && ref.size() < p.sample
                    ? ref.size()
                    : p.sample;
  return p;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

FileRow MeasureFile(const std::string& path, const Options& o) {
  FileRow row;
  row.name = path;
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, &bytes)) {
    row.ok = false;
    return row;
  }
  row.size = bytes.size();
  const uint64_t head = std::min<uint64_t>(bytes.size(), kStructureHead);
  row.structured = LooksStructured(bytes.data(), head, {}, false);
  row.block_sorting = CodeSample(bytes, kProbe, o.binary, "mathcodec-b", "bsc-e2");
  if (o.large) row.large = CodeSample(bytes, kLargeProbe, o.binary, "mathcodec-x", "zelcm-max3");
  return row;
}

std::string Percent(const Pair& p) {
  if (p.refused) return "refused";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", p.reference ? 100.0 * p.mc2 / p.reference : 0.0);
  return text;
}

bool Wins(const Pair& p) { return !p.refused && p.mc2 * 1000 <= p.reference * 980; }

void PrintPair(const Pair& p) {
  std::printf(" | %9llu %9llu %8s %5.2f%s", static_cast<unsigned long long>(p.mc2),
              static_cast<unsigned long long>(p.reference), Percent(p).c_str(), p.mc2_s,
              p.round_trip ? "" : " MISMATCH");
}

struct Totals {
  uint64_t files = 0, structured = 0, wins = 0, sample = 0, mc2 = 0, reference = 0, best = 0;
  void Add(const Pair& p) {
    sample += p.sample;
    mc2 += p.mc2;
    reference += p.reference;
    best += Wins(p) ? p.mc2 : p.reference;
    wins += Wins(p);
  }
};

void PrintTotals(const char* label, const Totals& t) {
  std::printf("%s: %llu files, %llu structured by the test, %llu where MC2 wins; sample %llu B: "
              "MC2 %llu B, reference %llu B, routed where it wins %llu B (%.1f %% of the reference)\n",
              label, static_cast<unsigned long long>(t.files),
              static_cast<unsigned long long>(t.structured), static_cast<unsigned long long>(t.wins),
              static_cast<unsigned long long>(t.sample), static_cast<unsigned long long>(t.mc2),
              static_cast<unsigned long long>(t.reference), static_cast<unsigned long long>(t.best),
              t.reference ? 100.0 * t.best / t.reference : 0.0);
}

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--min-kib") && i + 1 < argc) {
      o->min_bytes = std::stoull(argv[++i]) << 10;
    } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      o->threads = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--large")) {
      o->large = true;
    } else if (!std::strcmp(argv[i], "--binary")) {
      o->binary = true;
    } else if (o->dir.empty()) {
      o->dir = argv[i];
    } else {
      return false;
    }
  }
  return !o->dir.empty();
}

std::vector<std::string> ListFiles(const Options& o) {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(o.dir)) {
    if (e.is_regular_file() && !e.is_symlink() && e.file_size() >= o.min_bytes) {
      paths.push_back(e.path().string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

int Run(const Options& o) {
  const std::vector<std::string> paths = ListFiles(o);
  std::vector<FileRow> rows(paths.size());
  ParallelFor(paths.size(), o.threads, [&](uint64_t i) {
    rows[i] = MeasureFile(paths[i], o);
    return true;
  });
  std::printf("file | size | structured | mathcodec-b bsc-e2 ratio s%s\n",
              o.large ? " | mathcodec-x zelcm-max3 ratio s" : "");
  Totals block_sorting, large;
  for (const FileRow& row : rows) {
    if (!row.ok) {
      std::printf("%s | cannot read\n", row.name.c_str());
      continue;
    }
    const std::string name = row.name.substr(std::min(row.name.size(), o.dir.size()));
    std::printf("%s | %llu | %s", name.c_str(), static_cast<unsigned long long>(row.size),
                row.structured ? "yes" : "no ");
    PrintPair(row.block_sorting);
    if (o.large) PrintPair(row.large);
    std::printf("\n");
    for (Totals* t : {&block_sorting, &large}) {
      ++t->files;
      t->structured += row.structured;
    }
    block_sorting.Add(row.block_sorting);
    large.Add(row.large);
  }
  PrintTotals("mathcodec-b vs bsc-e2", block_sorting);
  if (o.large) PrintTotals("mathcodec-x vs zelcm-max3", large);
  return 0;
}

}  // namespace
}  // namespace kzel::bench

int main(int argc, char** argv) {
  kzel::bench::Options options;
  if (!kzel::bench::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: kzel_mc2_probe_bench [--min-kib N] [--large] [--binary] [--threads N] DIR\n");
    return 2;
  }
  return kzel::bench::Run(options);
}
