// \file
// \brief Reads a raw deflate stream into its exact record and its decoded
// bytes.  It accepts what inflaters accept and nothing more, and it asks the
// stream to end with its final block: whole bytes after that block, a
// stream cut short, decoded output above the kit's cap or an absurd number of
// blocks make it refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rebuild/deflate_kit/deflate_kit_record.hpp"

namespace kzel::deflate_kit {

bool ParseDeflate(const uint8_t* stream, size_t size, std::vector<uint8_t>* decoded, DeflateRecord* record);

}  // namespace kzel::deflate_kit
