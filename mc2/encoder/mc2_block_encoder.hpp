// \file
// \brief encode_block, the entry of the MC2 encoder: one block of bytes in,
// one MC2 block out, or nothing when MC2 cannot code the block or does not
// decode it back exactly.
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
#include <string>
#include <vector>

#include "mc2/encoder/mc2_external_back_ends.hpp"
#include "mc2/mc2_objects.hpp"

namespace m2 {

// The codec's option bytes (from its name).
struct MathcodecOptions {
  uint8_t try_bsc = 0;  ///< try external block 0 (block-sorting)
  uint8_t try_cm = 0;   ///< try external block 1 (context mixing) by probing
  uint8_t max_mode = 0; ///< text-like streams go to block 1 without probing, packed at the highest level
  uint8_t trace = 0;    ///< developer switch: probe every stream and trace it
};

// What encode_block did; filled only when the caller passes one.
struct MathcodecReport {
  std::string regions;         ///< the kind names of the block's regions joined with "+"
  uint64_t streams = 0;
  uint64_t slot0_streams = 0;  ///< routes to external block 0 (0 when the plain block is written)
  uint64_t slot1_streams = 0;
  uint64_t payload_size = 0;   ///< of the plain candidate
  uint64_t slot0_bytes = 0;    ///< raw sizes of the external blocks
  uint64_t slot1_bytes = 0;
  bool all_raw = false;
  uint64_t plain_size = 0;
  std::string error;           ///< the last failure recorded
  std::string trace;           ///< per-stream probing of the trace switch
};

// Appends the MC2 block of data[0..size) to `out` and returns true, or
// returns false with `out` as it was.  `cuts` are the member ends inside
// the block (or null); `back_ends` pack external blocks (null: none are
// tried).  Several threads may encode blocks at once.
bool encode_block(const uint8_t* data, size_t size, const MathcodecOptions& options, std::vector<uint8_t>& out,
                  MathcodecReport* report, const std::vector<uint64_t>* cuts, const ExternalBackEnds* back_ends);

// The same for a program made for the whole block (its regions covering
// data[0..size) in order) instead of the one segment analysis finds.
bool encode_block_program(const uint8_t* data, size_t size, const Prog& program, const MathcodecOptions& options,
                          std::vector<uint8_t>& out, MathcodecReport* report, const ExternalBackEnds* back_ends);

}  // namespace m2
