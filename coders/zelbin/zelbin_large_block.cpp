// \file
// \brief Allocator of the cm model's large tables.  The huge path takes a
// 2 MiB-aligned huge-page mapping from the base layer; everything else comes
// from the 64-byte aligned operator new and is zeroed explicitly.
#include "coders/zelbin/zelbin_large_block.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/huge_pages.hpp"

namespace zelbin {
namespace {

constexpr std::align_val_t kTableAlignment{64};

}  // namespace

void* large_block_alloc(uint64_t size, LargeBlock& out, bool huge_pages) {
  out = {nullptr, size, false};
  if (size >= kHugePageBytes && huge_pages) {
    const uint64_t n = (size + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (void* memory = kzel::MapHugePages(n, true)) {
      out = {memory, n, true};
      return memory;
    }
  }
  void* memory = ::operator new(size_t(size), kTableAlignment);  // throws std::bad_alloc
  std::memset(memory, 0, size_t(size));
  out.memory = memory;
  return memory;
}

void large_block_release(LargeBlock& block) {
  if (block.memory != nullptr) {
    if (block.huge) {
      kzel::UnmapHugePages(block.memory, block.bytes);
    } else {
      ::operator delete(block.memory, kTableAlignment);
    }
  }
  block = {nullptr, 0, false};
}

}  // namespace zelbin
