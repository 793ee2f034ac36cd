// The decoded bytes the deflate kit's fuzz targets rebuild over: 40,000
// deterministic bytes of words, numbers and runs, so that seeds made from
// real streams over them describe matches of every kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline const std::vector<uint8_t>& DeflateKitFuzzData() {
  static const std::vector<uint8_t> data = [] {
    static const char* const kWords[] = {"deflate ", "window ", "match ", "literal ", "the ", "of ",
                                         "block\n", "stream ", "a ", "header ", "distance ", "length "};
    std::vector<uint8_t> out;
    uint64_t x = 88172645463325252ull;
    while (out.size() < 40000) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const unsigned pick = x % 100;
      if (pick < 80) {
        for (const char* w = kWords[(x >> 8) % 12]; *w; ++w) out.push_back(static_cast<uint8_t>(*w));
      } else if (pick < 90) {
        for (char c : std::to_string((x >> 16) % 100000)) out.push_back(static_cast<uint8_t>(c));
      } else if (pick < 95) {
        out.insert(out.end(), 3 + (x >> 20) % 200, static_cast<uint8_t>(x >> 40));
      } else {
        for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(x >> (i * 4)));
      }
    }
    out.resize(40000);
    return out;
  }();
  return data;
}
