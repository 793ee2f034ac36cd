// \file
// \brief The stable orderings of the compressor's work lists: member files
// by extension, base name and name; candidate file pairs by shared content;
// work items largest first; and the similarity order of a group of files.
//
// Equal elements keep their order: the archive's stream contents depend on
// it.  The similarity order is deterministic (independent of threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"

namespace kzel {

// The text after the last "." not followed by a "/", A-Z lowered; "" when none.
std::string LowerExtension(const std::string& name);
// The last "/"-separated component.
std::string BaseName(const std::string& name);

// Stable sort by lower-cased extension, then base name, then whole name
// (byte strings).
void SortByExtensionName(std::vector<uint32_t>& indices, const std::vector<Entry>& entries);

// Stable sort of positions by keys[position], largest first.
void SortLargestFirst(std::vector<uint64_t>& indices, const std::vector<uint64_t>& keys);
// Stable sort of pair positions by their shared count, largest first.
void SortPairsByShared(std::vector<uint64_t>& indices, const std::vector<uint64_t>& counts);
// Positions 0..n-1 of items of the given sizes, largest first, equal sizes in
// their order: the order to hand items of very unequal cost to the threads,
// so that the last one to start is a short one.
std::vector<uint64_t> LargestFirstOrder(const std::vector<uint64_t>& sizes);

// log2(x) in unsigned 16.16 fixed point, computed bit by bit so every build
// agrees; 0 for x = 0.
uint64_t FixedLog2(uint64_t x);

// Loads item i's bytes into *out; true on success.  Called from several
// threads at once.
using SimilarityLoad = std::function<bool(uint64_t, std::vector<uint8_t>*)>;
// Receives item i's bytes after sketching when their length is its size.
using SimilarityStore = std::function<void(uint64_t, std::vector<uint8_t>&&)>;

// An order of items (sizes given) that puts files sharing words side by
// side: order[k] is the item at position k.  Identity for n <= 8 or when
// cancelled.  A failing thread start passes std::system_error out.
std::vector<uint32_t> OrderBySimilarity(const std::vector<uint64_t>& items, int threads,
                                        const SimilarityLoad& load, const SimilarityStore& store,
                                        const std::atomic<bool>* cancel);

}  // namespace kzel
