// \file
// \brief The replay of each stream recipe kind, called by RebuildStreams
// after it has checked the two-byte prefix.  Each reads its body through
// the shared reader and appends to out; RebuildStreams then checks that
// the reader is finished and out holds exactly `expected` bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rebuild/common/rebuild_data.hpp"

namespace kzel {

// Kind 1: the MSZIP blocks of a cabinet folder.
bool RebuildCabFolder(const std::vector<uint8_t>& data, Reader& reader, size_t expected,
                      std::vector<uint8_t>* out, const std::atomic<bool>* cancel);
// Kind 2: a zstd frame.
bool ZstdMatch(const std::vector<uint8_t>& data, Reader& reader, size_t expected,
               std::vector<uint8_t>* out, const std::atomic<bool>* cancel);
// Kind 4: a raw deflate stream over a stored header and the decoded data,
// with zlib parameters or reconstruction data.
bool MakeDeflate(const std::vector<uint8_t>& data, Reader& reader, size_t expected,
                 std::vector<uint8_t>* out, const std::atomic<bool>* cancel);

}  // namespace kzel
