// \file
// \brief The four compression tiers ("fast", "balanced", "max", "supermax")
// and the tier byte of the archive header.
//
// The table is built once on first use and never changes; any thread may
// read it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kzel {

// The tier byte of the archive header: a row index, or kTierExplicitCodec.
using TierId = uint8_t;
constexpr TierId kTierFast = 0;
constexpr TierId kTierBalanced = 1;
constexpr TierId kTierMax = 2;
constexpr TierId kTierSupermax = 3;
constexpr TierId kTierExplicitCodec = 255;

// One named compression policy.
struct Tier {
  std::string name;
  uint64_t block_limit = 0;  ///< all ones: no limit of the tier's
  uint32_t store_percent = 0;  ///< compressed streams above this trial ratio are stored
  std::array<std::vector<std::string>, 6> class_codecs;  ///< per content class, by preference
  uint8_t zelcm_blocks = 0;
  uint8_t png_streams = 0;
  std::array<std::vector<std::string>, 3> media_codecs;  ///< per media sub-kind; empty: class list
  uint64_t media_second_from = 0;  ///< 0: off
  uint8_t memory_blocks = 0;
  uint8_t order_files = 0;
  std::string escalate_codec;
  uint8_t mc2_probe = 0;
  std::string fast_codec;  ///< empty: off
};

// The table, four rows in TierId order.
const std::vector<Tier>& Tiers();

// The row named exactly name (no case folding, no trimming), or null.
const Tier* FindTier(const std::string& name);

// The name a listing shows for a tier byte: the row's name, "explicit codec"
// for 255, "a newer tier" for anything else.
std::string TierName(TierId tier);

}  // namespace kzel
