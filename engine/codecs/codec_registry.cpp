// \file
// \brief The codec registry: short names by id, makers by name prefix, and
// the shared decoders by id.
#include <cstring>
#include <string_view>

#include "engine/codecs/codec.hpp"
#include "engine/codecs/codec_makers.hpp"

namespace kzel {
namespace {

bool StartsWith(const std::string& name, std::string_view prefix) {
  return name.size() >= prefix.size() && std::string_view(name).substr(0, prefix.size()) == prefix;
}

// The shared decoders, each built once (function-local statics carry their
// own thread-safe guards) and destroyed at exit in reverse order.
const Codec* Shared(CodecId id) {
  static const std::unique_ptr<Codec> store = MakeStoreCodec();
  static const std::unique_ptr<Codec> bsc = MakeCodec("bsc-e2");
  static const std::unique_ptr<Codec> zelcm = MakeCodec("zelcm-max");
  static const std::unique_ptr<Codec> zelbin = MakeCodec("zelbin-b");
  static const std::unique_ptr<Codec> zstd = MakeCodec("zstd-9");
  static const std::unique_ptr<Codec> lzma = MakeCodec("lzma-6");
  static const std::unique_ptr<Codec> mathcodec = MakeCodec("mathcodec");
  static const std::unique_ptr<Codec> tables = MakeTablesCodec();
  switch (id) {
    case kCodecStore: return store.get();
    case kCodecBsc: return bsc.get();
    case kCodecZelbin: return zelbin.get();
    case kCodecZelcm: return zelcm.get();
    case kCodecZstd: return zstd.get();
    case kCodecLzma: return lzma.get();
    case kCodecTables: return tables.get();
    case kCodecMathcodec: return mathcodec.get();
    default: return nullptr;
  }
}

}  // namespace

const char* CodecName(CodecId id) {
  switch (id) {
    case kCodecStore: return "store";
    case kCodecBsc: return "bsc";
    case kCodecLz: return "lz";
    case kCodecZelbin: return "zelbin";
    case kCodecZelcm: return "zelcm";
    case kCodecZstd: return "zstd";
    case kCodecLzma: return "lzma";
    case kCodecTables: return "tables";
    case kCodecMathcodec: return "mathcodec";
    default: return "unknown";
  }
}

std::unique_ptr<Codec> MakeCodec(const std::string& name) {
  // A name whose prefix matches belongs to that maker alone.
  if (name == "store") return MakeStoreCodec();
  if (StartsWith(name, "bsc-")) return MakeBscCodec(name);
  if (StartsWith(name, "zelcm-")) return MakeZelcmCodec(name);
  if (StartsWith(name, "zelbin-")) return MakeZelbinCodec(name);
  if (StartsWith(name, "zstd-")) return MakeZstdCodec(name);
  if (StartsWith(name, "lzma-")) return MakeLzmaCodec(name);
  if (StartsWith(name, "mathcodec")) return MakeMathcodecCodec(name);
  return nullptr;
}

const Codec* CodecForId(CodecId id) { return Shared(id); }

}  // namespace kzel
