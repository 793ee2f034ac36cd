// \file
// \brief Where a tier's bytes go on one folder, against what the same bytes
// would cost under other codecs and other stream layouts: an account of
// what routing and ordering could still gain.
//
//   kzel_stream_gap_bench DIR [tier] [threads] [--files] [--layouts]
//
// Streams: the folder is compressed with the tier (balanced by default);
// for every stream the tier formed, its packed bytes in the archive beside
// "bsc-e2", "zelcm-bal", "zelcm-max" and "lzma-9" on the same bytes as one
// block.  The best of them per stream bounds what per-stream routing among
// our codecs can save.
// --files: every member file coded alone with the same codecs (no context
// from its neighbours), and the best per file.
// --layouts: every stream of the tier's plan coded by its own codec again in
// three other layouts: its members reversed, ordered by similarity, and
// sorted by size, largest first; and per content class all of its files as
// one stream (what the 32 MiB cut and the 4 MiB large-file rule lose).
//
// Filtered streams (executables, worksheets) are skipped: their bytes are
// not the files' bytes.  The field's tools are run by hand beside it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/parallel_work.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/compress/compress.hpp"
#include "engine/compress/compress_orderings.hpp"
#include "folder_compress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/disk/disk_reader.hpp"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
const std::vector<std::string> kCodecs = {"bsc-e2", "zelcm-bal", "zelcm-max", "lzma-9", "mathcodec-b", "mathcodec-x"};

// One input: its bytes and the member ends inside them (for MC2).
struct Input {
  Bytes bytes;
  std::vector<uint64_t> cuts;
};

struct Plan {
  kzel::bench::FolderTree tree;
  kzel::ArchiveInfo info;
  uint64_t archive = 0;
};

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Input Concatenate(const Plan& plan, const std::vector<uint32_t>& members) {
  Input all;
  for (const uint32_t m : members) {
    if (!all.bytes.empty()) all.cuts.push_back(all.bytes.size());
    const Bytes one = ReadFile(plan.tree.paths[m]);
    all.bytes.insert(all.bytes.end(), one.begin(), one.end());
  }
  return all;
}

// Packed bytes of the input as blocks of the codec's largest size (the
// input's length when nothing shrinks).
uint64_t Packed(const std::string& codec_name, const Input& input, bool text_like) {
  const Bytes& raw = input.bytes;
  if (raw.empty()) return 0;
  const std::unique_ptr<kzel::Codec> codec = kzel::MakeCodec(codec_name, kzel::bench::BenchKnobs().codecs);
  kzel::EncodeHints hints;
  hints.text_like = text_like ? 1 : 0;
  Bytes out;
  uint64_t total = 0;
  const uint64_t block = std::min<uint64_t>(codec->MaxBlock(), 256ull << 20);
  for (uint64_t at = 0; at < raw.size(); at += block) {
    const uint64_t n = std::min<uint64_t>(block, raw.size() - at);
    hints.cuts.clear();
    for (const uint64_t cut : input.cuts) {
      if (cut > at && cut < at + n) hints.cuts.push_back(cut - at);
    }
    out.clear();
    total += codec->Encode(raw.data() + at, n, &hints, &out) && out.size() < n ? out.size() : n;
  }
  return total;
}

bool TextLike(uint8_t content_class) { return content_class == 0 || content_class == 5; }

// Codes every (bytes, codec) pair on the workers; sizes[i][k] for codec k.
std::vector<std::vector<uint64_t>> PackAll(const std::vector<Input>& inputs, const std::vector<uint8_t>& classes,
                                           const std::vector<std::string>& codecs, int threads) {
  std::vector<std::vector<uint64_t>> sizes(inputs.size(), std::vector<uint64_t>(codecs.size()));
  kzel::ParallelFor(inputs.size() * codecs.size(), threads, [&](uint64_t j) {
    const size_t i = j / codecs.size(), k = j % codecs.size();
    sizes[i][k] = Packed(codecs[k], inputs[i], TextLike(classes[i]));
    return true;
  });
  return sizes;
}

