// \file
// \brief The makers behind MakeCodec, one per codec family (the registry's
// table holds a row for each).  Each takes a full name whose prefix MakeCodec
// has matched and returns null for any name outside its grammar.
#pragma once

#include <memory>
#include <string>

#include "engine/codecs/codec.hpp"

namespace kzel {

std::unique_ptr<Codec> MakeStoreCodec(const std::string& name);
std::unique_ptr<Codec> MakeBscCodec(const std::string& name);
std::unique_ptr<Codec> MakeZelcmCodec(const std::string& name);
std::unique_ptr<Codec> MakeZelbinCodec(const std::string& name);
std::unique_ptr<Codec> MakeZelbinCodec(const std::string& name, const zelbin::ZelBinKnobs& knobs);
std::unique_ptr<Codec> MakeZstdCodec(const std::string& name);
std::unique_ptr<Codec> MakeLzmaCodec(const std::string& name);
std::unique_ptr<Codec> MakeMathcodecCodec(const std::string& name);
std::unique_ptr<Codec> MakeMathcodecCodec(const std::string& name, const CodecKnobs& knobs);
namespace tables {
// Only "tables" makes the tables codec, which has no name prefix: the
// registry makes it for id 10 alone, never from a name.
std::unique_ptr<Codec> MakeTablesCodec(const std::string& name);
}  // namespace tables

}  // namespace kzel
