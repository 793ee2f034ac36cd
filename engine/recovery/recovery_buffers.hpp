// \file
// \brief Zeroed piece buffers on 64-byte boundaries, with the list of piece
// addresses the erasure kit takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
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
    // calloc: fresh pages from the system come zeroed without a second pass.
    storage_.reset(static_cast<uint8_t*>(std::calloc(count * piece_bytes + 64, 1)));
    if (storage_ == nullptr) throw std::bad_alloc();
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
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> storage_;
  uint8_t* base_ = nullptr;
  std::vector<void*> addresses_;
};

}  // namespace kzel