bool MakePlan(const std::string& dir, const std::string& tier, int threads, Plan* plan) {
  size_t dropped = 0;
  std::string error;
  if (!kzel::bench::ScanFolder(dir, &plan->tree, &dropped, &error)) {
    std::fprintf(stderr, "cannot scan %s: %s\n", dir.c_str(), error.c_str());
    return false;
  }
  const std::string path = (fs::temp_directory_path() / ("kzel-gap-" + std::to_string(getpid()))).string();
  std::vector<kzel::Entry> entries = plan->tree.entries;
  kzel::DiskReader reader(&plan->tree.paths);
  kzel::Settings settings;
  settings.tier = kzel::FindTier(tier);
  settings.threads = threads;
  settings.knobs = kzel::bench::BenchKnobs();
  kzel::FileArchiveSink sink(path);
  if (!settings.tier || !kzel::Compress(entries, reader, settings, sink, &plan->info, &error)) {
    std::fprintf(stderr, "compress failed: %s\n", error.c_str());
    return false;
  }
  plan->archive = sink.Size();
  return true;
}

// The streams whose bytes are their members' bytes (no filter, no parts).
std::vector<size_t> PlainStreams(const Plan& plan) {
  std::vector<size_t> plain;
  for (size_t s = 0; s < plan.info.streams.size(); ++s) {
    const kzel::StreamRecord& stream = plan.info.streams[s];
    bool ok = stream.filter == 0;
    for (const uint32_t m : stream.members) ok = ok && m < plan.tree.paths.size();
    if (ok) plain.push_back(s);
  }
  return plain;
}

void PrintStreams(const Plan& plan, int threads) {
  const std::vector<size_t> plain = PlainStreams(plan);
  std::vector<uint64_t> packed(plan.info.streams.size(), 0);
  for (const auto& block : plan.info.blocks) packed[block.stream] += block.packed_size;
  std::vector<Input> inputs;
  std::vector<uint8_t> classes;
  for (const size_t s : plain) {
    inputs.push_back(Concatenate(plan, plan.info.streams[s].members));
    classes.push_back(plan.info.streams[s].content_class);
  }
  const auto sizes = PackAll(inputs, classes, kCodecs, threads);
  std::printf("archive %llu B\n%-4s %-5s %-12s %5s %10s %10s", static_cast<unsigned long long>(plan.archive), "strm",
              "class", "codec", "files", "raw", "archive");
  for (const auto& c : kCodecs) std::printf(" %10s", c.c_str());
  std::printf(" %10s  first member\n", "best");
  uint64_t total_packed = 0, total_best = 0;
  std::vector<uint64_t> totals(kCodecs.size(), 0);
  for (size_t j = 0; j < plain.size(); ++j) {
    const kzel::StreamRecord& stream = plan.info.streams[plain[j]];
    const uint64_t best = std::min(packed[plain[j]], *std::min_element(sizes[j].begin(), sizes[j].end()));
    std::printf("%-4zu %-5d %-12s %5zu %10llu %10llu", plain[j], stream.content_class, stream.codec_name.c_str(),
                stream.members.size(), static_cast<unsigned long long>(stream.size),
                static_cast<unsigned long long>(packed[plain[j]]));
    for (size_t k = 0; k < kCodecs.size(); ++k) {
      std::printf(" %10llu", static_cast<unsigned long long>(sizes[j][k]));
      totals[k] += sizes[j][k];
    }
    std::printf(" %10llu  %s\n", static_cast<unsigned long long>(best),
                plan.tree.entries[stream.members.front()].name.c_str());
    total_packed += packed[plain[j]];
    total_best += best;
  }
  std::printf("%-4s %-5s %-12s %5s %10s %10llu", "sum", "", "", "", "", static_cast<unsigned long long>(total_packed));
  for (const uint64_t t : totals) std::printf(" %10llu", static_cast<unsigned long long>(t));
  std::printf(" %10llu\n", static_cast<unsigned long long>(total_best));
}

void PrintFiles(const Plan& plan, int threads) {
  std::vector<Input> inputs;
  std::vector<uint8_t> classes;
  std::vector<uint32_t> files;
  std::vector<size_t> stream_of;
  for (const size_t s : PlainStreams(plan)) {
    for (const uint32_t m : plan.info.streams[s].members) {
      files.push_back(m);
      stream_of.push_back(s);
      inputs.push_back({ReadFile(plan.tree.paths[m]), {}});
      classes.push_back(plan.info.streams[s].content_class);
    }
  }
  const auto sizes = PackAll(inputs, classes, kCodecs, threads);
  std::vector<uint64_t> totals(kCodecs.size() + 1, 0);
  std::printf("%-4s %-5s %10s", "strm", "class", "raw");
  for (const auto& c : kCodecs) std::printf(" %10s", c.c_str());
  std::printf(" %10s  file\n", "best");
  for (size_t j = 0; j < files.size(); ++j) {
    const uint64_t best = *std::min_element(sizes[j].begin(), sizes[j].end());
    std::printf("%-4zu %-5d %10zu", stream_of[j], classes[j], inputs[j].bytes.size());
    for (size_t k = 0; k < kCodecs.size(); ++k) {
      std::printf(" %10llu", static_cast<unsigned long long>(sizes[j][k]));
      totals[k] += sizes[j][k];
    }
    totals.back() += best;
    std::printf(" %10llu  %s\n", static_cast<unsigned long long>(best), plan.tree.entries[files[j]].name.c_str());
  }
  std::printf("%-4s %-5s %10s", "sum", "", "");
  for (const uint64_t t : totals) std::printf(" %10llu", static_cast<unsigned long long>(t));
  std::printf("\n");
}

