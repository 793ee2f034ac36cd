// \file
// \brief Compound files (the container of installer databases and older
// office documents): their streams are read through the file's allocation
// table, and a stream that is a cabinet gives candidates whose deflate
// bytes lie scattered over the file's sectors, each wrapped in a gathered-
// pieces recipe (kind 3) that puts the sectors back in the cabinet's order.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "rebuild/stream_candidate.hpp"

namespace kzel {

// The file starts with the compound file signature.
bool IsCompoundFile(const uint8_t* data, uint64_t size);

// Appends the cabinet folders found in the file's streams of 4 KiB to
// 1 GiB, in file order and none overlapping another; true when one was
// found.  A header, allocation table or chain that does not hold up gives
// nothing from the file (or from that stream).  Cancelled: out emptied.
bool AnalyzeCompoundFile(const uint8_t* data, uint64_t size, uint64_t minDecoded,
                         std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel);

}  // namespace kzel
