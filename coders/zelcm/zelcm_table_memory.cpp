// \file
// \brief Table memory: see zelcm_table_memory.hpp.
#include "coders/zelcm/zelcm_table_memory.hpp"

#include <cstdlib>
#include <new>

#include "base/huge_pages.hpp"

namespace zelcm {
namespace {

// calloc of bytes + 63, with the usable start rounded up to 64.
void* HeapZeroed(uint64_t bytes, uint8_t** aligned) {
  // Keeps bytes + 63 from wrapping round to a tiny block.
  if (bytes > ~uint64_t{0} - 64) throw std::bad_alloc();
  void* base = std::calloc(1, static_cast<size_t>(bytes + 63));
  if (!base) throw std::bad_alloc();
  // A base ending in 0x10 becomes 0x10 + 63 = 0x4F, masked to 0x40; the unrounded base is returned
  // because free needs it.
  const uintptr_t p = reinterpret_cast<uintptr_t>(base);
  *aligned = reinterpret_cast<uint8_t*>((p + 63) & ~uintptr_t{63});
  return base;
}

}  // namespace

void TableMemory::Reset() {
  base_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  kind_ = kEmpty;
  huge_ = false;
}

void TableMemory::Allocate(uint64_t n) {
  // Released first, so old and new tables never coexist, and a throw below leaves the record
  // empty.
  Release();
  if (n == 0) return;
  if (n >= kMapThreshold) {
    // A null result falls through to the heap, so a failed mapping is not an error.
    if (void* const p = kzel::MapHugePages(static_cast<size_t>(n), false)) {
      base_ = p;
      data_ = static_cast<uint8_t*>(p);
      size_ = n;
      kind_ = kMapped;
      huge_ = true;
      return;
    }
  }
  base_ = HeapZeroed(n, &data_);
  size_ = n;
  kind_ = kHeap;
}

void TableMemory::Release() {
  if (kind_ == kHeap) std::free(base_);
  if (kind_ == kMapped) kzel::UnmapHugePages(base_, static_cast<size_t>(size_));
  Reset();
}

void HeapBlock::Allocate(uint64_t bytes) {
  Release();
  base_ = HeapZeroed(bytes, &data_);
}

void HeapBlock::Release() {
  // free accepts null, so a second Release does nothing.
  std::free(base_);
  base_ = nullptr;
  data_ = nullptr;
}

}  // namespace zelcm
