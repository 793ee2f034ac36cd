// \file
// \brief Piece buffers from anonymous mappings with huge pages asked for.
#include "engine/recovery/recovery_buffers.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KZEL_RECOVERY_HEAP_BUFFERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZEL_RECOVERY_HEAP_BUFFERS 1
#endif
#endif

namespace kzel {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void AlignedPieces::PlacePieces(size_t count, size_t piece_bytes) {
  addresses_.resize(count);
  for (size_t i = 0; i < count; ++i) addresses_[i] = base_ + i * piece_bytes;
}

#if defined(KZEL_RECOVERY_HEAP_BUFFERS)
// Under AddressSanitizer the buffers come from the heap, so that reads and
// writes past them are caught.
void AlignedPieces::Reset(size_t count, size_t piece_bytes) {
  Release();
  void* block = std::calloc(count * piece_bytes + 64, 1);
  if (block == nullptr) throw std::bad_alloc();
  mapping_ = block;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(block);
  base_ = static_cast<uint8_t*>(block) + (64 - raw % 64) % 64;
  PlacePieces(count, piece_bytes);
}

void AlignedPieces::Release() {
  std::free(mapping_);
  mapping_ = nullptr;
  base_ = nullptr;
  addresses_.clear();
}
#else
void AlignedPieces::Reset(size_t count, size_t piece_bytes) {
  Release();
  const size_t bytes = count * piece_bytes;
  // One huge page of slack lets the pieces start on a huge-page boundary.
  const size_t length = bytes + kHugePage;
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  madvise(mapping, length, MADV_HUGEPAGE);  // a hint: without it the pages are just small
  mapping_ = mapping;
  mapped_bytes_ = length;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(mapping);
  base_ = static_cast<uint8_t*>(mapping) + (kHugePage - raw % kHugePage) % kHugePage;
  PlacePieces(count, piece_bytes);
}

void AlignedPieces::Release() {
  if (mapping_ != nullptr) munmap(mapping_, mapped_bytes_);
  mapping_ = nullptr;
  base_ = nullptr;
  addresses_.clear();
}
#endif

}  // namespace kzel
