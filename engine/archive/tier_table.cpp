// \file
// \brief The tier table: see tier_table.hpp.
#include "engine/archive/tier_table.hpp"

namespace kzel {
namespace {

constexpr uint64_t kNoLimit = ~0ull;

// Fields a row leaves unset keep the defaults of Tier, zero or empty: supermax, for instance, has
// no escalate_codec and fast no media_codecs.
std::vector<Tier> MakeTiers() {
  // Class order: text, executable, media, compressed, binary, code.
  Tier fast;
  fast.name = "fast";
  fast.block_limit = 64ull << 20;
  fast.store_percent = 95;
  fast.class_codecs = {{{"bsc-e1"}, {"lzma-1"}, {"bsc-e1"}, {"bsc-e1"}, {"bsc-e1"}, {"bsc-e1"}}};
  fast.escalate_codec = "zstd-9";
  fast.mc2_probe = 1;
  fast.fast_codec = "zstd-9";

  Tier balanced;
  balanced.name = "balanced";
  balanced.block_limit = kNoLimit;
  balanced.store_percent = 98;
  balanced.class_codecs = {
      {{"bsc-e2"}, {"zelcm-bal"}, {"bsc-e2"}, {"bsc-e2"}, {"zelcm-bal"}, {"zelcm-bal"}}};
  balanced.zelcm_blocks = 1;
  // The empty third list sends that sub-kind back to class_codecs, where the media entry, the
  // third, is bsc-e2.
  balanced.media_codecs = {{{"zelcm-bal", "bsc-e2"}, {"zelcm-bal", "bsc-e2"}, {}}};
  balanced.media_second_from = 48ull << 20;
  balanced.memory_blocks = 1;
  balanced.order_files = 1;
  balanced.escalate_codec = "lzma-1";
  balanced.mc2_probe = 1;

  Tier max;
  max.name = "max";
  max.block_limit = kNoLimit;
  max.store_percent = 98;
  max.class_codecs = {
      {{"zelcm-max"}, {"zelcm-max"}, {"zelcm-max"}, {"zelcm-bal"}, {"zelcm-max"}, {"zelcm-max"}}};
  max.png_streams = 1;
  max.memory_blocks = 1;
  max.order_files = 1;
  max.escalate_codec = "lzma-6";
  max.mc2_probe = 1;

  Tier supermax;
  supermax.name = "supermax";
  supermax.block_limit = kNoLimit;
  supermax.store_percent = 98;
  supermax.class_codecs = {{{"zelcm-super"}, {"zelcm-super"}, {"zelcm-super"}, {"zelcm-bal"},
                            {"zelcm-super"}, {"zelcm-super"}}};
  supermax.png_streams = 1;
  supermax.order_files = 1;
  supermax.mc2_probe = 1;

  // The order must match the TierId constants, because TierName uses the tier byte as an index:
  // byte 2 has to find max. A row inserted before the end would shift the names after it.
  return {fast, balanced, max, supermax};
}

}  // namespace

// Rows never move once built, so pointers from FindTier stay valid until the table is destroyed at
// exit.
const std::vector<Tier>& Tiers() {
  static const std::vector<Tier> tiers = MakeTiers();
  return tiers;
}

const Tier* FindTier(const std::string& name) {
  for (const Tier& tier : Tiers()) {
    if (tier.name == name) return &tier;
  }
  return nullptr;
}

// Bytes 0 to 3 name a row; 4 to 254 fail both tests and get the last text.
std::string TierName(TierId tier) {
  if (tier < Tiers().size()) return Tiers()[tier].name;
  if (tier == kTierExplicitCodec) return "explicit codec";
  return "a newer tier";
}

}  // namespace kzel
