// \file
// \brief Developer overrides of the cm coder.  A new record changes nothing:
// every setting then follows the block's level and contexts.  The program's
// start (and the benches) fill one from the environment with
// zelbin_knobs_from; nothing in the coder reads the environment itself.
//
// The model settings are recorded in each cm stream's header, so a decoder
// needs none of them; the tuning only changes speed, memory or what is
// printed, never a coded byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zelbin {

/// Coder-side settings that never change the coded bytes.
struct CmTuning {
  int32_t pf = 3;           ///< bit at which second-nibble slots are prefetched (1..4)
  bool pfn = false;         ///< prefetch the likely next byte's slots
  int32_t claim = 2;        ///< slot take-over: 1 conditional, 2 conditional but kinds 3/102/103, else blend
  bool large_pages = true;  ///< tables of 2 MiB and more advised for huge pages
  bool trace = false;       ///< a timing line on standard error after each cm decode
};

/// Overrides of the cm encoder's settings (unset: the level's default) and
/// the coder's tuning.
struct ZelBinKnobs {
  std::optional<std::string> contexts;  ///< ZELBIN_CM_CTX: the context list
  std::optional<int32_t> bits;          ///< ZELBIN_CM_BITS, clamped to 10..24
  std::optional<int32_t> lr;            ///< ZELBIN_CM_LR, clamped to 1..31
  std::optional<int32_t> x64;           ///< ZELBIN_CM_X64, nonzero: on
  std::optional<int32_t> mixsel;        ///< ZELBIN_CM_MIXSEL, taken as 0..2
  std::optional<int32_t> direct;        ///< ZELBIN_CM_DIRECT, nonzero: on
  std::optional<int32_t> ht;            ///< ZELBIN_CM_HT, clamped to 10..26
  std::optional<int32_t> flag;          ///< ZELBIN_CM_FLAG, clamped to 0..255
  std::string cost_path;                ///< ZELBIN_CM_COST: per-symbol costs written here; empty: none
  CmTuning tuning;                      ///< ZELBIN_CM_PF, _PFN, _CLAIM, _TRACE, ZELBIN_LARGEPAGES
};

/// The knobs that `lookup` (a variable's value by name, null when unset)
/// gives: the ZELBIN_CM_* variables and ZELBIN_LARGEPAGES (a value starting
/// with "0" turns huge pages off).
ZelBinKnobs zelbin_knobs_from(const std::function<const char*(const char*)>& lookup);

}  // namespace zelbin
