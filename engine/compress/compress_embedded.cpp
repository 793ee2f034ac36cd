// \file
// \brief The embedded-stream stage: picks the candidate files, finds their
// streams, finds zlib parameters that reproduce each deflate stream or
// else reconstruction data, and moves short container headers into stream
// recipes; compress_embedded_recipes.cpp then builds the recipes.
//
// zlib parameters are tried at once on only the first two streams of a
// file; the rest of a file's streams are tried only when one of those
// matched, with the last match first.  Work lists run largest decoded size
// first so the longest items start first.  The no_deflate knob skips the stage,
// no_preflate leaves out reconstruction data, no_stream_rebuild
// leaves out the recipe-carrying stream kinds.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/error.hpp"
#include "engine/compress/compress_embedded.hpp"
#include "engine/compress/compress_orderings.hpp"
#include "engine/compress/compress_run.hpp"
#include "rebuild/deflate/recipe_skeleton.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_finder.hpp"
#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"
#include "rebuild/stream_analysis.hpp"

namespace kzel {
namespace {

constexpr uint64_t kMaxCandidate = 1ull << 30;
constexpr uint64_t kLeastCandidate = 1024;
constexpr uint64_t kLeastNamedCandidate = 18;
constexpr size_t kLeastStream = 1024;
constexpr uint64_t kReadPiece = 1 << 20;
constexpr size_t kFirstTried = 2;

const char* const kContainerExtensions[] = {
    "zip", "nupkg", "snupkg", "jar", "war", "ear", "aar", "apk", "docx", "xlsx", "pptx", "odt", "ods",
    "odp", "epub", "xpi", "vsix", "whl", "pack", "pdf", "cab", "msi", "zst", "zstd", "tzst", "dump"};

bool AllHex(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// (scan, stream) pairs of a work list.
struct StreamPair {
  uint32_t scan = 0;
  uint32_t stream = 0;
};

// Largest decoded size first; equal sizes keep their order.
void LargestFirst(std::vector<StreamPair>& pairs, const std::vector<StreamScan>& scans) {
  std::vector<uint64_t> sizes(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) sizes[i] = scans[pairs[i].scan].streams[pairs[i].stream].decoded.size();
  std::vector<StreamPair> sorted;
  sorted.reserve(pairs.size());
  for (const uint64_t i : LargestFirstOrder(sizes)) sorted.push_back(pairs[i]);
  pairs = std::move(sorted);
}

bool MatchStream(StreamScan& scan, size_t k, bool update_hint) {
  const StreamCandidate& c = scan.streams[k];
  DeflateParams found;
  if (!MatchParams(c.decoded.data(), c.decoded.size(), scan.StreamBytes(k), c.length, c.zlibWrapper,
                   scan.hint, &found, c.windowBits)) {
    return false;
  }
  scan.params[k] = found;
  scan.matched[k] = 1;
  if (update_hint) scan.hint = found;
  return true;
}

bool ReadWholeFile(CompressRun& run, StreamScan& scan) {
  std::unique_ptr<EntryReader::Handle> handle = run.parts.OpenFile(scan.entry);
  if (!handle) return false;
  scan.bytes.resize(run.entries[scan.entry].size);
  for (uint64_t at = 0; at < scan.bytes.size(); at += kReadPiece) {
    const uint64_t n = std::min<uint64_t>(kReadPiece, scan.bytes.size() - at);
    if (!handle->ReadAt(at, scan.bytes.data() + at, n)) return false;
  }
  return true;
}

void DropStreams(StreamScan& scan) {
  std::vector<uint8_t>().swap(scan.bytes);
  scan.streams.clear();
  scan.params.clear();
  scan.matched.clear();
  scan.data.clear();
}

// The stage's count: each candidate file's bytes, the first half as its
// scan ends, the second as FinishStreams goes through its streams.
uint64_t ScanShare(uint64_t file_size) { return file_size / 2; }

// FinishStreams' share of every pair's file, by the pair's decoded size;
// what no pair carries (files without pairs, rounding) is done at once.
std::vector<uint64_t> PairShares(CompressRun& run, const std::vector<StreamScan>& scans,
                                 const std::vector<StreamPair>& pairs) {
  std::vector<uint64_t> decoded(scans.size(), 0), carried(scans.size(), 0), shares(pairs.size(), 0);
  for (const StreamPair& p : pairs) decoded[p.scan] += scans[p.scan].streams[p.stream].decoded.size();
  for (size_t i = 0; i < pairs.size(); ++i) {
    const StreamPair& p = pairs[i];
    const uint64_t file = run.entries[scans[p.scan].entry].size;
    const uint64_t share = file - ScanShare(file);
    const double part = static_cast<double>(scans[p.scan].streams[p.stream].decoded.size()) /
                        static_cast<double>(std::max<uint64_t>(decoded[p.scan], 1));
    shares[i] = std::min(share - carried[p.scan], static_cast<uint64_t>(static_cast<double>(share) * part));
    carried[p.scan] += shares[i];
  }
  uint64_t at_once = 0;
  for (size_t s = 0; s < scans.size(); ++s) {
    const uint64_t file = run.entries[scans[s].entry].size;
    at_once += file - ScanShare(file) - carried[s];
  }
  run.DidWork(at_once);
  return shares;
}

// Parameters for a stream after the first two of its file, else its
// reconstruction data.
void FinishStream(StreamScan& scan, size_t k, bool use_kit) {
  if (scan.any_matched && k >= kFirstTried && MatchStream(scan, k, false)) return;
  const StreamCandidate& c = scan.streams[k];
  if (!use_kit || c.zlibWrapper) return;
  if (!DeflateKitSplit(scan.StreamBytes(k), c.length, c.decoded, &scan.data[k])) scan.data[k].clear();
}

// What is left of each stream after the files' scans, as one work list,
// largest first, so that no kind of work waits for the last item of
// another: parameters for the third and later streams of files whose first
// two matched (with the file's last match first), then reconstruction data
// for a raw deflate stream no parameters reproduce.
void FinishStreams(CompressRun& run, std::vector<StreamScan>& scans, bool use_kit) {
  std::vector<StreamPair> pairs;
  for (uint32_t s = 0; s < scans.size(); ++s) {
    for (uint32_t k = 0; k < scans[s].streams.size(); ++k) {
      const StreamCandidate& c = scans[s].streams[k];
      if (c.hasRecipe) continue;
      const bool match = scans[s].any_matched && k >= kFirstTried;
      const bool split = use_kit && !c.zlibWrapper && !scans[s].matched[k];
      if (match || split) pairs.push_back({s, k});
    }
  }
  LargestFirst(pairs, scans);
  const std::vector<uint64_t> shares = PairShares(run, scans, pairs);
  ForEach(run, pairs.size(), [&](uint64_t i) {
    if (run.Cancelled()) return false;
    StreamScan& scan = scans[pairs[i].scan];
    const size_t k = pairs[i].stream;
    FinishStream(scan, k, use_kit);
    run.DidWork(shares[i]);
    return true;
  });
}

// A stream whose decoded bytes start with a container header, or that
// lists members, gets a recipe of its own that holds the header.
void MakeSkeletons(std::vector<StreamScan>& scans) {
  for (StreamScan& scan : scans) {
    for (size_t k = 0; k < scan.streams.size(); ++k) {
      StreamCandidate& c = scan.streams[k];
      if (c.hasRecipe || (c.headerLength == 0 && c.tarMembers.empty()) || !scan.Kept(k)) continue;
      const size_t header = static_cast<size_t>(std::min<uint64_t>(c.headerLength, c.decoded.size()));
      std::vector<uint8_t> recipe = MakeRecipeSkeleton(scan.matched[k] ? &scan.params[k] : nullptr,
                                                       scan.data[k], c.decoded.data(), header);
      scan.matched[k] = 0;
      if (recipe.empty()) {
        scan.data[k].clear();
        continue;
      }
      c.decoded.erase(c.decoded.begin(), c.decoded.begin() + static_cast<ptrdiff_t>(header));
      c.hasRecipe = true;
      scan.data[k] = std::move(recipe);
    }
  }
}

}  // namespace

bool IsGzipName(const std::string& name) {
  const std::string ext = LowerExtension(name);
  return ext == "gz" || ext == "gzip" || ext == "tgz" || ext == "svgz";
}

bool IsGitObjectName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t length = name.size() - start;
  if ((length != 38 && length != 62) || !AllHex(name, start, length)) return false;
  if (slash == std::string::npos) return true;
  if (slash < 2 || !AllHex(name, slash - 2, 2)) return false;
  return slash == 2 || name[slash - 3] == '/' || name[slash - 3] == '\\';
}

bool IsStreamCandidate(const Entry& e, bool png) {
  if (e.is_folder || !e.link.empty() || e.duplicate_of >= 0 || e.is_part) return false;
  const bool named = IsGzipName(e.name) || IsGitObjectName(e.name);
  if (e.size > kMaxCandidate || e.size < (named ? kLeastNamedCandidate : kLeastCandidate)) return false;
  if (named) return true;
  const std::string ext = LowerExtension(e.name);
  if (png && ext == "png") return true;
  return std::find(std::begin(kContainerExtensions), std::end(kContainerExtensions), ext) !=
         std::end(kContainerExtensions);
}

bool FindStreamsInFile(CompressRun& run, StreamScan& scan, bool png, bool use_kit) {
  if (run.Cancelled()) return false;
  if (!ReadWholeFile(run, scan)) {
    scan.failed = true;
    std::vector<uint8_t>().swap(scan.bytes);
    return true;
  }
  const uint8_t* bytes = scan.bytes.data();
  const size_t size = scan.bytes.size();
  if (!FindDeflateStreams(bytes, size, kLeastStream, &scan.streams, png, run.settings.cancel) &&
      (run.settings.knobs.no_stream_rebuild ||
       !AnalyzeStreams(bytes, size, kLeastStream, &scan.streams, run.settings.cancel))) {
    DropStreams(scan);
    return true;
  }
  const size_t n = scan.streams.size();
  scan.params.assign(n, DeflateParams{});
  scan.matched.assign(n, 0);
  scan.data.assign(n, {});
  bool own = false, raw_deflate = false;
  for (size_t k = 0; k < n; ++k) {
    StreamCandidate& c = scan.streams[k];
    if (c.hasRecipe) {
      scan.data[k] = std::move(c.recipe);
      own = true;
    } else if (!c.zlibWrapper) {
      raw_deflate = true;
    }
  }
  for (size_t k = 0; k < std::min(n, kFirstTried); ++k) {
    if (!scan.streams[k].hasRecipe && MatchStream(scan, k, true)) scan.any_matched = true;
  }
  if (!own && !scan.any_matched && !(use_kit && raw_deflate)) DropStreams(scan);
  return true;
}

bool FindEmbeddedStreams(CompressRun& run) {
  run.parts.first_part = run.entries.size();
  if (run.settings.knobs.no_deflate) return true;
  const bool use_kit = !run.settings.knobs.no_preflate;
  const bool png = !run.settings.tier || run.settings.tier->png_streams;
  std::vector<StreamScan> scans;
  for (uint32_t i = 0; i < run.entries.size(); ++i) {
    if (IsStreamCandidate(run.entries[i], png)) {
      scans.emplace_back();
      scans.back().entry = i;
    }
  }
  if (scans.empty()) return true;
  // Largest files first: a large container that starts last keeps one
  // thread busy while the others wait at the end of the stage.
  std::vector<uint64_t> sizes(scans.size());
  for (size_t i = 0; i < scans.size(); ++i) sizes[i] = run.entries[scans[i].entry].size;
  uint64_t candidates = 0;
  for (const uint64_t size : sizes) candidates += size;
  run.PlanWork(candidates);
  const std::vector<uint64_t> order = LargestFirstOrder(sizes);
  ForEach(run, order.size(), [&](uint64_t k) {
    const bool go_on = FindStreamsInFile(run, scans[order[k]], png, use_kit);
    run.DidWork(ScanShare(sizes[order[k]]));
    return go_on;
  });
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  for (const StreamScan& scan : scans) {
    if (scan.failed) return Fail(run.error, CannotRead(run, scan.entry));
  }
  FinishStreams(run, scans, use_kit);
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  MakeSkeletons(scans);
  MakeStreamRecipes(run, scans);
  return true;
}

}  // namespace kzel
