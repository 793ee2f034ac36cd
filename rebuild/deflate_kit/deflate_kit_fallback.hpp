// \file
// \brief The fallback for deflate streams that no zlib parameter set
// reproduces: the stream is kept as its decoded bytes plus reconstruction
// data, which the re-creation kit turns back into the identical stream.
// The data is opaque to every caller; it is stored and copied as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzel {

// Makes reconstruction data for the deflate stream stream[0, streamSize),
// whose decoded bytes the caller's own inflation produced as `decoded`.
// True only when the kit read the same decoded bytes and the data was shown
// to give the stream back byte for byte; on false recon may hold partial
// data, which the caller clears.
bool DeflateKitSplit(const uint8_t* stream, size_t streamSize, const std::vector<uint8_t>& decoded,
                     std::vector<uint8_t>* recon);

// out becomes the deflate stream as it was, from its decoded bytes and
// reconSize bytes of reconstruction data (out is cleared first).  The caller
// checks the length of what comes out.
bool DeflateKitRebuild(const std::vector<uint8_t>& decoded, const uint8_t* recon, size_t reconSize,
                       std::vector<uint8_t>* out);

// Starts the kit's task pool once per process; called by both routines.
void StartDeflateKitPool();

}  // namespace kzel
