// \file
// \brief Whole-file duplicates: groups candidate entries by size, hashes
// them (CRC-32C of the first 64 KiB, then of the whole file where the
// prefixes collide) and compares byte for byte, so that every later copy
// points straight at the first file of its identical set.
//
// Contents are read only through the run's parts reader.  Results do not
// depend on the thread count; on failure no entry is changed and the
// message names the lowest entry that could not be read.
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/crc32c.hpp"
#include "base/error.hpp"
#include "engine/compress/compress_run.hpp"
#include "base/parallel_work.hpp"

namespace kzel {
namespace {

constexpr uint64_t kPrefix = 65536;
constexpr uint64_t kPiece = 1 << 20;

bool IsContentFile(const Entry& e) { return !e.is_folder && e.link.empty() && e.size != 0; }

// The read buffers of one search, each lent to one read of a file at a
// time: a few per thread instead of fresh ones per file.  A fresh mebibyte
// is zero-filled page by page and, once freed, often handed back to the
// system at once, so with files held in memory (where a read is a copy)
// fresh buffers cost more than the reads themselves.
class ReadBuffers {
 public:
  // A buffer of kPiece bytes, lent until the holder goes.
  class Lent {
   public:
    explicit Lent(ReadBuffers& owner) : owner_(owner), bytes_(owner.Take()) {}
    ~Lent() { owner_.Give(std::move(bytes_)); }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    uint8_t* data() { return bytes_.data(); }

   private:
    ReadBuffers& owner_;
    std::vector<uint8_t> bytes_;
  };

 private:
  std::vector<uint8_t> Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::vector<uint8_t> bytes = std::move(free_.back());
        free_.pop_back();
        return bytes;
      }
    }
    return std::vector<uint8_t>(kPiece);
  }
  void Give(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(bytes));
  }

  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> free_;
};

// CRC-32C of the first n bytes of entry `file`; false when unreadable or
// cancelled.
bool HashFile(CompressRun& run, ReadBuffers& buffers, uint32_t file, uint64_t n, uint32_t* crc) {
  std::unique_ptr<EntryReader::Handle> handle = run.parts.OpenFile(file);
  if (!handle) return false;
  ReadBuffers::Lent buffer(buffers);
  uint32_t h = 0;
  for (uint64_t at = 0; at < n;) {
    if (run.Cancelled()) return false;
    const uint64_t k = std::min(kPiece, n - at);
    if (!handle->ReadAt(at, buffer.data(), k)) return false;
    h = Crc32c(buffer.data(), k, h);
    at += k;
  }
  *crc = h;
  return true;
}

enum class Same { kYes, kNo, kFailed };

Same CompareFiles(CompressRun& run, ReadBuffers& buffers, uint32_t a, uint32_t b, uint64_t size) {
  std::unique_ptr<EntryReader::Handle> ha = run.parts.OpenFile(a);
  std::unique_ptr<EntryReader::Handle> hb = run.parts.OpenFile(b);
  if (!ha || !hb) return Same::kFailed;
  ReadBuffers::Lent x(buffers), y(buffers);
  for (uint64_t at = 0; at < size;) {
    const uint64_t k = std::min(kPiece, size - at);
    if (!ha->ReadAt(at, x.data(), k) || !hb->ReadAt(at, y.data(), k)) return Same::kFailed;
    if (memcmp(x.data(), y.data(), k) != 0) return Same::kNo;
    at += k;
  }
  return Same::kYes;
}

struct DuplicateSearch {
  std::vector<std::vector<uint32_t>> groups;  ///< candidates of one size, two or more
  std::vector<uint32_t> prefix_hash, full_hash;
  std::vector<uint8_t> failed;
  std::vector<int32_t> result;
  ReadBuffers buffers;
};

// One multi group: keeps the first file of every identical set.
bool CompareGroup(CompressRun& run, DuplicateSearch& s, const std::vector<uint32_t>& group) {
  const uint64_t size = run.entries[group[0]].size;
  std::map<uint32_t, int> prefix_count;
  for (const uint32_t f : group) {
    if (!s.failed[f]) ++prefix_count[s.prefix_hash[f]];
  }
  std::vector<uint32_t> kept;
  for (const uint32_t f : group) {
    if (run.Cancelled()) return false;
    if (s.failed[f]) continue;
    if (size > kPrefix && prefix_count[s.prefix_hash[f]] < 2) continue;
    bool matched = false;
    for (const uint32_t k : kept) {
      if (s.full_hash[k] != s.full_hash[f]) continue;
      const Same same = CompareFiles(run, s.buffers, k, f, size);
      if (same == Same::kFailed) {
        s.failed[f] = 1;
        matched = true;  // not kept either
        break;
      }
      if (same == Same::kYes) {
        s.result[f] = static_cast<int32_t>(k);
        matched = true;
        break;
      }
    }
    if (!matched) kept.push_back(f);
  }
  return true;
}

}  // namespace

