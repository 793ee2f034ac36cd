// \file
// \brief Huge-page memory: see huge_pages.hpp.
#include "base/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace kzel {

void AdviseHugePages(void* p, size_t bytes) {
  const uintptr_t mask = kHugePageBytes - 1;
  // The start rounds up and the end rounds down, so only whole huge pages are advised: 4 MiB
  // starting at 1 MiB gives the range 2 MiB to 4 MiB.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + mask) & ~mask;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~mask;
  // Without one whole huge page inside, end is not above begin and the unsigned length would be
  // zero or wrap.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void* MapHugePages(size_t bytes, bool huge_aligned) {
  if (bytes == 0) return nullptr;
  if (!huge_aligned) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, bytes, MADV_HUGEPAGE);  // advice only: small pages still work
    return p;
  }
  // One huge page of slack, then the unaligned head and the tail go back.
  if (bytes > SIZE_MAX - kHugePageBytes) return nullptr;
  const size_t mapped = bytes + kHugePageBytes;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // With a raw start 0.5 MiB past a huge-page boundary, the head is 1.5 MiB and the tail the
  // remaining 0.5 MiB of slack.
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  const size_t head = aligned - start;
  if (head != 0) munmap(raw, head);
  const size_t tail = mapped - head - bytes;
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  void* memory = reinterpret_cast<void*>(aligned);
  madvise(memory, bytes, MADV_HUGEPAGE);
  return memory;
}

void UnmapHugePages(void* p, size_t bytes) {
  // Null is accepted, so the result of a refused MapHugePages can be passed on unchecked.
  if (p != nullptr) munmap(p, bytes);
}

}  // namespace kzel
