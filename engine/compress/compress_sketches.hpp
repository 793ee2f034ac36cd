// \file
// \brief Content sketches of large files (their gear-hash anchors, sorted
// and without repeats), the count of anchors two sketches share, and the
// candidate pairs of a bucket of files that grouping compares.
//
// Candidate pairs are bounded: a bucket of up to kExhaustiveBucket files
// compares every pair; a larger one compares only pairs that share sampled
// anchors, at most kPartnersPerFile strongest partners per file, so the
// work grows linearly with the bucket, not with its square.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/archive/entry_reader.hpp"

namespace kzel {

// Buckets up to this many files compare all their pairs.
constexpr uint64_t kExhaustiveBucket = 64;
// In a larger bucket, each file keeps at most this many partners of its own.
constexpr uint64_t kPartnersPerFile = 8;

// Reads entry `file` of `size` bytes through a handle in pieces of at most
// 1 MiB and fills *anchors with its sketch.  False when the file cannot be
// opened or read, or when cancel is set.
bool SketchFile(EntryReader& reader, uint32_t file, uint64_t size, const std::atomic<bool>* cancel,
                std::vector<uint64_t>* anchors);

// The number of values two sorted sketches without repeats share.
uint64_t CountSharedAnchors(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

// A candidate pair: positions in the bucket, first < second.
struct BucketPair {
  uint32_t first = 0;
  uint32_t second = 0;
};

// The pairs of a bucket to compare, ordered by first then second.
// sketches[i] is the sketch of the bucket's file i.
std::vector<BucketPair> CandidatePairs(std::span<const std::vector<uint64_t>> sketches);

}  // namespace kzel
