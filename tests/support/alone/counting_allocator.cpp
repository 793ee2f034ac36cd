// \file
// \brief A global operator new that counts the bytes held and the most
// held at once, for the tests that bound what a reader or writer keeps.
#include "support/alone/counting_allocator.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_handed_out{0};
thread_local size_t g_refused_from = 0;  ///< 0: none refused

void* Allocate(size_t n) {
  if (g_refused_from != 0 && n >= g_refused_from) throw std::bad_alloc();
  // malloc may return null for zero bytes, which the check below would take for memory running
  // out, so an empty request asks for one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  // The usable size is counted, not n: Release gets only the pointer and must subtract exactly
  // what was added here.
  const int64_t size = static_cast<int64_t>(malloc_usable_size(p));
  g_handed_out.fetch_add(size);
  const int64_t live = g_live.fetch_add(size) + size;
  int64_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once live is stored or another thread has
  // stored at least as much.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Release(void* p) {
  if (!p) return;
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace kzel::test {

int64_t AllocatedBytes() { return g_live.load(); }

// The peak restarts from the bytes held now. It is one counter for the whole process, so calls
// must not nest or overlap, and allocations of other threads count too.
int64_t PeakDuring(const std::function<void()>& f) {
  const int64_t before = g_live.load();
  g_peak.store(before);
  f();
  return g_peak.load() - before;
}

int64_t AllocatedDuring(const std::function<void()>& f) {
  // Release never lowers this counter, so memory freed and allocated again inside f counts each
  // time.
  const int64_t before = g_handed_out.load();
  f();
  return g_handed_out.load() - before;
}

RefusedAllocations::RefusedAllocations(size_t least) { g_refused_from = least; }
RefusedAllocations::~RefusedAllocations() { g_refused_from = 0; }

}  // namespace kzel::test
