// \file
// \brief MSZIP blocks as ordinary deflate streams: the window block that
// puts the previous block's last 32 KiB in front of a block, and the
// inflation that checks one block.  The cabinet walk and the replay of
// cabinet folder recipes both use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace kzel
