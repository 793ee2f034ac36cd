// \file
// \brief The most memory held at once while a piece of code runs, counted
// through a global operator new that measures every allocation, and
// allocations made to fail, as where memory runs out.
//
// Only a test program that links counting_allocator.cpp (one named ALONE
// in its folder's CMakeLists.txt, since it changes its whole process) may
// include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kzel::test {

// Bytes held by operator new now (usable sizes, as malloc hands them out).
int64_t AllocatedBytes();

// The most held at once while f runs, above what was held before it.
int64_t PeakDuring(const std::function<void()>& f);

// The bytes handed out while f runs, what was freed again included: how
// much a piece of code allocates, where PeakDuring tells what it holds.
int64_t AllocatedDuring(const std::function<void()>& f);

// While one lives, operator new throws std::bad_alloc for every allocation
// of at least `least` bytes made on the thread that made it.
class RefusedAllocations {
 public:
  explicit RefusedAllocations(size_t least);
  ~RefusedAllocations();
  RefusedAllocations(const RefusedAllocations&) = delete;
  RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

}  // namespace kzel::test
