// \file
// \brief Settings of the cm codec and its 6 + N byte stream header:
// N (1..8), bits (10..24), lr (1..31), flags (bit 0 x64, bit 1 mixsel 1,
// bit 2 direct, bit 4 mixsel 2; others written 0, ignored when read),
// ht (10..26), flag (0 means 81), then the N context kind bytes.
//
// The encoder takes the settings from the block's parameters and the
// developer knobs; everything that shapes the model is recorded in the
// header, so the decoder needs nothing but the stream and the block size.
// Table bits per context kind would change the model without being
// recorded, so there is no knob for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelbin {

struct ZelBinCodecParams;

struct CmSettings {
  int32_t bits = 16;   ///< default table size of a context kind (log2 slots)
  int32_t lr = 20;     ///< mixer learning rate
  int32_t ht = 20;     ///< match model hash table: 4 * 2^ht bytes, capped by the block
  int32_t flag = 48;   ///< match length that opens the byte shortcut (0 = 81)
  uint8_t x64 = 1;     ///< the x86 tracker takes REX prefixes
  uint8_t direct = 1;  ///< kinds 1 and 107 use directly indexed tables
  int32_t mixsel = 2;  ///< mixer weight-set selection 0..2
};

constexpr size_t kCmHeaderBytes = 6;
constexpr int kCmMaxKinds = 8;
constexpr const char* kCmWordContexts = "1,2,3,w3,w8,m1";
constexpr const char* kCmX86Contexts = "1,2,3,x1,x2,m1";

/// Kind bytes of a context list ("1,2,x1,w3,...": k, xK, sK, mK, wK).
std::vector<uint8_t> cm_parse_context_list(const std::string& list);

/// The encoder's settings and kinds for a block: defaults by level and
/// context, overridden by the params' knobs.  Throws "zelbin: ZELBIN_CM_CTX
/// needs 1..8 kinds".
void cm_encoder_settings(const ZelBinCodecParams& params, CmSettings* settings,
                         std::vector<uint8_t>* kinds);

/// Appends the 6 + N header bytes.
void cm_write_header(const CmSettings& s, const std::vector<uint8_t>& kinds,
                     std::vector<uint8_t>* out);

/// Reads and checks a header; returns N.  Throws "zelbin: cm stream too
/// short" / "zelbin: bad cm header".
int cm_read_header(const uint8_t* src, size_t n, CmSettings* settings);

/// A decimal read in the manner of strtol, clamped to int32.
int32_t cm_read_decimal(const char* text);

}  // namespace zelbin
