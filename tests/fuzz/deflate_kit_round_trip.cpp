// Fuzz target: the deflate kit's split of any stream.  Input: a raw deflate
// stream.  When zlib inflates it to its very last byte, the split must
// succeed and its data must rebuild the stream; when the split succeeds,
// the kit and zlib must have read the same bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_fallback.hpp"

namespace {

// zlib's reading: true when the stream ends exactly at the input's end.
bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t buf[16384];
  int r;
  do {
    z.next_out = buf;
    z.avail_out = sizeof(buf);
    r = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), buf, buf + (sizeof(buf) - z.avail_out));
  } while (r == Z_OK && out->size() < (64u << 20));
  const bool ok = r == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> decoded;
  const bool inflated = Inflate(data, size, &decoded);
  std::vector<uint8_t> recon, rebuilt;
  const bool split = kzel::DeflateKitSplit(data, size, decoded, &recon);
  if (inflated && !split) std::abort();
  if (split && !(kzel::DeflateKitRebuild(decoded, recon.data(), recon.size(), &rebuilt) &&
                 rebuilt == std::vector<uint8_t>(data, data + size)))
    std::abort();
  return 0;
}
