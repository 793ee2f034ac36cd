// \file
// \brief zstd and lzma called directly, with the parameters the codec layer
// uses, so the benchmark can show that the layer adds no cost of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzel::bench {

// Encodes one block the way codec `name` ("zstd-N" or "lzma-N") does, but
// straight through the library.  False for other names.
bool DirectEncode(const std::string& name, const uint8_t* src, size_t n, std::vector<uint8_t>* out);
bool DirectDecode(const std::string& name, const uint8_t* packed, size_t packed_size, uint8_t* dst,
                  size_t raw_size);

}  // namespace kzel::bench
