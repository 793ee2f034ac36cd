// Deflate streams for the kit's tests: zlib at chosen parameters, with
// flushes, and mixed data that exercises literals, short and long matches,
// runs and incompressible stretches.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "support/test_support.hpp"

namespace kzel::test {

struct ZlibStreamSettings {
  int level = 6;
  int strategy = Z_DEFAULT_STRATEGY;
  int mem_level = 8;
  int window_bits = 15;
  size_t flush_every = 0;  ///< 0: one call; else a flush after every so many bytes
  int flush = Z_SYNC_FLUSH;
};

// Raw deflate of data with zlib.
inline std::vector<uint8_t> ZlibRawDeflate(const std::vector<uint8_t>& data, const ZlibStreamSettings& s) {
  z_stream z{};
  deflateInit2(&z, s.level, Z_DEFLATED, -s.window_bits, s.mem_level, s.strategy);
  const size_t step = s.flush_every == 0 ? data.size() : s.flush_every;
  const size_t flushes = data.size() / std::max<size_t>(step, 1) + 1;
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + flushes * 16 + 1024);  // a flush adds up to 10 bytes
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t pos = 0;
  for (;;) {
    const size_t n = std::min(step, data.size() - pos);
    z.next_in = const_cast<Bytef*>(data.data() + pos);
    z.avail_in = static_cast<uInt>(n);
    pos += n;
    const int flush = pos == data.size() ? Z_FINISH : s.flush;
    deflate(&z, flush);
    if (flush == Z_FINISH) break;
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Raw inflate with zlib: the caller's own reading of a stream.
inline std::vector<uint8_t> ZlibRawInflate(const std::vector<uint8_t>& stream) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int r;
  do {
    z.next_out = buf;
    z.avail_out = sizeof(buf);
    r = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof(buf) - z.avail_out));
  } while (r == Z_OK);
  inflateEnd(&z);
  return out;
}

// Text of a larger vocabulary, numbers, runs and random stretches.
inline std::vector<uint8_t> MixedBytes(size_t n, uint64_t seed = 1) {
  const std::vector<uint8_t> r = RandomBytes(n + 64, seed);
  static const char* const kWords[] = {
      "deflate ", "window ", "lazy ", "match ", "literal ", "Huffman ", "header ", "chain ", "hash ",
      "position ", "length ", "distance ", "symbol ", "encoder ", "decoder ", "stream\n", "the ", "a ",
      "of ", "to ", "in ", "is ", "for ", "with ", "record ", "block ", "final ", "stored ", "fixed "};
  std::vector<uint8_t> out;
  out.reserve(n);
  size_t i = 0;
  while (out.size() < n) {
    const uint8_t pick = r[i++ % n];
    if (pick < 200) {
      for (const char* w = kWords[r[i++ % n] % 29]; *w; ++w) out.push_back(static_cast<uint8_t>(*w));
    } else if (pick < 220) {
      const unsigned high = r[i++ % n];
      const unsigned v = high * 977u + r[i++ % n];
      for (char c : std::to_string(v)) out.push_back(static_cast<uint8_t>(c));
      out.push_back(',');
    } else if (pick < 235) {
      const size_t run = 3 + r[i++ % n] % 300;
      out.insert(out.end(), run, r[i++ % n]);
    } else {
      for (unsigned k = 0, len = 1 + r[i++ % n] % 64; k < len; ++k) out.push_back(r[(i + k * 7) % n]);
      i += 3;
    }
  }
  out.resize(n);
  return out;
}

}  // namespace kzel::test
