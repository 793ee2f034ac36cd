// \file
// \brief RebuildStreams: the prefix checks, the dispatch on the recipe
// kind, the gathered-pieces kind, and the final test every kind shares (the
// recipe used up exactly, the output exactly the expected size).
#include <algorithm>
#include <utility>

#include "rebuild/common/cancel_flag.hpp"
#include "rebuild/common/recipe_kinds.hpp"
#include "rebuild/stream_recreation.hpp"

namespace kzel {
namespace {

// Kind 3: an inner recipe's output taken in pieces, which together must
// cover it exactly once.
bool RebuildGathered(const std::vector<uint8_t>& data, Reader& reader, uint64_t expected,
                     std::vector<uint8_t>* out, const std::atomic<bool>* cancel) {
  // The inner recipe is a complete recipe of its own, with its own kind and version bytes, and is
  // run through RebuildStreams again.
  const std::vector<uint8_t> inner = reader.Bytes(expected);
  // Refusing a gathered recipe inside another keeps the recursion to one level.
  if (!reader.ok() || inner.size() < 2 || inner[0] == kRecipeGathered) return false;
  std::vector<uint8_t> whole;
  // Success also means whole holds exactly expected bytes, so the piece checks below can use
  // expected as its bound.
  if (!RebuildStreams(data, inner.data(), inner.size(), expected, &whole, cancel)) return false;
  const uint64_t count = reader.Varint();
  // A piece takes at least two bytes, one per varint, so a count beyond half of what is left is
  // refused before it sizes the reserve.
  if (!reader.ok() || count < 1 || count > expected || count > reader.left() / 2) return false;
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  pieces.reserve(static_cast<size_t>(count));
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t offset = reader.Varint();
    const uint64_t length = reader.Varint();
    // The subtractions cannot wrap: offset is checked first, and out starts empty and never grows
    // past expected.
    if (!reader.ok() || offset > expected || length < 1 || length > expected - offset ||
        length > expected - out->size()) {
      return false;
    }
    pieces.emplace_back(offset, length);
    out->insert(out->end(), whole.begin() + static_cast<ptrdiff_t>(offset),
                whole.begin() + static_cast<ptrdiff_t>(offset + length));
  }
  // Output keeps recipe order; only the check needs sorting. With expected 10, pieces (6,4) and
  // (0,6) sort to 0..6 and 6..10 and pass, while (0,5) twice fails because the second offset is 0,
  // not 5.
  std::sort(pieces.begin(), pieces.end());
  uint64_t total = 0;
  for (const auto& [offset, length] : pieces) {
    if (offset != total) return false;
    total += length;
  }
  return total == expected;
}

}  // namespace

bool RebuildStreams(const std::vector<uint8_t>& input, const uint8_t* data, size_t n,
                    uint64_t expected, std::vector<uint8_t>* out, const std::atomic<bool>* cancel) {
  // Early refusals leave out empty, but a failure after the dispatch can leave partial output in
  // it.
  out->clear();
  if (CancelRequested(cancel) || input.size() > kMaxStreamBytes) return false;
  // The check on n must come before data[1] and data[0] are read.
  if (expected > kMaxStreamBytes || n < 2 || n > kMaxStreamBytes) return false;
  if (data[1] != kRecipeVersion) return false;
  Reader reader(data + 2, n - 2);
  const size_t want = static_cast<size_t>(expected);
  bool ok = false;
  switch (data[0]) {
    case kRecipeCabFolder:
      ok = RebuildCabFolder(input, reader, want, out, cancel);
      break;
    case kRecipeZstdFrame:
      ok = ZstdMatch(input, reader, want, out, cancel);
      break;
    case kRecipeGathered:
      ok = RebuildGathered(input, reader, expected, out, cancel);
      break;
    case kRecipeDeflateWithHeader:
      ok = MakeDeflate(input, reader, want, out, cancel);
      break;
    default:
      return false;
  }
  // Leftover recipe bytes fail the rebuild even when the output has the right size.
  return ok && reader.Finished() && out->size() == expected;
}

}  // namespace kzel
