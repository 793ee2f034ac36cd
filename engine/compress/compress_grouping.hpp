// \file
// \brief Grouping of large files that share content: the join of compared
// pairs into groups, strongest pairs first, within the group size limit.
// GroupLargeFiles (compress_run.hpp) sketches and pairs the files; this is
// the part that decides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"

namespace kzel {

// Files below this size are never grouped.
constexpr uint64_t kLargeFile = 4ull << 20;

// Two compared files (entry indices, a before b) and their shared anchors.
struct SharedPair {
  uint32_t a = 0;
  uint32_t b = 0;
  uint64_t shared = 0;
};

// Joins pairs in order of shared count (largest first, ties in list
// order).  Each anchor stands for 256 shared bytes s; a pair joins when s
// is at least 1 MiB, s times 10 (compressed files) or 2 reaches the smaller
// file's size, the two groups differ and their sizes together stay within
// limit.  On return parent[f] is the root (lowest index) of every file of
// `files`.  debug (may be null) receives one "group: " line per pair with
// s > 0, in join order.
void JoinGroups(const std::vector<Entry>& entries, const std::vector<uint32_t>& files,
                const std::vector<SharedPair>& pairs, uint64_t limit,
                std::vector<uint32_t>* parent, std::string* debug);

}  // namespace kzel
