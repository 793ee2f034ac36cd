// \file
// \brief Zero-filled allocations for the cm model's tables.  From 2 MiB up
// the memory is 2 MiB-aligned fresh anonymous memory advised for huge pages
// (unless ZELBIN_LARGEPAGES starts with "0", read once per process);
// smaller blocks, or when that fails, 64-byte aligned zeroed memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/huge_pages.hpp"

namespace zelbin {

using kzel::kHugePageBytes;

/// One zeroed allocation made by large_block_alloc.
struct LargeBlock {
  void* memory = nullptr;  ///< null when empty
  uint64_t bytes = 0;      ///< bytes asked for, or mapped on the huge path
  bool huge = false;       ///< 2 MiB-aligned anonymous mapping
};

/// Zeroed memory of at least `size` bytes, also recorded in `out`.  Throws
/// std::bad_alloc when no memory can be had.
void* large_block_alloc(uint64_t size, LargeBlock& out);

/// Frees the block (nothing for an empty record) and empties the record.
void large_block_release(LargeBlock& block);

/// Whether huge pages are in use for this process.
bool large_pages_enabled();

}  // namespace zelbin
