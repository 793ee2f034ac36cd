// \file
// \brief The reconstruction data of the deflate kit, format version 1:
//
//   byte     format version (1)
//   varint   decoded size
//   params   predictor kind, window bits, hash bits (bytes); good, lazy,
//            nice, chain (varints); flags (byte: 1 filtered, 2 too-far
//            rule, 4 scored lazy rule, 8 four-byte hash); shortest match (byte); symbols per block (varint)
//   varint   segment count, then per segment: start position (as the
//            distance from the previous start), the symbols of the current
//            block before it, its coded size (varints)
//   varint   size of the block section, then the block section
//   bytes    the coded segments, in order
//
// Segments (deflate_kit_tokens.hpp) and the block section
// (deflate_kit_blocks.hpp) are adaptive binary coded.  With the predictor
// kind "literals" the data is the exact record alone; other kinds record
// only where the stream differs from the prediction.  The format is frozen:
// a change needs a new version byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_matcher.hpp"
#include "rebuild/deflate_kit/deflate_kit_record.hpp"

namespace kzel::deflate_kit {

constexpr uint8_t kFormatVersion = 1;

// Runs jobs 0..n-1 (each returning success) and reports whether all
// succeeded: on the kit's pool, or one after another.
using JobRunner = std::function<bool(size_t n, const std::function<bool(size_t)>& job)>;
bool RunOnPool(size_t n, const std::function<bool(size_t)>& job);
bool RunInline(size_t n, const std::function<bool(size_t)>& job);

// Codes a parsed stream.  Segments start about every segment_size decoded
// bytes.
bool EncodeReconstruction(const DeflateRecord& record, const std::vector<uint8_t>& decoded,
                          const MatcherParams& params, size_t segment_size, const JobRunner& run,
                          std::vector<uint8_t>* recon);

// Writes the stream that recon describes over decoded into *stream.
bool DecodeReconstruction(const uint8_t* recon, size_t recon_size, const std::vector<uint8_t>& decoded,
                          const JobRunner& run, std::vector<uint8_t>* stream);

}  // namespace kzel::deflate_kit
