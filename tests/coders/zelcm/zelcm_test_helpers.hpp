// Helpers of the zelcm tests: coding a buffer with a profile's Driver and
// the inputs the round-trip tables use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coders/zelcm/zelcm_factory.hpp"
#include "coders/zelcm/zelcm_streams.hpp"

namespace zelcm_test {

// The Driver's words for data (no header, no count).
inline std::vector<uint8_t> EncodeWords(const zeldrive::Profile& p, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> words;
  zelflow::MemoryInput in(data.data(), data.size());
  zelflow::VectorOutput out(&words);
  zeldrive::MakeCoder(p)->Encode(in, out);
  return words;
}

inline std::vector<uint8_t> DecodeWords(const zeldrive::Profile& p, const std::vector<uint8_t>& words,
                                        uint64_t count) {
  std::vector<uint8_t> data;
  zelflow::MemoryInput in(words.data(), words.size());
  zelflow::VectorOutput out(&data);
  zeldrive::MakeCoder(p)->Decode(in, out, count);
  return data;
}

// Text with many line breaks between words, wrapped at `width` columns.
inline std::vector<uint8_t> WrappedProse(size_t n, int width, bool crlf, uint64_t seed = 7) {
  static const char* const kWords[] = {"alpha", "river", "stone", "a", "of", "the", "marble",
                                       "quietly", "under", "northern", "lights", "and", "glass"};
  std::vector<uint8_t> out;
  uint64_t x = seed;
  int col = 0;
  while (out.size() < n) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const std::string w = kWords[(x >> 33) % 13];
    if (col > 0 && col + 1 + static_cast<int>(w.size()) > width) {
      if (crlf) out.push_back('\r');
      out.push_back('\n');
      col = 0;
    } else if (col > 0) {
      out.push_back(' ');
      ++col;
    }
    out.insert(out.end(), w.begin(), w.end());
    col += static_cast<int>(w.size());
  }
  out.resize(n);
  return out;
}

}  // namespace zelcm_test
