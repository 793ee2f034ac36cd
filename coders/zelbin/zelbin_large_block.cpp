// \file
// \brief Allocator of the cm model's large tables.  The huge path maps
// fresh anonymous memory (already zero, committed only where touched),
// aligns it to 2 MiB and advises huge pages; everything else comes from the
// 64-byte aligned operator new and is zeroed explicitly.
#include "coders/zelbin/zelbin_large_block.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace zelbin {
namespace {

constexpr std::align_val_t kTableAlignment{64};

bool ReadLargePagesSwitch() {
  const char* v = std::getenv("ZELBIN_LARGEPAGES");
  return !(v != nullptr && v[0] == '0');
}

// Maps n bytes (a multiple of 2 MiB) aligned to 2 MiB; null on failure.
void* MapHugeAligned(uint64_t n) {
  const uint64_t mapped = n + kHugePageBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
  const uint64_t head = aligned - start;
  if (head != 0) munmap(raw, head);
  const uint64_t tail = mapped - head - n;
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + n), tail);
  void* memory = reinterpret_cast<void*>(aligned);
  madvise(memory, n, MADV_HUGEPAGE);  // advice only: failure changes nothing
  return memory;
}

}  // namespace

bool large_pages_enabled() {
  static const bool enabled = ReadLargePagesSwitch();  // thread-safe, once
  return enabled;
}

void* large_block_alloc(uint64_t size, LargeBlock& out) {
  out = {nullptr, size, false};
  if (size >= kHugePageBytes && large_pages_enabled()) {
    const uint64_t n = (size + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (void* memory = MapHugeAligned(n)) {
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
      munmap(block.memory, block.bytes);
    } else {
      ::operator delete(block.memory, kTableAlignment);
    }
  }
  block = {nullptr, 0, false};
}

}  // namespace zelbin
