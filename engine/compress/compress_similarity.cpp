// \file
// \brief Similarity ordering of one group of files: each file becomes the
// set of hashes of its words (runs of 4 or more ASCII letters, case
// folded); words shared by a few files of the group link them; the group is
// split in two again and again, moving files so that linked files share a
// half.  The halves, joined from the smallest pieces up, give the order.
//
// Integer arithmetic only (a fixed-point logarithm table), so the order is
// the same on every build and for every thread count.  Lists of 2048 or
// more files split their left half on a thread of their own.
#include <algorithm>
#include <future>
#include <thread>

#include "engine/compress/compress_orderings.hpp"

namespace kzel {

uint64_t FixedLog2(uint64_t x) {
  if (x == 0) return 0;
  const int e = 63 - __builtin_clzll(x);
  uint64_t m = e > 31 ? x >> (e - 31) : x << (31 - e);
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    const uint64_t p = m * m;
    bits <<= 1;
    if (p >= (1ull << 63)) {
      bits |= 1;
      m = p >> 32;
    } else {
      m = p >> 31;
    }
  }
  return static_cast<uint64_t>(e) * 65536 + bits;
}

namespace {

// Runs f(i) for i < count on min(count, threads) threads until cancelled.
void Each(uint64_t count, int threads, const std::atomic<bool>* cancel,
          const std::function<void(uint64_t)>& f) {
  const uint64_t t = std::min<uint64_t>(count, static_cast<uint64_t>(std::max(threads, 1)));
  std::atomic<uint64_t> next{0};
  const auto run = [&] {
    for (;;) {
      if (cancel && cancel->load()) return;
      const uint64_t i = next.fetch_add(1);
      if (i >= count) return;
      f(i);
    }
  };
  std::vector<std::thread> workers;
  struct Joiner {
    std::vector<std::thread>& w;
    ~Joiner() {
      for (auto& t : w) t.join();
    }
  } joiner{workers};
  for (uint64_t k = 1; k < t; ++k) workers.emplace_back(run);  // may throw system_error
  run();
}

struct Graph {
  std::vector<uint32_t> offsets;  ///< n + 1: ids of item i are ids[offsets[i] .. offsets[i+1])
  std::vector<uint32_t> ids;      ///< value ids, item after item, ascending within an item
  std::vector<uint64_t> weights;  ///< max(size, 1)
  std::vector<uint64_t> log;      ///< n + 3 entries: log[i] = lg(i), log[0] = 0
  uint32_t values = 0;            ///< K
};

struct Scratch {
  std::vector<uint32_t> count;  ///< per value id; 0 between uses
  std::vector<int32_t> local;   ///< per value id; -1 between uses
};

bool IsCancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// The local values of a list: per position, its item's ids shared with
// another item of the list, renumbered 0..k-1.
std::vector<std::vector<uint32_t>> LocalValues(const Graph& g, const std::vector<uint32_t>& list,
                                               Scratch& s, uint32_t* k) {
  std::vector<uint32_t> seen;
  for (const uint32_t item : list) {
    for (uint32_t p = g.offsets[item]; p < g.offsets[item + 1]; ++p) {
      if (s.count[g.ids[p]]++ == 0) seen.push_back(g.ids[p]);
    }
  }
  *k = 0;
  for (const uint32_t id : seen) {
    if (s.count[id] > 1) s.local[id] = static_cast<int32_t>((*k)++);
  }
  std::vector<std::vector<uint32_t>> lists(list.size());
  for (size_t j = 0; j < list.size(); ++j) {
    for (uint32_t p = g.offsets[list[j]]; p < g.offsets[list[j] + 1]; ++p) {
      if (s.local[g.ids[p]] >= 0) lists[j].push_back(static_cast<uint32_t>(s.local[g.ids[p]]));
    }
  }
  for (const uint32_t id : seen) {
    s.count[id] = 0;
    s.local[id] = -1;
  }
  return lists;
}

// One improvement round: moves the best pairs across; false when nothing moved.
bool Improve(const Graph& g, const std::vector<uint32_t>& list,
             const std::vector<std::vector<uint32_t>>& locals, uint32_t k,
             std::vector<uint8_t>& side) {
  const auto lg = [](uint64_t x) { return static_cast<int64_t>(FixedLog2(x)); };
  const auto T = [&](uint64_t x) { return static_cast<int64_t>(g.log[x]); };
  std::vector<int64_t> a(k, 0), b(k, 0);
  uint64_t WA = 0, WB = 0;
  int64_t DA = 0, DB = 0;
  for (size_t j = 0; j < list.size(); ++j) {
    std::vector<int64_t>& c = side[j] ? b : a;
    for (const uint32_t u : locals[j]) ++c[u];
    (side[j] ? WB : WA) += g.weights[list[j]];
    (side[j] ? DB : DA) += static_cast<int64_t>(locals[j].size());
  }
  const int64_t LA = lg(std::max<uint64_t>(WA, 1)), LB = lg(std::max<uint64_t>(WB, 1));
  std::vector<int64_t> GA(k), GB(k);
  for (uint32_t u = 0; u < k; ++u) {
    const int64_t x = a[u], y = b[u];
    const int64_t base = (x > 0 ? x * (LA - T(x + 1)) : 0) + (y > 0 ? y * (LB - T(y + 1)) : 0);
    GA[u] = base - (x >= 2 ? (x - 1) * (LA - T(x)) : 0) - (y + 1) * (LB - T(y + 2));
    GB[u] = base - (x + 1) * (LA - T(x + 2)) - (y >= 2 ? (y - 1) * (LB - T(y)) : 0);
  }
  std::vector<int64_t> gain(list.size());
  std::vector<size_t> sa, sb;
  for (size_t j = 0; j < list.size(); ++j) {
    const uint64_t w = g.weights[list[j]];
    const int64_t h = static_cast<int64_t>(locals[j].size());
    int64_t sum = 0;
    for (const uint32_t u : locals[j]) sum += side[j] ? GB[u] : GA[u];
    if (!side[j]) {
      gain[j] = sum - (lg(WA - w) - LA) * (DA - h) -
                (lg(std::max<uint64_t>(WB + w, 1)) - LB) * (DB + h);
      sa.push_back(j);
    } else {
      gain[j] = sum - (lg(WB - w) - LB) * (DB - h) -
                (lg(std::max<uint64_t>(WA + w, 1)) - LA) * (DA + h);
      sb.push_back(j);
    }
  }
  const auto by_gain = [&](size_t x, size_t y) { return gain[x] > gain[y]; };
  std::stable_sort(sa.begin(), sa.end(), by_gain);
  std::stable_sort(sb.begin(), sb.end(), by_gain);
  const size_t q = std::min(sa.size(), sb.size());
  size_t t = 0;
  while (t < q && gain[sa[t]] + gain[sb[t]] > 0) ++t;
  for (size_t i = 0; i < t; ++i) {
    side[sa[i]] = 1;
    side[sb[i]] = 0;
  }
  return t != 0;
}

std::vector<uint32_t> Split(const Graph& g, std::vector<uint32_t> list, Scratch& s,
                            const std::atomic<bool>* cancel) {
  const size_t m = list.size();
  if (m <= 8 || IsCancelled(cancel)) return list;
  if (s.count.size() < g.values) {
    s.count.resize(g.values, 0);
    s.local.resize(g.values, -1);
  }
  uint32_t k = 0;
  const std::vector<std::vector<uint32_t>> locals = LocalValues(g, list, s, &k);
  std::vector<uint8_t> side(m, 0);
  for (size_t j = m / 2; j < m; ++j) side[j] = 1;
  for (int round = 0; round < 20; ++round) {
    if (IsCancelled(cancel)) return list;
    if (!Improve(g, list, locals, k, side)) break;
  }
  std::vector<uint32_t> left, right;
  for (size_t j = 0; j < m; ++j) (side[j] ? right : left).push_back(list[j]);
  if (m <= 2047) {
    left = Split(g, std::move(left), s, cancel);
    right = Split(g, std::move(right), s, cancel);
  } else {
    auto task = std::async(std::launch::async, [&g, cancel, l = std::move(left)]() mutable {
      Scratch own;
      return Split(g, std::move(l), own, cancel);
    });
    right = Split(g, std::move(right), s, cancel);
    left = task.get();
  }
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// The sorted distinct FNV-1a hashes of the case-folded letter runs of 4 or more.
std::vector<uint64_t> Sketch(const std::vector<uint8_t>& bytes) {
  std::vector<uint64_t> hashes;
  const auto is_letter = [](uint8_t c) { return (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A); };
  size_t i = 0;
  while (i < bytes.size()) {
    if (!is_letter(bytes[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    uint64_t h = 0xCBF29CE484222325ull;
    while (end < bytes.size() && is_letter(bytes[end])) {
      h = (h ^ (bytes[end] | 0x20)) * 0x100000001B3ull;
      ++end;
    }
    if (end - i >= 4) hashes.push_back(h);
    i = end;
  }
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

}  // namespace

std::vector<uint32_t> OrderBySimilarity(const std::vector<uint64_t>& items, int threads,
                                        const SimilarityLoad& load, const SimilarityStore& store,
                                        const std::atomic<bool>* cancel) {
  const uint64_t n = items.size();
  std::vector<uint32_t> identity(n);
  for (uint64_t i = 0; i < n; ++i) identity[i] = static_cast<uint32_t>(i);
  if (n <= 8) return identity;

  std::vector<std::vector<uint64_t>> sketches(n);
  Each(n, threads, cancel, [&](uint64_t i) {
    std::vector<uint8_t> bytes;
    if (!load(i, &bytes)) return;
    sketches[i] = Sketch(bytes);
    if (store && bytes.size() == items[i]) store(i, std::move(bytes));
  });
  if (IsCancelled(cancel)) return identity;

  std::vector<std::vector<uint64_t>> buckets(256), kept(256);
  for (const auto& sketch : sketches) {
    for (const uint64_t v : sketch) buckets[v >> 56].push_back(v);
  }
  const uint64_t limit = std::max<uint64_t>(n, 40);
  Each(256, threads, cancel, [&](uint64_t b) {
    std::vector<uint64_t>& values = buckets[b];
    std::sort(values.begin(), values.end());
    for (size_t i = 0; i < values.size();) {
      size_t j = i;
      while (j < values.size() && values[j] == values[i]) ++j;
      const uint64_t c = j - i;
      if (c >= 2 && 20 * c <= limit) kept[b].push_back(values[i]);
      i = j;
    }
    std::vector<uint64_t>().swap(values);
  });
  if (IsCancelled(cancel)) return identity;
  std::vector<uint64_t> shared;
  for (const auto& k : kept) shared.insert(shared.end(), k.begin(), k.end());

  std::vector<std::vector<uint32_t>> item_ids(n);
  Each(n, threads, cancel, [&](uint64_t i) {
    for (const uint64_t v : sketches[i]) {
      const auto it = std::lower_bound(shared.begin(), shared.end(), v);
      if (it != shared.end() && *it == v) item_ids[i].push_back(static_cast<uint32_t>(it - shared.begin()));
    }
    std::vector<uint64_t>().swap(sketches[i]);
  });
  if (IsCancelled(cancel)) return identity;

  Graph g;
  g.offsets.push_back(0);
  for (uint64_t i = 0; i < n; ++i) {
    g.ids.insert(g.ids.end(), item_ids[i].begin(), item_ids[i].end());
    g.offsets.push_back(static_cast<uint32_t>(g.ids.size()));
    g.weights.push_back(std::max<uint64_t>(items[i], 1));
  }
  g.log.resize(n + 3);
  for (uint64_t i = 0; i < n + 3; ++i) g.log[i] = FixedLog2(i);
  g.values = static_cast<uint32_t>(shared.size());

  Scratch scratch;
  std::vector<uint32_t> order = Split(g, identity, scratch, cancel);
  return IsCancelled(cancel) ? identity : order;
}

}  // namespace kzel
