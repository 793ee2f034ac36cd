// \file
// \brief The entry points of the x64+unwind filter and the check that
// keeps a forward transform only when it provably inverts.
//
// The forward direction logs every range it writes; the inverse runs on
// the result with a log of its own; the transform stays when (1) the
// forward ranges do not overlap, (2) every inverse write falls inside one
// forward range, and (3) afterwards every forward range holds its original
// bytes again.  Then the inverse's writes are undone and the transformed
// image remains.  Any other outcome undoes both logs, newest first, which
// leaves the image byte for byte as it came.
#include "filters/x64_unwind_filter.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "filters/x64_pe_layout.hpp"
#include "filters/x64_unwind_table.hpp"

namespace kzel {
namespace {

constexpr uint64_t kCandidateHead = 4096;

// Positions of the forward ranges in ascending order (ties by log order).
std::vector<std::pair<uint64_t, size_t>> SortedRanges(const ChangeLog& log) {
  std::vector<std::pair<uint64_t, size_t>> order(log.positions.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = {log.positions[i], i};
  std::sort(order.begin(), order.end());
  return order;
}

bool RangesOverlap(const ChangeLog& log, const std::vector<std::pair<uint64_t, size_t>>& order) {
  for (size_t k = 1; k < order.size(); ++k) {
    const size_t before = order[k - 1].second;
    if (order[k].first < log.positions[before] + log.lengths[before]) return true;
  }
  return false;
}

// Every inverse range lies inside the forward range that starts closest
// at or before it.
bool InverseContained(const ChangeLog& forward, const std::vector<std::pair<uint64_t, size_t>>& order,
                      const ChangeLog& inverse) {
  for (size_t i = 0; i < inverse.positions.size(); ++i) {
    const uint64_t at = inverse.positions[i];
    const auto after = std::upper_bound(order.begin(), order.end(), std::make_pair(at, SIZE_MAX));
    if (after == order.begin()) return false;
    const size_t f = std::prev(after)->second;
    if (at + inverse.lengths[i] > forward.positions[f] + forward.lengths[f]) return false;
  }
  return true;
}

bool OriginalRestored(const uint8_t* image, const ChangeLog& forward) {
  for (size_t i = 0; i < forward.positions.size(); ++i) {
    if (std::memcmp(image + forward.positions[i], forward.store.data() + forward.offsets[i], forward.lengths[i])) {
      return false;
    }
  }
  return true;
}

// The stamp's variant when the image parses and carries a stamp the
// inverse knows.
bool ReadStamp(const uint8_t* image, uint64_t n, PeLayout* layout, uint32_t* variant) {
  if (n < 64 || image[0] != 'M' || image[1] != 'Z' || !ParsePeHeaders(layout, image, n)) return false;
  const uint32_t stamp = LoadLe32(image + StampOffset(*layout));
  *variant = StampVersion(stamp);
  return IsStamp(stamp) && *variant <= kMaxStampVersion;
}

}  // namespace

bool ApplyX64UnwindSafely(uint8_t* image, size_t n) {
  X64UnwindScratch& scratch = ThisThreadX64UnwindScratch();
  ChangeLog& forward = scratch.forward;
  ChangeLog& inverse = scratch.inverse;
  forward.Clear();
  inverse.Clear();
  const auto reject = [&] {
    inverse.Undo(image);
    forward.Undo(image);
    return false;
  };
  if (!TransformX64Unwind(image, n)) return reject();
  const std::vector<std::pair<uint64_t, size_t>> order = SortedRanges(forward);
  if (RangesOverlap(forward, order)) return reject();
  PeLayout layout;
  uint32_t variant = 0;
  if (!ReadStamp(image, n, &layout, &variant)) return reject();
  if (!RestoreX64Unwind(image, layout, variant, &inverse)) return reject();
  if (!InverseContained(forward, order, inverse) || !OriginalRestored(image, forward)) return reject();
  inverse.Undo(image);
  return true;
}

void FilterX64Unwind(uint8_t* image, size_t n) {
  if (n < 64) return;
  if (IsX64UnwindCandidate(image, std::min<uint64_t>(n, kCandidateHead)) != 1) return;
  ApplyX64UnwindSafely(image, n);
}

void UnfilterX64Unwind(uint8_t* data, size_t n) {
  PeLayout layout;
  uint32_t variant = 0;
  if (!ReadStamp(data, n, &layout, &variant)) return;
  RestoreX64Unwind(data, layout, variant, nullptr);
}

}  // namespace kzel
