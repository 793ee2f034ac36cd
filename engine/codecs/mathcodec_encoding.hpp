// \file
// \brief The MC2 encoder's back ends over the codec registry: the shared
// codec instances that pack the external blocks of MC2 blocks
// ("bsc-e0", "bsc-e2", "zelcm-bal", "zelcm-max"), and the registry's
// decoders with which the encoder proves what they packed.
#pragma once

#include "mc2/mc2.hpp"

namespace kzel {

// One instance of each back-end codec, made on first use under a one-time
// guard and kept until exit; safe to use from any thread.
const mc2::ExternalBackEnds& Mc2ExternalBackEnds();

}  // namespace kzel
