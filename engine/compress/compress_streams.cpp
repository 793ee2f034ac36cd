// \file
// \brief Stream forming: the files of one content class and hint byte
// become streams.  Files under 4 MiB are sorted by extension and name,
// ordered by similarity when the tier codes the class with a
// context-mixing codec, and packed greedily into streams of 32 MiB, or into
// one long-range stream of up to 1 GiB when a reuse profile shows that they
// repeat each other's content; every larger file (or group of large files)
// forms a stream of its own.
//
// The stream table grows class by class, hint by hint, small-file streams
// before large-file streams; no later stage reorders it.
#include <cstdlib>
#include <unordered_map>

#include "base/error.hpp"
#include "engine/compress/compress_orderings.hpp"
#include "engine/compress/compress_reuse.hpp"
#include "engine/compress/compress_run.hpp"
#include "base/parallel_work.hpp"

namespace kzel {
namespace {

constexpr uint64_t kSmallFile = 4ull << 20;
constexpr uint64_t kStreamTarget = 32ull << 20;
constexpr uint64_t kLongRangeTarget = 1ull << 30;
constexpr uint64_t kMostHeld = 512ull << 20;
constexpr uint8_t kLastHint[6] = {1, 8, 2, 1, 0, 0};

bool IsStreamMember(const Entry& e) {
  return !e.is_folder && e.link.empty() && e.size > 0 && e.duplicate_of < 0 && !e.has_parts;
}

const std::string* FirstClassCodec(const CompressRun& run, int c) {
  if (!run.settings.tier) return nullptr;
  const auto& list = run.settings.tier->class_codecs[c];
  return list.empty() ? nullptr : &list.front();
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

struct Forming {
  bool ordering = false;  ///< ordering by similarity allowed
};

void EnableHeldCopies(CompressRun& run, const Forming& f) {
  const bool long_range = run.settings.codec.empty() && run.settings.block_limit == 0 &&
                          run.settings.tier && !run.settings.tier->escalate_codec.empty();
  if (!f.ordering && !long_range) return;
  std::lock_guard<std::mutex> lock(run.parts.mutex());
  run.parts.held.assign(run.entries.size(), {});
  run.parts.held_flags.assign(run.entries.size(), 0);
  run.parts.hold_budget = std::min(run.budget / 4, kMostHeld);
}

// The long-range base digit of class c, or 0 when the variant is left out
// (-1 in the rules is kept as 1 here: any value but 6 and 8).
int BaseDigit(const CompressRun& run, int c) {
  if (!run.TierMode() || run.settings.block_limit != 0) return 0;
  const std::string* first = FirstClassCodec(run, c);
  if (first && (*first == "zelcm-bal" || *first == "zelcm-max")) return 6;
  if (first && *first == "zelcm-super") return 8;
  if (!run.settings.tier->escalate_codec.empty() && (c == 1 || c == 2 || c == 4)) return 1;
  return 0;
}

bool RepeatsAtLeast(const ReuseProfile& p, uint64_t percent) {
  return p.hashes != 0 && p.repeats * 100 >= p.hashes * percent;
}

// Steps of the long-range variant: the digit (7..9), or 0 when left out.
// May replace the list by a similarity-ordered copy.
bool LongRangeDigit(CompressRun& run, const Forming& f, int c, int base, bool ordered,
                    std::vector<uint32_t>& list, uint64_t total, int* digit) {
  *digit = 0;
  if (total <= kStreamTarget) return true;
  ReuseProfile profile;
  if (!ProfileReuse(run, list, c, f.ordering, &profile)) return false;
  if (!ordered && list.size() > 8) {
    if (profile.hashes == 0 || profile.hashes * 6 > profile.repeats * 100) return true;
    if (!RepeatsAtLeast(profile, 12)) {
      std::vector<uint32_t> copy = list;
      if (!OrderGroupBySimilarity(run, copy, false)) return Fail(run.error, "cancelled");
      ReuseProfile second;
      if (!ProfileReuse(run, copy, c, f.ordering, &second)) return false;
      if (RepeatsAtLeast(second, 12)) {
        list = std::move(copy);
        profile = second;
      }
    }
  }
  if (!RepeatsAtLeast(profile, 12)) return true;
  const bool beyond64 = profile.beyond[8] * 100 > profile.hashes;   // above 64 MiB
  const bool beyond32 = profile.beyond[7] * 100 > profile.hashes;   // above 32 MiB
  if (base == 8) {
    *digit = beyond64 ? 9 : 8;
  } else {
    *digit = !beyond32 ? 7 : (beyond64 ? 9 : 8);
  }
  return true;
}

bool FormSmallStreams(CompressRun& run, const Forming& f, int c, int h,
                      std::vector<uint32_t>& small) {
  SortByExtensionName(small, run.entries);
  const std::string* first = FirstClassCodec(run, c);
  bool ordered = false;
  if (small.size() > 8 && f.ordering && (c == 0 || c == 4 || c == 5) && first &&
      StartsWith(*first, "zelcm")) {
    if (!OrderGroupBySimilarity(run, small, !(c == 0 && h == 1))) return Fail(run.error, "cancelled");
    ordered = true;
  }
  StreamRecord proto;
  proto.content_class = static_cast<uint8_t>(c);
  proto.subkind = static_cast<uint8_t>(h);
  uint64_t target = kStreamTarget;
  if (const int base = BaseDigit(run, c)) {
    uint64_t total = 0;
    for (const uint32_t i : small) total += run.entries[i].size;
    int digit = 0;
    if (!LongRangeDigit(run, f, c, base, ordered, small, total, &digit)) return false;
    if (digit) {
      proto.escalate = 1;
      proto.level = static_cast<uint8_t>(digit);
      target = kLongRangeTarget;
    }
  }
  StreamRecord stream = proto;
  for (const uint32_t i : small) {
    const uint64_t size = run.entries[i].size;
    if (!stream.members.empty() && stream.size + size > target) {
      run.streams.push_back(std::move(stream));
      run.grouped.push_back(0);
      stream = proto;
    }
    stream.members.push_back(i);
    stream.size += size;
  }
  if (!stream.members.empty()) {
    run.streams.push_back(std::move(stream));
    run.grouped.push_back(0);
  }
  return true;
}

// One stream per group root (or ungrouped file), in the order the roots
// come; a file whose root is not among the files leads a stream of its own,
// so no file is ever left out.
void FormLargeStreams(CompressRun& run, int c, int h, const std::vector<uint32_t>& large) {
  std::unordered_map<uint32_t, size_t> slot_of_root;
  std::vector<StreamRecord> formed;
  const auto root_of = [&](uint32_t x) {
    const uint32_t parent = run.group_parent.empty() ? kNoIndex : run.group_parent[x];
    return parent == kNoIndex ? x : parent;
  };
  for (const uint32_t x : large) {
    if (root_of(x) != x) continue;
    slot_of_root.emplace(x, formed.size());
    formed.emplace_back();
  }
  for (const uint32_t y : large) {
    auto found = slot_of_root.find(root_of(y));
    if (found == slot_of_root.end()) {
      found = slot_of_root.emplace(y, formed.size()).first;
      formed.emplace_back();
    }
    formed[found->second].members.push_back(y);
  }
  for (StreamRecord& stream : formed) {
    stream.content_class = static_cast<uint8_t>(c);
    stream.subkind = static_cast<uint8_t>(h);
    SortByExtensionName(stream.members, run.entries);
    for (const uint32_t y : stream.members) stream.size += run.entries[y].size;
    run.grouped.push_back(stream.members.size() > 1);
    run.streams.push_back(std::move(stream));
  }
}

}  // namespace

bool OrderGroupBySimilarity(CompressRun& run, std::vector<uint32_t>& list, bool keep) {
  const double start = Now();
  std::vector<uint64_t> sizes;
  for (const uint32_t i : list) sizes.push_back(run.entries[i].size);
  const SimilarityLoad load = [&](uint64_t k, std::vector<uint8_t>* out) {
    const uint32_t file = list[k];
    out->resize(run.entries[file].size);
    return run.parts.ReadAt(file, 0, out->data(), out->size());
  };
  SimilarityStore store;
  if (keep) store = [&](uint64_t k, std::vector<uint8_t>&& bytes) { run.parts.Hold(list[k], std::move(bytes)); };
  const std::vector<uint32_t> order = OrderBySimilarity(sizes, run.threads, load, store, run.settings.cancel);
  if (run.Cancelled()) return false;
  std::vector<uint32_t> reordered(list.size());
  for (size_t k = 0; k < order.size(); ++k) reordered[k] = list[order[k]];
  list = std::move(reordered);
  run.times[kTimeOrdering] += Now() - start;
  return true;
}

bool FormStreams(CompressRun& run) {
  Forming f;
  f.ordering = run.TierMode() && run.settings.tier->order_files && !run.settings.knobs.no_order;
  EnableHeldCopies(run, f);
  if (run.hints.size() < run.entries.size()) run.hints.resize(run.entries.size(), 0);
  for (int c = 0; c < 6; ++c) {
    for (int h = 0; h <= kLastHint[c]; ++h) {
      std::vector<uint32_t> small, large;
      for (uint32_t i = 0; i < run.entries.size(); ++i) {
        const Entry& e = run.entries[i];
        if (!IsStreamMember(e) || e.content_class != c || run.hints[i] != h) continue;
        (e.size < kSmallFile ? small : large).push_back(i);
      }
      if (!FormSmallStreams(run, f, c, h, small)) return false;
      FormLargeStreams(run, c, h, large);
    }
  }
  return true;
}

}  // namespace kzel
