// \file
// \brief The reuse profile: every member is read whole and its anchors
// listed on worker threads (hash restarted at 0 per file); the calling
// thread then walks the anchors in list order through a table of the last
// window, file and position where each value occurred.
//
// A member is held in memory whole by one worker at a time, so the callers
// profile lists of small files only.
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "base/error.hpp"
#include "engine/compress/compress_reuse.hpp"
#include "base/parallel_work.hpp"

namespace kzel {

const uint64_t* GearTable() {
  static const auto table = [] {
    std::vector<uint64_t> t(256);
    uint64_t state = 0;
    for (uint64_t& v : t) {
      state += 0x9E3779B97F4A7C15ull;
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      v = z ^ (z >> 31);
    }
    return t;
  }();
  return table.data();
}

namespace {

struct Anchor {
  uint64_t value;
  uint64_t position;  ///< byte index within its file
};

// Reads member m whole and lists its anchors in position order.
bool ListAnchors(EntryReader& reader, uint32_t file, uint64_t size, const KeepBytes& keep,
                 std::vector<Anchor>* anchors) {
  std::vector<uint8_t> bytes(size);
  if (!reader.ReadAt(file, 0, bytes.data(), size)) return false;
  anchors->reserve(size / 128);
  uint64_t h = 0;
  GearAnchors(bytes.data(), size, &h, [&](uint64_t i, uint64_t v) { anchors->push_back({v, i}); });
  if (keep) keep(file, std::move(bytes));
  return true;
}

// Counts the anchors of every member, in list order, into *profile.
void WalkAnchors(const std::vector<Entry>& entries, const std::vector<uint32_t>& members,
                 std::vector<std::vector<Anchor>>& lists, ReuseProfile* profile) {
  struct Seen {
    uint64_t window;
    uint64_t position;  ///< in the concatenation
    uint64_t member;
  };
  uint64_t total = 0;
  for (const auto& list : lists) total += list.size();
  std::unordered_map<uint64_t, Seen> last;
  last.max_load_factor(1.0f);
  last.reserve(std::max<uint64_t>(total, 1));
  uint64_t base = 0, window = 0, window_size = 0;
  for (uint64_t m = 0; m < members.size(); ++m) {
    const uint64_t size = entries[members[m]].size;
    if (m > 0 && window_size + size > kCutWindow) {
      ++window;
      window_size = 0;
    }
    window_size += size;
    for (const Anchor& a : lists[m]) {
      const uint64_t g = base + a.position;
      ++profile->hashes;
      auto [it, fresh] = last.try_emplace(a.value, Seen{window, g, m});
      if (fresh) continue;
      if (it->second.window != window) ++profile->lost_to_cuts;
      if (it->second.member != m) ++profile->repeats;
      const uint64_t distance = g - it->second.position;
      for (int b = 0; b < 12; ++b) {
        if (distance >= (256ull << 10) << b) ++profile->beyond[b];
      }
      it->second = Seen{window, g, m};
    }
    std::vector<Anchor>().swap(lists[m]);
    base += size;
  }
}

}  // namespace

bool ProfileReuse(EntryReader& reader, const std::vector<Entry>& entries,
                  const std::vector<uint32_t>& members, int threads,
                  const std::atomic<bool>* cancel, const KeepBytes& keep, ReuseProfile* profile,
                  uint32_t* failed) {
  *profile = ReuseProfile();
  std::vector<std::vector<Anchor>> lists(members.size());
  // The first member in list order among those that failed: the workers
  // stop at different points from run to run.
  std::atomic<uint64_t> first_failed{~0ull};
  const bool listed = ParallelFor(members.size(), threads, [&](uint64_t m) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    const uint32_t file = members[m];
    if (ListAnchors(reader, file, entries[file].size, keep, &lists[m])) return true;
    for (uint64_t seen = first_failed.load(); m < seen && !first_failed.compare_exchange_weak(seen, m);) {
    }
    return false;
  });
  if (!listed) {
    if (failed) *failed = first_failed.load() < members.size() ? members[first_failed.load()] : kNoIndex;
    return false;
  }
  WalkAnchors(entries, members, lists, profile);
  return true;
}

bool ProfileReuse(CompressRun& run, const std::vector<uint32_t>& list, int content_class,
                  bool ordering, ReuseProfile* profile) {
  const double start = Now();
  // The similarity ordering has offered these contents already.
  const std::vector<std::string>* codecs =
      run.settings.tier ? &run.settings.tier->class_codecs[content_class] : nullptr;
  const bool ordered_class = ordering && (content_class == 0 || content_class == 4 || content_class == 5) &&
                             codecs && !codecs->empty() && codecs->front().rfind("zelcm", 0) == 0;
  KeepBytes keep;
  if (!ordered_class) keep = [&run](uint64_t file, std::vector<uint8_t>&& bytes) { run.parts.Hold(file, std::move(bytes)); };
  uint32_t failed = kNoIndex;
  if (!ProfileReuse(run.parts, run.entries, list, run.threads, run.settings.cancel, keep, profile,
                    &failed)) {
    if (run.Cancelled() || failed == kNoIndex) return Fail(run.error, "cancelled");
    return Fail(run.error, CannotRead(run, failed));
  }
  run.times[kTimeProfiling] += Now() - start;
  if (run.settings.knobs.group_debug) {
    uint64_t bytes = 0;
    for (const uint32_t i : list) bytes += run.entries[i].size;
    std::fprintf(stderr,
                 "reuse: class %d, %zu files, %llu bytes: %llu hashes, %llu lost to the cuts, "
                 "beyond 16/32/64/128 MiB %llu/%llu/%llu/%llu\n",
                 content_class, list.size(), static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(profile->hashes),
                 static_cast<unsigned long long>(profile->lost_to_cuts),
                 static_cast<unsigned long long>(profile->beyond[6]),
                 static_cast<unsigned long long>(profile->beyond[7]),
                 static_cast<unsigned long long>(profile->beyond[8]),
                 static_cast<unsigned long long>(profile->beyond[9]));
  }
  return true;
}

}  // namespace kzel
