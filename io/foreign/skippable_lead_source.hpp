// \file
// \brief A stream whose skippable frames lead to an lz4 frame, handed on
// from that frame.
//
// zstd and lz4 share the skippable frame's magic, and libarchive's zstd
// reader bids for any stream that begins with one, above its lz4 reader:
// an lz4 stream after a skippable frame failed on its first frame as
// damaged zstd data.  The skippable frames hold no data, so a stream is
// handed on from its first lz4 frame, which every reader then tells by its
// own magic (Lz4AfterSkippableFrames).  Skippable frames before a zstd
// frame stay, as zstd's readers take them.
#pragma once

#include <cstdint>

#include "io/foreign/foreign_raw_stream.hpp"

namespace kzel {

// A source of the stream raw gives, from its first lz4 frame when the
// skippable frames before it are all that precede it; any other stream
// unchanged.  Its first bytes are gathered until they tell which (as many
// as the frames before the lz4 frame, kMostSkippableLead at most).  It
// takes raw over: its close closes raw.  Its places (a seek's, the bytes
// counted) are the stream's from there; *passed, which outlives the
// source, is set to how many bytes lie before them (0 until the first
// bytes tell, and for any other stream), so that a place can still be
// named in the file.
RawSource SkippableLeadSource(const RawSource& raw, uint64_t* passed);

}  // namespace kzel