std::vector<uint32_t> SimilarityOrder(const Plan& plan, const std::vector<uint32_t>& members, int threads) {
  std::vector<uint64_t> sizes;
  for (const uint32_t m : members) sizes.push_back(plan.tree.entries[m].size);
  const kzel::SimilarityLoad load = [&](uint64_t k, Bytes* out) {
    *out = ReadFile(plan.tree.paths[members[k]]);
    return true;
  };
  const std::vector<uint32_t> order = kzel::OrderBySimilarity(sizes, threads, load, {}, nullptr);
  std::vector<uint32_t> reordered;
  for (const uint32_t k : order) reordered.push_back(members[k]);
  return reordered;
}

// Every plain stream in its own codec again, its members in other orders;
// and each class whole as one stream.
void PrintLayouts(const Plan& plan, int threads) {
  const std::vector<size_t> plain = PlainStreams(plan);
  std::printf("%-4s %-12s %10s %10s %10s %10s\n", "strm", "codec", "as formed", "reversed", "similar", "largest 1st");
  std::map<int, std::vector<uint32_t>> by_class;
  std::map<int, std::string> class_codec;
  for (const size_t s : plain) {
    const kzel::StreamRecord& stream = plan.info.streams[s];
    const std::string& codec = stream.codec_name;
    if (codec.empty() || codec == "store") continue;
    by_class[stream.content_class].insert(by_class[stream.content_class].end(), stream.members.begin(),
                                          stream.members.end());
    class_codec.emplace(stream.content_class, codec);
    std::vector<std::vector<uint32_t>> orders(4, stream.members);
    std::reverse(orders[1].begin(), orders[1].end());
    orders[2] = SimilarityOrder(plan, stream.members, threads);
    std::stable_sort(orders[3].begin(), orders[3].end(),
                     [&](uint32_t a, uint32_t b) { return plan.tree.entries[a].size > plan.tree.entries[b].size; });
    std::vector<Input> inputs;
    for (const auto& order : orders) inputs.push_back(Concatenate(plan, order));
    const auto sizes = PackAll(inputs, std::vector<uint8_t>(4, stream.content_class), {codec}, threads);
    std::printf("%-4zu %-12s", s, codec.c_str());
    for (const auto& row : sizes) std::printf(" %10llu", static_cast<unsigned long long>(row[0]));
    std::printf("\n");
  }
  for (const auto& [c, members] : by_class) {
    const std::vector<Input> inputs = {Concatenate(plan, members)};
    const auto sizes = PackAll(inputs, {static_cast<uint8_t>(c)}, {class_codec[c], "lzma-9"}, threads);
    std::printf("class %d whole (%zu files, %zu B): %s %llu, lzma-9 %llu\n", c, members.size(), inputs[0].bytes.size(),
                class_codec[c].c_str(), static_cast<unsigned long long>(sizes[0][0]),
                static_cast<unsigned long long>(sizes[0][1]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: kzel_stream_gap_bench DIR [tier] [threads] [--files] [--layouts]\n");
    return 2;
  }
  std::vector<std::string> flags, plain_args;
  for (int i = 2; i < argc; ++i) (std::string(argv[i]).rfind("--", 0) == 0 ? flags : plain_args).push_back(argv[i]);
  const std::string tier = plain_args.size() > 0 ? plain_args[0] : "balanced";
  const int threads = plain_args.size() > 1 ? std::atoi(plain_args[1].c_str()) : 4;
  Plan plan;
  if (!MakePlan(argv[1], tier, threads, &plan)) return 1;
  PrintStreams(plan, threads);
  const auto has = [&](const char* flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };
  if (has("--files")) PrintFiles(plan, threads);
  if (has("--layouts")) PrintLayouts(plan, threads);
  return 0;
}
