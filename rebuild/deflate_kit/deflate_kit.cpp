// \file
// \brief The deflate kit's two entry points (see deflate_kit.hpp).
#include "rebuild/deflate_kit/deflate_kit.hpp"

#include <algorithm>

#include "rebuild/deflate_kit/deflate_kit_format.hpp"
#include "rebuild/deflate_kit/deflate_kit_params.hpp"
#include "rebuild/deflate_kit/deflate_kit_parse.hpp"

namespace kzel::deflate_kit {

bool decode_stream(std::vector<uint8_t>& decoded, std::vector<uint8_t>& recon, const std::vector<uint8_t>& stream,
                   size_t meta_block_size) {
  DeflateRecord record;
  if (!ParseDeflate(stream.data(), stream.size(), &decoded, &record)) return false;
  const MatcherParams params = EstimateMatcherParams(record, decoded.data(), decoded.size());
  // Readers accept at most one segment per KiB: smaller segments would only
  // cost more priming anyway.
  const size_t segment_size = std::max<size_t>(meta_block_size, 4096);
  return EncodeReconstruction(record, decoded, params, segment_size, RunOnPool, &recon);
}

bool reencode_stream(std::vector<uint8_t>& stream, const std::vector<uint8_t>& recon,
                     const std::vector<uint8_t>& decoded) {
  return DecodeReconstruction(recon.data(), recon.size(), decoded, RunOnPool, &stream);
}

}  // namespace kzel::deflate_kit
