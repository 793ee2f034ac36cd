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

// The window block of an MSZIP block that starts at `end` in a folder's
// decoded bytes: a stored deflate block (00 00 80 FF 7F) of the 32,768
// bytes before it, zeros in front when fewer precede it.
constexpr size_t kMsZipWindow = 32768;
constexpr size_t kMsZipWindowBlock = kMsZipWindow + 5;
std::vector<uint8_t> MsZipWindow(const std::vector<uint8_t>& decoded, size_t end);

// Inflates input (a window block and one block's deflate data) into out,
// which then holds the window and exactly `expected` decoded bytes; false
// unless the stream ends exactly there, with all of the input used.
bool InflateMsZipBlock(const std::vector<uint8_t>& input, size_t expected, std::vector<uint8_t>* out);

// Walks the cabinet at buffer[position, ...).  True when every MSZIP folder
// of it was walked; its folders of at least minDecoded decoded bytes whose
// recipe is shorter than their deflate bytes, and proved by a rebuild, are
// then appended to out in folder order.  False when the cabinet is refused;
// nothing is appended then.
bool CabFolders(const uint8_t* buffer, uint64_t size, uint64_t position, uint64_t minDecoded,
                std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel);

}  // namespace kzel
