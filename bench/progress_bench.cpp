// \file
// \brief Where the time of a job goes, as the window's progress ring sees
// it.  For each tier a folder is compressed while a sampler watches the
// stage the engine reports (Settings::stage) and the bytes its blocks have
// coded (Settings::progress); the seconds of each stage and of the blocks
// are printed with their shares of the run, and the ring weights those
// shares give (gui/panels/progress_state.cpp).  The archive is then
// extracted into a temporary folder while the sampler compares the bytes
// the blocks have decoded with the bytes the disk writer has put on disk,
// and tested as the test job does, comparing them with the files' bytes
// checked.
//
//   kzel_progress_bench DIR [--threads T] [--tiers fast,balanced,max,supermax]
//
// Defaults: 8 threads, all four tiers.  Names an archive cannot hold are
// left out of the folder.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_harness.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/compress/compress.hpp"
#include "engine/decompress/decompress.hpp"
#include "folder_compress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/disk/disk_reader.hpp"
#include "io/disk/disk_writer.hpp"

namespace {

namespace fs = std::filesystem;
using kzel::bench::Now;

// One reading of the counters a job's progress is drawn from.
struct Sample {
  double at = 0;
  int stage = -1;
  uint64_t done = 0;     ///< compression: bytes coded; extraction, test: bytes decoded
  uint64_t written = 0;  ///< extraction: bytes on disk; test: the files' bytes checked
};

// Reads the counters every millisecond on a thread of its own until
// stopped.
class Sampler {
 public:
  Sampler(const std::atomic<int32_t>* stage, const std::atomic<uint64_t>* done,
          const std::atomic<uint64_t>* written)
      : start_(Now()), thread_([=, this] {
          while (!stop_.load()) {
            Take(stage, done, written);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          Take(stage, done, written);
        }) {}
  ~Sampler() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<Sample>& samples() const { return samples_; }

 private:
  void Take(const std::atomic<int32_t>* stage, const std::atomic<uint64_t>* done,
            const std::atomic<uint64_t>* written) {
    samples_.push_back({Now() - start_, stage ? stage->load() : -1, done->load(), written ? written->load() : 0});
  }

  const double start_;
  std::atomic<bool> stop_{false};
  std::vector<Sample> samples_;
  std::thread thread_;
};

constexpr const char* kStageNames[kzel::kStageCount] = {
    "starting", "duplicates", "embedded", "classify", "grouping", "streams", "routing", "members", "blocks"};

// Seconds each stage was the one reported, and the share of the blocks'
// bytes coded by its end.
struct StageTimes {
  double seconds[kzel::kStageCount] = {};
  double coded_by_end[kzel::kStageCount] = {};
  double wall = 0;
};

StageTimes TimesOf(const std::vector<Sample>& samples, uint64_t total, double wall) {
  StageTimes times;
  times.wall = wall;
  for (size_t k = 1; k < samples.size(); ++k) {
    const int stage = std::clamp(samples[k - 1].stage, 0, static_cast<int>(kzel::kStageBlocks));
    times.seconds[stage] += samples[k].at - samples[k - 1].at;
    times.coded_by_end[stage] = total ? static_cast<double>(samples[k].done) / total : 0;
  }
  // Whatever the last sample left out (the end after it) is the blocks'.
  if (!samples.empty()) times.seconds[kzel::kStageBlocks] += std::max(0.0, wall - samples.back().at);
  double carried = 0;
  for (double& c : times.coded_by_end) carried = c = std::max(c, carried);
  return times;
}

// The ring's weights from the stage times: each stage before the blocks
// gets its share of the run, less the share that the coding it already did
// takes on the ring (routing starts encodes whose bytes count as blocks'
// bytes); the blocks get the rest, spread over all the bytes they code.
// The start of every stage on the ring is the sum of the weights before it.
std::vector<double> RingStarts(const StageTimes& times) {
  const int blocks = kzel::kStageBlocks;
  double before = 0;
  for (int s = 0; s < blocks; ++s) before += times.seconds[s];
  const double coded_before = times.coded_by_end[blocks - 1];
  const double block_share = times.wall > 0 ? (times.wall - before) / times.wall : 1;
  const double block_weight = coded_before < 1 ? block_share / (1 - coded_before) : block_share;
  std::vector<double> starts(kzel::kStageCount, 0.0);
  double at = 0, coded = 0;
  for (int s = 0; s < blocks; ++s) {
    starts[s] = at;
    const double share = times.wall > 0 ? times.seconds[s] / times.wall : 0;
    at += std::max(0.0, share - block_weight * (times.coded_by_end[s] - coded));
    coded = times.coded_by_end[s];
  }
  starts[blocks] = std::min(at, 1.0);
  return starts;
}

bool CompressTier(const kzel::bench::FolderTree& tree, const std::string& tier, int threads,
                  const std::string& path) {
  std::vector<kzel::Entry> entries = tree.entries;
  kzel::DiskReader reader(&tree.paths);
  std::atomic<int32_t> stage{-1};
  std::atomic<uint64_t> coded{0};
  kzel::StageWork work;
  kzel::Settings settings;
  settings.tier = kzel::FindTier(tier);
  settings.threads = threads;
  settings.knobs = kzel::bench::BenchKnobs();
  settings.stage = &stage;
  settings.stage_work = &work;
  settings.progress = &coded;
  std::string error;
  kzel::FileArchiveSink file(path);
  const double start = Now();
  Sampler sampler(&stage, &coded, nullptr);
  const bool ok = kzel::Compress(entries, reader, settings, file, nullptr, &error) && file.Commit();
  const double wall = Now() - start;
  sampler.Stop();
  if (!ok) {
    std::printf("%s: compress failed: %s\n", tier.c_str(), error.c_str());
    return false;
  }
  const StageTimes times = TimesOf(sampler.samples(), tree.bytes, wall);
  std::printf("%s: compressed in %.2f s (%.1f MB -> %.1f MB)\n", tier.c_str(), wall, tree.bytes / 1e6,
              fs::file_size(path) / 1e6);
  std::printf("  %-11s %9s %7s %14s\n", "stage", "seconds", "share", "coded by end");
  double before = 0;
  for (int s = 0; s < kzel::kStageCount; ++s) {
    if (s < kzel::kStageBlocks) before += times.seconds[s];
    std::printf("  %-11s %9.2f %6.1f%% %13.1f%%\n", kStageNames[s], times.seconds[s],
                100 * times.seconds[s] / wall, 100 * times.coded_by_end[s]);
  }
  std::printf("  before the blocks %.2f s, %.1f%% of the run\n", before, 100 * before / wall);
  const std::vector<double> starts = RingStarts(times);
  std::printf("  ring starts {");
  for (int s = 0; s < kzel::kStageCount; ++s) std::printf("%.3f%s", starts[s], s + 1 < kzel::kStageCount ? ", " : "}\n");
  return true;
}

// Decodes the archive into writer while the sampler compares the bytes the
// blocks have decoded with the files' bytes that *received counts (on disk,
// or checked), and prints when every block was decoded and, at each tenth
// of the run, the shares of both.  run() is the decoding.
bool DecodeTimeline(const kzel::OpenedArchive& opened, const char* job, const char* received_words,
                    const std::atomic<uint64_t>* decoded, const std::atomic<uint64_t>* received,
                    const std::function<bool()>& run) {
  const double start = Now();
  Sampler sampler(nullptr, decoded, received);
  const bool ok = run();
  const double wall = Now() - start;
  sampler.Stop();
  if (!ok) return false;
  const std::vector<Sample>& samples = sampler.samples();
  const uint64_t total = opened.tables.total_size;
  uint64_t raw = 0;
  for (const kzel::BlockRecord& block : opened.tables.blocks) raw += block.raw_size;
  double first_received = wall, decoded_at = wall;
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
    if (it->written > 0) first_received = it->at;
    if (it->done >= raw) decoded_at = it->at;
  }
  std::printf("  %s in %.2f s (%.1f MB of files, %.1f MB decoded); first bytes %s at %.2f s\n", job, wall,
              total / 1e6, raw / 1e6, received_words, first_received);
  std::printf("  every block decoded at %.2f s: decoding's share %.2f\n", decoded_at,
              wall > 0 ? decoded_at / wall : 0);
  std::printf("  %8s %9s %9s\n", "seconds", "decoded", received_words);
  size_t k = 0;
  for (int tenth = 1; tenth <= 10; ++tenth) {
    const double at = wall * tenth / 10;
    while (k + 1 < samples.size() && samples[k + 1].at <= at) ++k;
    if (samples.empty()) break;
    std::printf("  %8.2f %8.1f%% %8.1f%%\n", at, raw ? 100.0 * samples[k].done / raw : 0,
                total ? 100.0 * samples[k].written / total : 0);
  }
  return true;
}

// Extracts the archive into a fresh folder below the temporary folder, then
// tests it (every file decoded and checked into a writer that keeps
// nothing), each with its timeline.
bool DecodeTimelines(const std::string& path, int threads) {
  const fs::path to = fs::temp_directory_path() / ("kzel-progress-bench-" + std::to_string(getpid()));
  kzel::FileArchiveSource source(path, false);
  kzel::OpenedArchive opened;
  std::string error;
  if (kzel::OpenArchive(source, "", &opened, &error) != kzel::OpenStage::kOpened) {
    std::printf("  cannot open: %s\n", error.c_str());
    return false;
  }
  std::atomic<uint64_t> decoded{0}, written{0};
  bool ok = false;
  {
    kzel::DiskWriter writer(to.string(), true);
    writer.SetThreads(threads);
    writer.SetWrittenCounter(&written);
    ok = DecodeTimeline(opened, "extracted", "on disk", &decoded, &written, [&] {
      return kzel::Decompress(opened, writer, {.threads = threads, .done = &decoded, .error = &error});
    });
  }
  std::error_code ec;
  fs::remove_all(to, ec);
  std::atomic<uint64_t> tested{0}, checked{0};
  kzel::NullWriter nothing;
  kzel::CountingWriter counting(nothing, &checked);
  ok = ok && DecodeTimeline(opened, "tested", "checked", &tested, &checked, [&] {
    return kzel::Decompress(opened, counting, {.threads = threads, .done = &tested, .error = &error});
  });
  if (!ok) std::printf("  decoding failed: %s\n", error.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string dir;
  int threads = 8;
  std::vector<std::string> tiers = {"fast", "balanced", "max", "supermax"};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool valued = i + 1 < argc;
    if (option == "--tiers" && valued) tiers = kzel::bench::CommaList(argv[++i]);
    else if (option == "--threads" && valued) threads = std::atoi(argv[++i]);
    else dir = option;
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: kzel_progress_bench DIR [--threads T] [--tiers fast,balanced,...]\n");
    return 2;
  }
  kzel::bench::FolderTree tree;
  size_t dropped = 0;
  std::string error;
  if (!kzel::bench::ScanFolder(dir, &tree, &dropped, &error)) {
    std::fprintf(stderr, "cannot scan %s: %s\n", dir.c_str(), error.c_str());
    return 1;
  }
  std::printf("folder %s: %zu entries (%zu names left out), %.1f MB, %d threads\n", dir.c_str(),
              tree.entries.size(), dropped, tree.bytes / 1e6, threads);
  const std::string path =
      (fs::temp_directory_path() / ("kzel-progress-bench-" + std::to_string(getpid()) + ".zel")).string();
  bool ok = true;
  for (const std::string& tier : tiers) {
    if (!kzel::FindTier(tier)) {
      std::fprintf(stderr, "no tier %s\n", tier.c_str());
      return 2;
    }
    ok = CompressTier(tree, tier, threads, path) && DecodeTimelines(path, threads) && ok;
  }
  fs::remove(path);
  return ok ? 0 : 1;
}
