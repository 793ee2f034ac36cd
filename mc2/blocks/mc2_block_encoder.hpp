// \file
// \brief The MC2 encoder, whose entry EncodeBlock (mc2/mc2.hpp) turns one
// block of bytes into one MC2 block, or nothing when MC2 cannot code the
// block or does not decode it back exactly.
//
// MC2 block: version 1, the count of external blocks (0..2), per external
// block its slot, codec id, raw size and packed size (varints) and packed
// bytes, then the payload (mc2_payload_writer.hpp).  The block is cut into
// segments at member ends, each segment described by a region program,
// every region's value streams coded; a plain candidate codes every stream
// in the payload, an external candidate moves large streams into one or two
// blocks packed by the engine's general codecs; its streams come from a
// second analysis that keeps the text of token columns in order for them
// (as lines for the context-mixing block of the max variant, which also
// codes raw each region that block packs smaller raw).  The smaller
// candidate that decodes back to the input is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mc2/mc2.hpp"
#include "mc2/mc2_objects.hpp"

namespace mc2 {

// The same for a program made for the whole block (its regions covering
// data[0..size) in order) instead of the one segment analysis finds.
bool EncodeBlockProgram(const uint8_t* data, size_t size, const RegionList& program, const MathcodecOptions& options,
                        std::vector<uint8_t>& out, MathcodecReport* report, const ExternalBackEnds* back_ends);

}  // namespace mc2
