// \file
// \brief Makers of the codec families that are not in this build yet: they
// accept no name, so MakeCodec gives null and CodecForId has no decoder for
// their ids.  Each line goes when its codec arrives.
#include "engine/codecs/codec_makers.hpp"

namespace kzel {

std::unique_ptr<Codec> MakeBscCodec(const std::string&) { return nullptr; }
std::unique_ptr<Codec> MakeZelcmCodec(const std::string&) { return nullptr; }
std::unique_ptr<Codec> MakeZelbinCodec(const std::string&) { return nullptr; }
std::unique_ptr<Codec> MakeMathcodecCodec(const std::string&) { return nullptr; }
std::unique_ptr<Codec> MakeTablesCodec() { return nullptr; }

}  // namespace kzel
