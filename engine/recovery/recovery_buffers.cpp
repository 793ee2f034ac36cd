// \file
// \brief Piece buffers from anonymous mappings with huge pages asked for.
#include "engine/recovery/recovery_buffers.hpp"

#include <sys/mman.h>

#include <new>

namespace kzel {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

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
  addresses_.resize(count);
  for (size_t i = 0; i < count; ++i) addresses_[i] = base_ + i * piece_bytes;
}

void AlignedPieces::Release() {
  if (mapping_ != nullptr) munmap(mapping_, mapped_bytes_);
  mapping_ = nullptr;
  base_ = nullptr;
  addresses_.clear();
}

}  // namespace kzel
