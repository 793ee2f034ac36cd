// \file
// \brief Microsoft cabinets: every MSZIP folder of a cabinet becomes one
// stream candidate whose decoded bytes are the folder's contents and whose
// recipe (kind 1) makes each block's deflate bytes again.  An MSZIP block
// is a deflate stream that may refer back into the previous block's last
// 32 KiB; put behind a stored block that carries that window it is an
// ordinary raw deflate stream, which the re-creation kit splits and
// rebuilds.  The cabinet's headers, the block headers and the "CK" bytes
// stay in the file's literal bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rebuild/stream_candidate.hpp"

namespace kzel {

// Walks the cabinet at buffer[position, ...).  True when every MSZIP folder
// of it was walked; its folders of at least minDecoded decoded bytes whose
// recipe is shorter than their deflate bytes, and proved by a rebuild, are
// then appended to out in folder order.  False when the cabinet is refused;
// nothing is appended then.
bool CabFolders(const uint8_t* buffer, uint64_t size, uint64_t position, uint64_t minDecoded,
                std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel);

}  // namespace kzel
