// \file
// \brief Zeroed piece buffers on 64-byte boundaries, with the list of piece
// addresses the erasure kit takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kzel {

class AlignedPieces {
 public:
  AlignedPieces() = default;
  // count pieces of piece_bytes each, zero-filled; the block is allocated 64
  // bytes longer and its start rounded up.
  AlignedPieces(size_t count, size_t piece_bytes) { Reset(count, piece_bytes); }

  void Reset(size_t count, size_t piece_bytes) {
    storage_.reset(new uint8_t[count * piece_bytes + 64]());
    const uintptr_t raw = reinterpret_cast<uintptr_t>(storage_.get());
    base_ = storage_.get() + ((64 - raw % 64) % 64);
    addresses_.resize(count);
    for (size_t i = 0; i < count; ++i) addresses_[i] = base_ + i * piece_bytes;
  }

  uint8_t* data() { return base_; }
  uint8_t* piece(size_t i) { return static_cast<uint8_t*>(addresses_[i]); }
  // The addresses in the form the kit takes.
  void* const* addresses() { return addresses_.data(); }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* base_ = nullptr;
  std::vector<void*> addresses_;
};

}  // namespace kzel
