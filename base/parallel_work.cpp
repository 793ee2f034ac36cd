// \file
// \brief Parallel helpers: see parallel_work.hpp.
#include "base/parallel_work.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <system_error>
#include <thread>

#include "base/machine_probe.hpp"

namespace kzel {

bool ParallelFor(uint64_t n, int threads, const std::function<bool(uint64_t)>& f) {
  if (n < 2 || threads < 2) {
    // The serial path runs in index order and stops at the first false.
    for (uint64_t i = 0; i < n; ++i)
      if (!f(i)) return false;
    return true;
  }
  std::atomic<uint64_t> next{0};
  std::atomic<bool> ok{true};
  const auto loop = [&] {
    // Relaxed order is enough: seeing the stop late only costs some extra items, and an item
    // already running is not interrupted.
    while (ok.load(std::memory_order_relaxed)) {
      // The atomic increment gives each index to one thread only; next may run past n by one step
      // per thread.
      const uint64_t i = next.fetch_add(1);
      if (i >= n) return;
      if (!f(i)) {
        ok.exchange(false);
        return;
      }
    }
  };
  std::vector<std::thread> helpers;
  const uint64_t count = std::min<uint64_t>(n, static_cast<uint64_t>(threads));
  try {
    for (uint64_t t = 1; t < count; ++t) helpers.emplace_back(loop);
  } catch (const std::system_error&) {
    // Fewer threads than asked: the ones that started and the caller share
    // the items.
  }
  loop();
  // The helpers use next, ok and f by reference, so all must be joined before this function
  // returns.
  for (auto& h : helpers) h.join();
  return ok.load();
}

std::vector<uint64_t> WorkOrder(const std::vector<double>& times, int threads,
                                const std::function<bool(size_t)>& eligible) {
  const size_t n = times.size();
  std::vector<uint64_t> order;
  order.reserve(n);
  if (threads < 2 || n < 2) {
    for (size_t i = 0; i < n; ++i) order.push_back(i);
    return order;
  }
  // Half of one thread's share. Times 1, 1, 8, 2 on 2 threads total 12, so the threshold is 3 and,
  // if block 2 is eligible, the order is 2, 0, 1, 3.
  const double threshold = std::accumulate(times.begin(), times.end(), 0.0) / threads * 0.5;
  std::vector<uint64_t> first;
  // When all estimates are zero the threshold is zero too; the test for times above zero then
  // keeps plain block order.
  for (size_t i = 0; i < n; ++i)
    if (times[i] >= threshold && times[i] > 0 && eligible(i)) first.push_back(i);
  // The sort is not stable, so blocks with equal times may start in either order.
  std::sort(first.begin(), first.end(), [&](uint64_t a, uint64_t b) { return times[a] > times[b]; });
  if (first.size() > static_cast<size_t>(threads)) first.resize(static_cast<size_t>(threads));
  std::vector<bool> taken(n, false);
  for (uint64_t i : first) {
    order.push_back(i);
    taken[i] = true;
  }
  for (size_t i = 0; i < n; ++i)
    if (!taken[i]) order.push_back(i);
  return order;
}

uint64_t DefaultMemoryBudgetFor(uint64_t available) {
  if (available == 0) return 0x80000000ull;
  // Dividing before multiplying keeps the product from overflowing.
  return std::max<uint64_t>(available / 4 * 3, 0x10000000ull);
}

uint64_t DefaultMemoryBudget() { return DefaultMemoryBudgetFor(AvailableMemory()); }

std::string MemoryNeedMessage(bool extract, uint64_t bytes) {
  char size[64];
  if (bytes < (1ull << 30)) {
    // Adding 512 KiB rounds to the nearest MiB, so a size just under 1 GiB prints as "1024 MiB".
    std::snprintf(size, sizeof size, "%llu MiB", static_cast<unsigned long long>((bytes + (512u << 10)) >> 20));
  } else {
    // Tenths of a GiB, to the nearest tenth; 10 x bytes cannot overflow for
    // any block a codec accepts, and saturates otherwise.
    const unsigned __int128 t = (static_cast<unsigned __int128>(bytes) * 10 + (512ull << 20)) >> 30;
    // t counts tenths: 1.5 GiB gives 15, printed as "1.5".
    std::snprintf(size, sizeof size, "%llu.%llu GiB", static_cast<unsigned long long>(t / 10),
                  static_cast<unsigned long long>(t % 10));
  }
  return std::string("not enough memory to ") + (extract ? "extract" : "compress") +
         ": a block needs about " + size +
         (extract ? " (close other programs, or extract on a computer with more memory)"
                  : " (close other programs, or use a lower level)");
}

}  // namespace kzel
