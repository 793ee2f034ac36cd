// \file
// \brief Sketches, shared-anchor counts and candidate pairs: see
// compress_sketches.hpp.  A sketch reads its file in 1 MiB pieces and keeps
// about one value per 256 bytes.  Candidate selection in large buckets
// looks only at sampled anchors (about one in 64), pairs each file with at
// most kNeighbours earlier files of every sampled value's file list, and
// keeps each file's strongest partners; the result does not depend on
// threads.
#include "engine/compress/compress_sketches.hpp"

#include <algorithm>
#include <memory>

#include "engine/compress/compress_reuse.hpp"

namespace kzel {
namespace {

constexpr uint64_t kPiece = 1 << 20;
// Earlier files of a sampled value's file list each file is paired with.
constexpr uint64_t kNeighbours = 4;
// Sampled values a pair must share to be a candidate.
constexpr uint32_t kMinHits = 2;

// About one anchor in 64: the six bits below the anchor's zero top byte.
bool IsSampled(uint64_t anchor) { return ((anchor >> 50) & 63) == 0; }

struct PairHits {
  uint32_t first, second, hits;
};

// Pairs of files meeting in the sampled values' file lists, by (first,
// second), with how often they met; pairs meeting fewer than kMinHits
// times are left out.
std::vector<PairHits> SampledHits(std::span<const std::vector<uint64_t>> sketches) {
  std::vector<std::pair<uint64_t, uint32_t>> postings;
  for (uint32_t i = 0; i < sketches.size(); ++i) {
    for (const uint64_t v : sketches[i]) {
      if (IsSampled(v)) postings.emplace_back(v, i);
    }
  }
  std::sort(postings.begin(), postings.end());
  std::vector<uint64_t> keys;
  for (size_t start = 0; start < postings.size();) {
    size_t end = start;
    while (end < postings.size() && postings[end].first == postings[start].first) ++end;
    for (size_t j = start; j < end; ++j) {
      for (size_t k = j - std::min<size_t>(j - start, kNeighbours); k < j; ++k) {
        keys.push_back(uint64_t{postings[k].second} << 32 | postings[j].second);
      }
    }
    start = end;
  }
  std::vector<std::pair<uint64_t, uint32_t>>().swap(postings);
  std::sort(keys.begin(), keys.end());
  std::vector<PairHits> hits;
  for (size_t start = 0; start < keys.size();) {
    size_t end = start;
    while (end < keys.size() && keys[end] == keys[start]) ++end;
    if (end - start >= kMinHits) {
      hits.push_back({static_cast<uint32_t>(keys[start] >> 32), static_cast<uint32_t>(keys[start]),
                      static_cast<uint32_t>(end - start)});
    }
    start = end;
  }
  return hits;
}

}  // namespace

bool SketchFile(EntryReader& reader, uint32_t file, uint64_t size, const std::atomic<bool>* cancel,
                std::vector<uint64_t>* anchors) {
  anchors->clear();
  const std::unique_ptr<EntryReader::Handle> handle = reader.OpenFile(file);
  if (!handle) return false;
  std::vector<uint8_t> piece(std::min(size, kPiece));
  uint64_t h = 0;
  for (uint64_t at = 0; at < size; at += kPiece) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    const uint64_t n = std::min(kPiece, size - at);
    if (!handle->ReadAt(at, piece.data(), n)) return false;
    GearAnchors(piece.data(), n, &h, [anchors](uint64_t, uint64_t v) { anchors->push_back(v); });
  }
  std::sort(anchors->begin(), anchors->end());
  anchors->erase(std::unique(anchors->begin(), anchors->end()), anchors->end());
  return true;
}

uint64_t CountSharedAnchors(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  uint64_t shared = 0;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return shared;
}

std::vector<BucketPair> CandidatePairs(std::span<const std::vector<uint64_t>> sketches) {
  const uint32_t n = static_cast<uint32_t>(sketches.size());
  std::vector<BucketPair> pairs;
  if (n <= kExhaustiveBucket) {
    for (uint32_t a = 0; a < n; ++a) {
      for (uint32_t b = a + 1; b < n; ++b) pairs.push_back({a, b});
    }
    return pairs;
  }
  const std::vector<PairHits> hits = SampledHits(sketches);
  // Each file marks its strongest partners (most hits, then lowest
  // position); a pair marked by either file is compared.
  std::vector<std::vector<uint32_t>> by_file(n);
  for (uint32_t k = 0; k < hits.size(); ++k) {
    by_file[hits[k].first].push_back(k);
    by_file[hits[k].second].push_back(k);
  }
  std::vector<uint8_t> chosen(hits.size(), 0);
  for (uint32_t f = 0; f < n; ++f) {
    std::vector<uint32_t>& list = by_file[f];
    const auto stronger = [&](uint32_t x, uint32_t y) {
      if (hits[x].hits != hits[y].hits) return hits[x].hits > hits[y].hits;
      return x < y;
    };
    const size_t keep = std::min<size_t>(list.size(), kPartnersPerFile);
    std::partial_sort(list.begin(), list.begin() + keep, list.end(), stronger);
    for (size_t i = 0; i < keep; ++i) chosen[list[i]] = 1;
    std::vector<uint32_t>().swap(list);
  }
  for (uint32_t k = 0; k < hits.size(); ++k) {
    if (chosen[k]) pairs.push_back({hits[k].first, hits[k].second});
  }
  return pairs;
}

}  // namespace kzel
