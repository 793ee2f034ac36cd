// \file
// \brief Grouping of large files that share content.  Files of at least
// 4 MiB fall into buckets by (class, hint byte); every file of a bucket of
// two or more is sketched, candidate pairs of each bucket
// (compress_sketches.hpp: all pairs in small buckets, a bounded number in
// large ones) count their shared anchors, and the pairs join strongest
// first.  Every sketched file ends with its group's root, the lowest entry
// index of the group, as its parent; other entries keep kNoIndex.
//
// The no_group knob leaves every file ungrouped; group_debug prints one
// "group: " line per compared pair that shares anything.
#include "engine/compress/compress_grouping.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "base/error.hpp"
#include "engine/compress/compress_orderings.hpp"
#include "engine/compress/compress_run.hpp"
#include "engine/compress/compress_sketches.hpp"
#include "base/parallel_work.hpp"

namespace kzel {
namespace {

constexpr uint64_t kBytesPerAnchor = 256;
constexpr uint64_t kLeastShared = 1ull << 20;

uint32_t RootOf(std::vector<uint32_t>& parent, uint32_t f) {
  while (parent[f] != f) {
    parent[f] = parent[parent[f]];  // path halving; roots stay the same
    f = parent[f];
  }
  return f;
}

void AppendDebugLine(std::string* debug, uint64_t s, const Entry& a, const Entry& b, bool joined) {
  char head[96];
  std::snprintf(head, sizeof head, "group: %10llu shared of %llu, %llu%s: ",
                static_cast<unsigned long long>(s), static_cast<unsigned long long>(a.size),
                static_cast<unsigned long long>(b.size), joined ? " joined" : "");
  *debug += head;
  *debug += a.name;
  *debug += " | ";
  *debug += b.name;
  *debug += '\n';
}

// The files of each bucket, buckets in (class, hint byte) order.
std::vector<std::vector<uint32_t>> Buckets(const CompressRun& run) {
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint32_t>> buckets;
  for (uint32_t i = 0; i < run.entries.size(); ++i) {
    const Entry& e = run.entries[i];
    if (e.is_folder || e.duplicate_of >= 0 || e.has_parts || e.size < kLargeFile) continue;
    buckets[{e.content_class, run.hints[i]}].push_back(i);
  }
  std::vector<std::vector<uint32_t>> out;
  for (auto& [key, files] : buckets) {
    if (files.size() >= 2) out.push_back(std::move(files));
  }
  return out;
}

// Sketches every listed file; false with "cancelled" or "cannot read ".
bool SketchAll(CompressRun& run, const std::vector<uint32_t>& list,
               std::vector<std::vector<uint64_t>>* sketches) {
  sketches->assign(list.size(), {});
  std::vector<uint8_t> failed(list.size(), 0);
  // The stage's count: the bytes of the files sketched (pairing them after
  // is quick beside reading them).
  uint64_t listed = 0;
  for (const uint32_t file : list) listed += run.entries[file].size;
  run.PlanWork(listed);
  ParallelFor(list.size(), run.threads, [&](uint64_t k) {
    if (run.Cancelled()) return false;
    const uint32_t file = list[k];
    if (!SketchFile(run.parts, file, run.entries[file].size, run.settings.cancel, &(*sketches)[k])) {
      if (run.Cancelled()) return false;
      failed[k] = 1;
    }
    run.DidWork(run.entries[file].size);
    return true;
  });
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  for (uint64_t k = 0; k < list.size(); ++k) {
    if (failed[k]) return Fail(run.error, CannotRead(run, list[k]));
  }
  return true;
}

}  // namespace

void JoinGroups(const std::vector<Entry>& entries, const std::vector<uint32_t>& files,
                const std::vector<SharedPair>& pairs, uint64_t limit,
                std::vector<uint32_t>* parent, std::string* debug) {
  std::vector<uint32_t>& up = *parent;
  std::vector<uint64_t> group_size(entries.size(), 0);
  for (const uint32_t f : files) {
    up[f] = f;
    group_size[f] = entries[f].size;
  }
  std::vector<uint64_t> order(pairs.size()), counts(pairs.size());
  for (uint64_t k = 0; k < pairs.size(); ++k) {
    order[k] = k;
    counts[k] = pairs[k].shared;
  }
  SortPairsByShared(order, counts);
  for (const uint64_t k : order) {
    const SharedPair& p = pairs[k];
    const uint64_t s = p.shared * kBytesPerAnchor;
    const uint64_t factor = entries[p.a].content_class == 3 ? 10 : 2;
    const uint64_t smaller = std::min(entries[p.a].size, entries[p.b].size);
    const uint32_t ra = RootOf(up, p.a), rb = RootOf(up, p.b);
    const bool joined = s >= kLeastShared && factor * s >= smaller && ra != rb &&
                        group_size[ra] <= limit && group_size[rb] <= limit - group_size[ra];
    if (debug && s != 0) AppendDebugLine(debug, s, entries[p.a], entries[p.b], joined);
    if (!joined) continue;
    const uint32_t low = std::min(ra, rb), high = std::max(ra, rb);
    up[high] = low;
    group_size[low] += group_size[high];
  }
  for (const uint32_t f : files) up[f] = RootOf(up, f);
}

bool GroupLargeFiles(CompressRun& run) {
  run.group_parent.assign(run.entries.size(), kNoIndex);
  if (run.hints.size() < run.entries.size()) run.hints.resize(run.entries.size(), 0);
  if (run.settings.knobs.no_group) return true;
  const std::vector<std::vector<uint32_t>> buckets = Buckets(run);
  std::vector<uint32_t> list;
  for (const auto& files : buckets) list.insert(list.end(), files.begin(), files.end());
  std::vector<std::vector<uint64_t>> sketches;
  if (!SketchAll(run, list, &sketches)) return false;

  // Buckets lie one after another in the sketch list.
  std::vector<SharedPair> pairs;
  std::vector<std::pair<uint32_t, uint32_t>> at;  // sketch positions of each pair
  uint64_t base = 0;
  for (const auto& files : buckets) {
    const std::span<const std::vector<uint64_t>> own(sketches.data() + base, files.size());
    for (const BucketPair& p : CandidatePairs(own)) {
      pairs.push_back({files[p.first], files[p.second], 0});
      at.emplace_back(base + p.first, base + p.second);
    }
    base += files.size();
  }
  ParallelFor(pairs.size(), run.threads, [&](uint64_t k) {
    pairs[k].shared = CountSharedAnchors(sketches[at[k].first], sketches[at[k].second]);
    return true;
  });
  std::string debug;
  const bool debugging = run.settings.knobs.group_debug;
  JoinGroups(run.entries, list, pairs, run.SizeLimit(), &run.group_parent, debugging ? &debug : nullptr);
  if (!debug.empty()) std::fputs(debug.c_str(), stderr);
  return true;
}

}  // namespace kzel
