// \file
// \brief The MC2 encoder's back ends over the codec registry (see
// mathcodec_encoding.hpp).
#include "engine/codecs/mathcodec_encoding.hpp"

#include <memory>

#include "engine/codecs/codec.hpp"
#include "engine/codecs/mathcodec_decoding.hpp"

namespace kzel {

namespace {

// Each case holds its own function-local static, so asking for one back end never builds the
// others. A null from MakeCodec is kept as well, and later calls for that back end get the same
// null.
const Codec* back_end(mc2::ExternalBackEnd which) {
  switch (which) {
    case mc2::ExternalBackEnd::bsc_e0: {
      static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e0");
      return codec.get();
    }
    case mc2::ExternalBackEnd::bsc_e2: {
      static const std::unique_ptr<Codec> codec = MakeCodec("bsc-e2");
      return codec.get();
    }
    case mc2::ExternalBackEnd::zelcm_bal: {
      static const std::unique_ptr<Codec> codec = MakeCodec("zelcm-bal");
      return codec.get();
    }
    case mc2::ExternalBackEnd::zelcm_max: {
      static const std::unique_ptr<Codec> codec = MakeCodec("zelcm-max");
      return codec.get();
    }
  }
  return nullptr;
}

class RegistryBackEnds final : public mc2::ExternalBackEnds {
 public:
  // Appends the packed form to out, which may already hold the caller's bytes. A missing codec and
  // a refused encode both give false with out at its old length.
  bool Pack(mc2::ExternalBackEnd which, const uint8_t* src, size_t n, bool text_like,
            std::vector<uint8_t>& out) const override {
    const Codec* codec = back_end(which);
    if (codec == nullptr) return false;
    EncodeHints hints;
    hints.text_like = text_like ? 1 : 0;
    const size_t before = out.size();
    if (codec->Encode(src, n, &hints, &out)) return true;
    // If out held 10 bytes and the failed encode left 25, this cuts it back to 10.
    out.resize(before);
    return false;
  }
  const mc2::ExternalCodecs& Unpackers() const override { return Mc2ExternalCodecs(); }
};

}  // namespace

const mc2::ExternalBackEnds& Mc2ExternalBackEnds() {
  static const RegistryBackEnds back_ends;
  return back_ends;
}

}  // namespace kzel
