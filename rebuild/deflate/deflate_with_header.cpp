// \file
// \brief Recipe kind 4: a raw deflate stream whose decoded content begins
// with a short header kept in the recipe (a git object's "blob 123\0"),
// made again with zlib parameters or with reconstruction data.  The header
// is put back in front of the decoded bytes first; without one the decoded
// bytes are used where they are.
#include "rebuild/common/cancel_flag.hpp"
#include "rebuild/common/recipe_kinds.hpp"
#include "rebuild/deflate/recipe_skeleton.hpp"
#include "rebuild/deflate/redeflate.hpp"
#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"

namespace kzel {
namespace {

constexpr uint64_t kLongestHeader = kLongestRecipeHeader;
constexpr uint8_t kModeParams = 0, kModeKit = 1;

}  // namespace

bool MakeDeflate(const std::vector<uint8_t>& data, Reader& reader, size_t expected,
                 std::vector<uint8_t>* out, const std::atomic<bool>* cancel) {
  const uint64_t h = reader.Varint();
  if (!reader.ok() || h > kLongestHeader || h > reader.left()) return false;
  const uint8_t* header = reader.Take(static_cast<size_t>(h));
  if (!reader.ok() || reader.left() < 1) return false;
  const uint8_t mode = reader.Byte();
  if (h + data.size() > kMaxStreamBytes) return false;
  std::vector<uint8_t> joined;
  if (h > 0) {
    joined.reserve(h + data.size());
    joined.assign(header, header + h);
    joined.insert(joined.end(), data.begin(), data.end());
  }
  const std::vector<uint8_t>& source = h > 0 ? joined : data;
  if (mode == kModeParams) {
    if (reader.left() != 2) return false;
    const uint8_t* stored = reader.Take(2);
    DeflateParams params;
    if (!ParseDeflateParams(stored[0], stored[1], &params) || params.zlib_wrapper) return false;
    const DeflateSink append = [&](const uint8_t* piece, size_t n) {
      if (CancelRequested(cancel) || n > expected - out->size()) return false;
      out->insert(out->end(), piece, piece + n);
      return true;
    };
    return DeflateWith(source.data(), source.size(), params, append, 65536);
  }
  if (mode == kModeKit) {
    const std::vector<uint8_t> recon = reader.Bytes(kMaxStreamBytes);
    if (!reader.Finished() || recon.empty() || CancelRequested(cancel)) return false;
    return DeflateKitRebuild(source, recon.data(), recon.size(), out);
  }
  return false;
}

}  // namespace kzel
