// \file
// \brief Piece buffers: small ones from the heap, large ones from anonymous
// mappings with huge pages asked for.
#include "engine/recovery/recovery_buffers.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/huge_pages.hpp"

namespace kzel {
namespace {

// Under AddressSanitizer every buffer comes from the heap, so that reads and
// writes past it are caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMappedFrom = SIZE_MAX;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kMappedFrom = SIZE_MAX;
#else
constexpr size_t kMappedFrom = 4 * kHugePageBytes;
#endif
#else
constexpr size_t kMappedFrom = 4 * kHugePageBytes;
#endif

}  // namespace

void AlignedPieces::Reset(size_t count, size_t piece_bytes) {
  Release();
  const size_t bytes = count * piece_bytes;
  size_t align = 64;
  if (bytes >= kMappedFrom) {
    // The pieces start on a huge-page boundary.
    void* mapping = MapHugePages(bytes, true);
    if (mapping == nullptr) throw std::bad_alloc();
    mapped_bytes_ = bytes;
    storage_ = mapping;
    align = kHugePageBytes;
  } else {
    storage_ = std::calloc(bytes + 64, 1);
    if (storage_ == nullptr) throw std::bad_alloc();
  }
  const uintptr_t raw = reinterpret_cast<uintptr_t>(storage_);
  base_ = static_cast<uint8_t*>(storage_) + (align - raw % align) % align;
  addresses_.resize(count);
  for (size_t i = 0; i < count; ++i) addresses_[i] = base_ + i * piece_bytes;
}

void AlignedPieces::Release() {
  if (mapped_bytes_ != 0) {
    UnmapHugePages(storage_, mapped_bytes_);
  } else {
    std::free(storage_);
  }
  storage_ = nullptr;
  mapped_bytes_ = 0;
  base_ = nullptr;
  addresses_.clear();
}

}  // namespace kzel
