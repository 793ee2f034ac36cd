// \file
// \brief Zero-filled, 64-byte aligned memory for the zelcm model tables.
//
// TableMemory maps blocks of 16 MiB and more as anonymous private memory
// with transparent-huge-page advice and takes smaller ones from the heap
// (calloc, aligned up to 64 bytes).  AlignedBuffer is the heap-only form for
// the Drivers' other tables.  Both free what they hold when destroyed, so
// every exit path of a call releases its tables.  Failure throws
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelcm {

class TableMemory {
 public:
  enum Kind : uint32_t { kEmpty = 0, kHeap = 1, kMapped = 3 };
  static constexpr uint64_t kMapThreshold = 16777216;  // 16 MiB

  TableMemory() = default;
  TableMemory(const TableMemory&) = delete;
  TableMemory& operator=(const TableMemory&) = delete;
  ~TableMemory() { Release(); }

  // Makes the record empty without releasing anything.
  void Reset();
  // Releases what is held, then provides n zeroed bytes at data().
  void Allocate(uint64_t n);
  // Frees or unmaps what is held and leaves the record empty.
  void Release();

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  Kind kind() const { return kind_; }
  bool huge() const { return huge_; }

 private:
  void* base_ = nullptr;     ///< what is freed or unmapped
  uint8_t* data_ = nullptr;  ///< usable, 64-byte aligned
  uint64_t size_ = 0;        ///< bytes requested
  Kind kind_ = kEmpty;
  bool huge_ = false;        ///< mapped with huge-page advice
};

// A zeroed heap block, 64-byte aligned.
class HeapBlock {
 public:
  HeapBlock() = default;
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ~HeapBlock() { Release(); }
  void Allocate(uint64_t bytes);
  void Release();
  uint8_t* data() const { return data_; }

 private:
  void* base_ = nullptr;     ///< what is freed
  uint8_t* data_ = nullptr;  ///< usable, 64-byte aligned
};

// n zeroed elements of T in a HeapBlock.
template <class T>
class AlignedBuffer {
 public:
  void Allocate(uint64_t n) { block_.Allocate(n * sizeof(T)); }
  T* data() const { return reinterpret_cast<T*>(block_.data()); }
  T& operator[](uint64_t i) const { return data()[i]; }

 private:
  HeapBlock block_;
};

}  // namespace zelcm
