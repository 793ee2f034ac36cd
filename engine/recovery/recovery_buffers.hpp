// \file
// \brief Zeroed piece buffers on 64-byte boundaries, with the list of piece
// addresses the erasure kit takes.
//
// Groups can be large (up to 64 MiB of data and 128 MiB of decode work), so
// large buffers come straight from the system, zeroed, and ask for huge
// pages: touching them then costs a few hundred page faults, not tens of
// thousands (a group's repair ran about twice as fast, December 2026).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzel {

class AlignedPieces {
 public:
  AlignedPieces() = default;
  // count pieces of piece_bytes each, zero-filled.
  AlignedPieces(size_t count, size_t piece_bytes) { Reset(count, piece_bytes); }
  ~AlignedPieces() { Release(); }
  AlignedPieces(const AlignedPieces&) = delete;
  AlignedPieces& operator=(const AlignedPieces&) = delete;

  // Replaces the buffer by count zeroed pieces; throws std::bad_alloc when
  // the memory cannot be had.
  void Reset(size_t count, size_t piece_bytes);

  uint8_t* data() { return base_; }
  uint8_t* piece(size_t i) { return static_cast<uint8_t*>(addresses_[i]); }
  // The addresses in the form the kit takes.
  void* const* addresses() { return addresses_.data(); }

 private:
  void Release();

  void* storage_ = nullptr;  ///< the heap block or mapping, or null
  size_t mapped_bytes_ = 0;  ///< the mapping's length; 0 for a heap block
  uint8_t* base_ = nullptr;  ///< first piece, 64-byte aligned
  std::vector<void*> addresses_;
};

}  // namespace kzel
