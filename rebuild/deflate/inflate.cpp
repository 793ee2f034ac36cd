// \file
// \brief Bounded inflation for the stream finders: see redeflate.hpp.
//
// The first buffer is never larger than the stream could decode to
// (deflate expands at most 1032:1), so a container that declares a huge
// size for a tiny stream costs no memory; the buffer then doubles up to
// the limit.
#include <zlib.h>

#include <algorithm>

#include "rebuild/common/rebuild_data.hpp"
#include "rebuild/deflate/redeflate.hpp"

namespace kzel {
namespace {

constexpr size_t kStep = 65536;
constexpr size_t kLeastBuffer = 4096;
constexpr size_t kMostExpansion = 1032;

bool InflateBounded(const uint8_t* data, size_t size, bool zlibWrapper, size_t first,
                    std::vector<uint8_t>* out, size_t* consumed, size_t limit,
                    const std::atomic<bool>* cancel) {
  z_stream z{};
  if (inflateInit2(&z, zlibWrapper ? 15 : -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(std::min<size_t>(size, 0xFFFFFFFFu));
  const size_t plausible = std::max(kLeastBuffer, std::min(size, limit / kMostExpansion + 1) * kMostExpansion);
  out->clear();
  out->resize(std::min({first, plausible, limit}));
  size_t produced = 0;
  bool ok = false;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    if (produced == out->size()) {
      if (out->size() >= limit) break;
      out->resize(std::min(out->size() * 2, limit));
    }
    const size_t room = std::min(kStep, out->size() - produced);
    z.next_out = out->data() + produced;
    z.avail_out = static_cast<uInt>(room);
    const int ret = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    if (ret == Z_STREAM_END) ok = true;
    if (ret != Z_OK) break;
  }
  out->resize(produced);
  *consumed = static_cast<size_t>(z.total_in);
  inflateEnd(&z);
  return ok;
}

}  // namespace

bool Inflate(const uint8_t* data, size_t size, bool zlibWrapper, size_t expectedSize,
             std::vector<uint8_t>* out, size_t* consumed) {
  if (expectedSize > kMaxStreamBytes) return false;
  return InflateBounded(data, size, zlibWrapper, std::max(expectedSize, kLeastBuffer), out, consumed,
                        kMaxStreamBytes, nullptr);
}

bool Inflate(const uint8_t* data, size_t size, bool zlibWrapper, std::vector<uint8_t>* out,
             size_t* consumed, size_t maxOutput, const std::atomic<bool>* cancel) {
  if (maxOutput == 0 || maxOutput > kMaxStreamBytes) return false;
  if (cancel && cancel->load(std::memory_order_relaxed)) return false;
  return InflateBounded(data, size, zlibWrapper, std::min(maxOutput, kLeastBuffer), out, consumed,
                        maxOutput, cancel);
}

}  // namespace kzel