bool ForEach(CompressRun& run, uint64_t n, const std::function<bool(uint64_t)>& f) {
  if (n >= 2 && run.threads >= 2) return ParallelFor(n, run.threads, f);
  for (uint64_t i = 0; i < n; ++i) {
    if (!f(i)) return false;
  }
  return true;
}

bool FindDuplicateFiles(CompressRun& run, const std::vector<uint32_t>& candidates, bool count_work) {
  DuplicateSearch s;
  std::map<uint64_t, std::vector<uint32_t>> by_size;
  for (const uint32_t c : candidates) by_size[run.entries[c].size].push_back(c);
  // The stage's count: every candidate's bytes, a file of a size no other
  // has at once, the others as their hashes are taken (the byte-for-byte
  // comparisons of equal hashes are not counted).
  const auto did = [&](uint64_t bytes) {
    if (count_work) run.DidWork(bytes);
  };
  if (count_work) {
    uint64_t total = 0;
    for (const uint32_t c : candidates) total += run.entries[c].size;
    run.PlanWork(total);
  }
  std::vector<uint32_t> flat;
  for (auto& [size, group] : by_size) {
    if (group.size() < 2) {
      did(size);
      continue;
    }
    flat.insert(flat.end(), group.begin(), group.end());
    s.groups.push_back(std::move(group));
  }
  const size_t n = run.entries.size();
  s.prefix_hash.assign(n, 0);
  s.full_hash.assign(n, 0);
  s.failed.assign(n, 0);
  s.result.assign(n, -1);

  ForEach(run, flat.size(), [&](uint64_t i) {
    const uint32_t f = flat[i];
    const uint64_t size = run.entries[f].size;
    if (!HashFile(run, s.buffers, f, std::min(size, kPrefix), &s.prefix_hash[f])) s.failed[f] = 1;
    if (size <= kPrefix) s.full_hash[f] = s.prefix_hash[f];
    did(std::min(size, kPrefix));
    return true;
  });
  std::vector<uint32_t> need_full;
  for (const auto& group : s.groups) {
    const uint64_t size = run.entries[group[0]].size;
    if (size <= kPrefix) continue;
    std::map<uint32_t, int> count;
    for (const uint32_t f : group) ++count[s.prefix_hash[f]];
    for (const uint32_t f : group) {
      if (!s.failed[f] && count[s.prefix_hash[f]] > 1) {
        need_full.push_back(f);
      } else {
        did(size - kPrefix);
      }
    }
  }
  ForEach(run, need_full.size(), [&](uint64_t i) {
    const uint32_t f = need_full[i];
    if (!HashFile(run, s.buffers, f, run.entries[f].size, &s.full_hash[f])) s.failed[f] = 1;
    did(run.entries[f].size - kPrefix);
    return true;
  });
  ForEach(run, s.groups.size(), [&](uint64_t g) { return CompareGroup(run, s, s.groups[g]); });

  if (run.Cancelled()) return Fail(run.error, "cancelled");
  for (size_t i = 0; i < n; ++i) {
    if (s.failed[i]) return Fail(run.error, CannotRead(run, i));
  }
  for (size_t i = 0; i < n; ++i) {
    if (s.result[i] >= 0) run.entries[i].duplicate_of = s.result[i];
  }
  return true;
}

bool FirstDuplicatePass(CompressRun& run) {
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < run.entries.size(); ++i) {
    if (IsContentFile(run.entries[i])) list.push_back(i);
  }
  return FindDuplicateFiles(run, list, true);
}

bool SecondDuplicatePass(CompressRun& run) {
  if (run.recipes.empty()) return true;
  std::set<uint64_t> part_sizes;
  for (uint64_t i = run.parts.first_part; i < run.entries.size(); ++i) {
    if (run.entries[i].size != 0) part_sizes.insert(run.entries[i].size);
  }
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < run.entries.size(); ++i) {
    const Entry& e = run.entries[i];
    if (IsContentFile(e) && e.duplicate_of < 0 && part_sizes.count(e.size)) list.push_back(i);
  }
  // Runs inside the embedded-stream stage, whose count this must not add to.
  return FindDuplicateFiles(run, list, false);
}

void TakeClassesOfDuplicates(CompressRun& run) {
  for (Entry& e : run.entries) {
    if (e.duplicate_of < 0) continue;
    const Entry& original = run.entries[e.duplicate_of];
    e.content_class = original.content_class;
    e.class_source = original.class_source;
  }
}

}  // namespace kzel
