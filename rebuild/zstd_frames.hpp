// \file
// \brief The zstd frame finder: decides whether a zstd frame that starts
// at a given position of a file can be stored as its decoded content and
// made again exactly, and if so describes it as one stream candidate with
// a zstd frame recipe (kind 2) that has been proved by rebuilding the frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rebuild/stream_candidate.hpp"

namespace kzel {

// True when the frame at file[position, ...) was taken into the candidate:
// its decoded content (at least minDecoded bytes, at most 1 GiB), its
// offset and compressed length, the label "zstd content", its recipe and
// the tar members of its content.  On false the candidate's decoded bytes
// may hold part of the content; the caller drops the candidate.
bool ZstdFrames(const uint8_t* file, size_t fileSize, size_t position, size_t minDecoded,
                StreamCandidate* candidate, const std::atomic<bool>* cancel);

}  // namespace kzel
