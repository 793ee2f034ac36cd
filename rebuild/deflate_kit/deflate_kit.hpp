// \file
// \brief The deflate re-creation kit: turns a raw deflate stream into its
// decoded bytes plus reconstruction data, and the two back into the
// identical stream.  Streams from any encoder are accepted; those of the
// common encoders give data of a small fraction of the decoded size.
// Work is split into segments that run on the kit's task pool; the data
// does not depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzel::deflate_kit {

// Decodes `stream` into `decoded` and makes `recon`; segments start about
// every meta_block_size decoded bytes.  False for a stream that is not
// exactly one valid raw deflate stream (whole bytes after its final block
// included) or that decodes to more than 1 GiB.
bool decode_stream(std::vector<uint8_t>& decoded, std::vector<uint8_t>& recon, const std::vector<uint8_t>& stream,
                   size_t meta_block_size);

// Replaces `stream` with the deflate stream that `recon` describes over
// `decoded`.  False when the data is damaged or belongs to other bytes.
bool reencode_stream(std::vector<uint8_t>& stream, const std::vector<uint8_t>& recon,
                     const std::vector<uint8_t>& decoded);

}  // namespace kzel::deflate_kit
