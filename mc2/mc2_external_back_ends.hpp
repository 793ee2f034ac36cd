// \file
// \brief What the MC2 encoder needs of the engine's general codecs: the
// external blocks of an MC2 block are packed by the block-sorting codec
// ("bsc-e0" for quick estimates, "bsc-e2" for blocks) and the
// context-mixing codec ("zelcm-bal", "zelcm-max").
//
// MC2 sits below the engine, so it never reaches the codec registry: the
// caller hands the encoder an ExternalBackEnds, which the engine implements
// over one shared instance of each codec (engine/codecs/
// mathcodec_encoding.hpp) and tests implement with fakes.  pack is called
// from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mc2/mc2_external_codecs.hpp"

namespace mc2 {

enum class ExternalBackEnd {
  bsc_e0,     ///< quick probes
  bsc_e2,     ///< probes and external block 0 (codec id 1)
  zelcm_bal,  ///< probes and external block 1 (codec id 7)
  zelcm_max,  ///< external block 1 in max mode (codec id 7)
};

// The model a context-mixing back end's output opens with (the first two
// bytes of its header, which size the decoder's model): memory setting 6 at
// level 14 for zelcm_bal and 15 for zelcm_max.  A block whose
// context-mixing block opens otherwise is not one the encoder wrote.
constexpr uint8_t kBackEndModelMemory = 6;
constexpr uint8_t kBalancedModelLevel = 14;
constexpr uint8_t kHighestModelLevel = 15;

// The codec id that a back end's output carries in an MC2 block.
inline uint8_t BackEndCodecId(ExternalBackEnd b) {
  return b == ExternalBackEnd::bsc_e0 || b == ExternalBackEnd::bsc_e2 ? 1 : 7;
}

class ExternalBackEnds {
 public:
  virtual ~ExternalBackEnds() = default;
  // Appends the packed form of src[0..n) to `out`; `text_like` is the
  // codec's text hint.  False on failure, with `out` as it was.
  virtual bool Pack(ExternalBackEnd which, const uint8_t* src, size_t n, bool text_like,
                    std::vector<uint8_t>& out) const = 0;
  // The decoders of the packed external blocks (ids 1 and 7), with which
  // the encoder proves every block it packed before keeping it.
  virtual const ExternalCodecs& Unpackers() const = 0;
};

}  // namespace mc2
