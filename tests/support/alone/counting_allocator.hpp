// \file
// \brief The most memory held at once while a piece of code runs, counted
// through a global operator new that measures every allocation.
//
// Only a test program that links counting_allocator.cpp (one named ALONE
// in its folder's CMakeLists.txt, since it changes its whole process) may
// include this.
#pragma once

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

}  // namespace kzel::test
