// \file
// \brief Stand-in maker while the tables codec is not in this build:
// CodecForId has no decoder for its id.  Deleted when the codec arrives.
#include "engine/codecs/codec_makers.hpp"

namespace kzel {

std::unique_ptr<Codec> MakeTablesCodec() { return nullptr; }

}  // namespace kzel
