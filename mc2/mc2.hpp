// \file
// \brief MC2, the structured-data codec, as the engine uses it: encoding a
// block, decoding a block, and the memory each takes.  The engine includes
// this header only.
//
// MC2 sits below the engine, so it never reaches the codec registry itself:
// the caller hands the decoder an ExternalCodecs and the encoder an
// ExternalBackEnds for the external blocks (packed by the engine's general
// codecs).  Every call keeps its state in objects of its own: several
// threads may encode and decode blocks at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mc2/mc2_external_back_ends.hpp"
#include "mc2/mc2_external_codecs.hpp"

namespace mc2 {

// The codec's option bytes (from its name).
struct MathcodecOptions {
  uint8_t try_bsc = 0;  ///< try external block 0 (block-sorting)
  uint8_t try_cm = 0;   ///< try external block 1 (context mixing) by probing
  uint8_t max_mode = 0; ///< text-like streams go to block 1 without probing, packed at the highest level
  uint8_t trace = 0;    ///< developer switch: probe every stream and trace it
};

// What EncodeBlock did; filled only when the caller passes one.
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
// tried).
bool EncodeBlock(const uint8_t* data, size_t size, const MathcodecOptions& options, std::vector<uint8_t>& out,
                 MathcodecReport* report, const std::vector<uint64_t>* cuts, const ExternalBackEnds* back_ends);

// Memory that encoding an MC2 block of n bytes may need: 24n + 64 MiB.
uint64_t EncodeBlockMemory(uint64_t n);

// Decodes one MC2 block into exactly `raw` bytes; false on any failure.  The
// external blocks are unpacked with `codecs` (the engine's codec registry).
bool DecodeBlock(const uint8_t* block, size_t n, uint8_t* out, size_t raw, const ExternalCodecs& codecs);

// Memory decoding an MC2 block takes: a base that depends on the decoded
// size alone, 12 x raw + 32 MiB (saturating) ...
uint64_t DecodeBlockMemoryBase(uint64_t raw);

// ... and an extra amount for a context-mixing external block, whose model
// dwarfs the rest, read from the block's first bytes without decoding
// anything.
struct CmMemoryEstimate {
  bool has_cm = false;   ///< the block carries, or may carry, a context-mixing block
  uint64_t amount = 0;   ///< extra bytes; 0 without one
};

// Reads the block header and the first external block's header from the
// first n bytes of a block that decodes to raw bytes.  Never fails: damage
// is left to the decode itself.
CmMemoryEstimate DecodeBlockMemoryEstimate(const uint8_t* block, size_t n, uint64_t raw, const ExternalCodecs& codecs);

// The first external block's own header as far as the first n bytes of a
// block hold it: its codec id, where its bytes start and how many of them
// are there (size 0 when the block has no external block or the bytes end
// before its header), so that a caller can judge the header the estimate
// reads.
struct ExternalHead {
  uint8_t codec = 0;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};
ExternalHead FirstExternalHead(const uint8_t* block, size_t n);

// Whether the first n bytes of a block are what the encoder writes, as far
// as they go: container version 1, at most two external blocks, the first
// in slot 0 or 1 and packed by codec 0, 1 or 7, and a context-mixing first
// block opening with the model of the encoder's back ends (when the bytes
// hold the two the estimate reads).  A block that fails is damaged: what
// the estimate reads from it is no real need.
bool HeadCouldBeWritten(const uint8_t* block, size_t n);

}  // namespace mc2
