// \file
// \brief The codec registry: one table, a row per codec id, from which
// CodecName takes the short names, MakeCodec the makers by name prefix and
// CodecForId the shared decoders.
#include <array>
#include <string_view>

#include "engine/codecs/codec.hpp"
#include "engine/codecs/codec_makers.hpp"

namespace kzel {

namespace {

struct CodecRow {
  CodecId id;
  const char* short_name;   ///< CodecName's text
  const char* prefix;       ///< names starting so are made by `make` alone; null: none
  std::unique_ptr<Codec> (*make)(const std::string& name);  ///< null: no codec has the id
  const char* shared_name;  ///< the name CodecForId's shared decoder is made with
};

// In the order CodecForId builds the shared decoders.
constexpr CodecRow kCodecs[] = {
    {kCodecStore, "store", "store", MakeStoreCodec, "store"},
    {kCodecBsc, "bsc", "bsc-", MakeBscCodec, "bsc-e2"},
    {kCodecZelcm, "zelcm", "zelcm-", MakeZelcmCodec, "zelcm-max"},
    {kCodecZelbin, "zelbin", "zelbin-", MakeZelbinCodec, "zelbin-b"},
    {kCodecZstd, "zstd", "zstd-", MakeZstdCodec, "zstd-9"},
    {kCodecLzma, "lzma", "lzma-", MakeLzmaCodec, "lzma-6"},
    {kCodecMathcodec, "mathcodec", "mathcodec", MakeMathcodecCodec, "mathcodec"},
    {kCodecTables, "tables", nullptr, tables::MakeTablesCodec, "tables"},
    {kCodecLz, "lz", nullptr, nullptr, nullptr},
};
constexpr size_t kRows = sizeof kCodecs / sizeof kCodecs[0];

const CodecRow* RowOf(CodecId id) {
  for (const CodecRow& row : kCodecs) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

bool StartsWith(const std::string& name, std::string_view prefix) {
  return name.size() >= prefix.size() && std::string_view(name).substr(0, prefix.size()) == prefix;
}

// The shared decoders, built together on the first call (a function-local
// static carries its own thread-safe guard) in row order and destroyed at
// exit in reverse order.
std::array<std::unique_ptr<Codec>, kRows> BuildShared() {
  std::array<std::unique_ptr<Codec>, kRows> shared;
  for (size_t i = 0; i < kRows; ++i) {
    if (kCodecs[i].make) shared[i] = kCodecs[i].make(kCodecs[i].shared_name);
  }
  return shared;
}

}  // namespace

const char* CodecName(CodecId id) {
  const CodecRow* row = RowOf(id);
  return row ? row->short_name : "unknown";
}

std::unique_ptr<Codec> MakeCodec(const std::string& name) {
  // A name whose prefix matches belongs to that maker alone.
  for (const CodecRow& row : kCodecs) {
    if (row.prefix && StartsWith(name, row.prefix)) return row.make(name);
  }
  return nullptr;
}

// Only the zelbin and mathcodec makers take knobs.
std::unique_ptr<Codec> MakeCodec(const std::string& name, const CodecKnobs& knobs) {
  if (StartsWith(name, "zelbin-")) return MakeZelbinCodec(name, knobs.zelbin);
  if (StartsWith(name, "mathcodec")) return MakeMathcodecCodec(name, knobs);
  return MakeCodec(name);
}

const Codec* CodecForId(CodecId id) {
  static const std::array<std::unique_ptr<Codec>, kRows> shared = BuildShared();
  for (size_t i = 0; i < kRows; ++i) {
    if (kCodecs[i].id == id) return shared[i].get();
  }
  return nullptr;
}

}  // namespace kzel
