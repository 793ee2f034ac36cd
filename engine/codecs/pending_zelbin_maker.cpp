// \file
// \brief Stand-in maker while the zelbin codec is not in this build: it
// accepts no name, so MakeCodec gives null and CodecForId has no decoder for
// its id.  Deleted when the codec arrives.
#include "engine/codecs/codec_makers.hpp"

namespace kzel {

std::unique_ptr<Codec> MakeZelbinCodec(const std::string&) { return nullptr; }

}  // namespace kzel
