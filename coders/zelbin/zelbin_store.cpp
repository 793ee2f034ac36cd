// \file
// \brief The "store" inner codec: a block's bytes unchanged.
#include <cstring>
#include <stdexcept>

#include "coders/zelbin/zelbin_inner_codecs.hpp"

namespace zelbin {

void store_encode(const uint8_t* src, size_t n, const ZelBinCodecParams* /*params*/,
                  std::vector<uint8_t>* out) {
  out->insert(out->end(), src, src + n);
}

void store_decode(const uint8_t* src, size_t packed, uint8_t* dst, size_t raw,
                  const ZelHooks* /*hooks*/, const ZelBinKnobs* /*knobs*/) {
  if (packed != raw) throw std::runtime_error("zelbin: store payload size mismatch");
  if (raw != 0) std::memcpy(dst, src, raw);
}

}  // namespace zelbin
