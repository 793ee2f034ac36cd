// \file
// \brief Zero-filled allocations for the cm model's tables.  From 2 MiB up
// the memory is 2 MiB-aligned fresh anonymous memory advised for huge pages
// (unless the caller turns huge pages off); smaller blocks, or when that
// fails, 64-byte aligned zeroed memory.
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

/// Zeroed memory of at least `size` bytes, also recorded in `out`; huge
/// pages are tried only when `huge_pages` is on.  Throws std::bad_alloc
/// when no memory can be had.
void* large_block_alloc(uint64_t size, LargeBlock& out, bool huge_pages = true);

/// Frees the block (nothing for an empty record) and empties the record.
void large_block_release(LargeBlock& block);

}  // namespace zelbin
