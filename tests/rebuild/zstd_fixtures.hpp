// Fixture builders for the zstd frame tests: frames made by the linked
// library at chosen settings, their decoded content, and text whose
// literals vary enough to need real Huffman tables.
#pragma once

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace kzel::test {

struct ZstdSettings {
  int level = 3;
  bool checksum = false;
  bool contentSize = true;
  int windowLog = 0;      ///< 0: the level's own
  bool streamed = false;  ///< size not known to the encoder: the window is not fitted to it
};

inline std::vector<uint8_t> ZstdFrame(const std::vector<uint8_t>& data, const ZstdSettings& s = {}) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, s.level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, s.checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, s.contentSize ? 1 : 0);
  if (s.windowLog) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, s.windowLog);
  std::vector<uint8_t> out(ZSTD_compressBound(data.size()) + 64);
  size_t n = 0;
  if (s.streamed) {
    ZSTD_inBuffer in = {data.data(), data.size(), 0};
    ZSTD_outBuffer o = {out.data(), out.size(), 0};
    n = ZSTD_compressStream2(c, &o, &in, ZSTD_e_continue);
    ZSTD_inBuffer none = {nullptr, 0, 0};
    while (!ZSTD_isError(n) && (n = ZSTD_compressStream2(c, &o, &none, ZSTD_e_end)) > 0 && !ZSTD_isError(n)) {
    }
    if (!ZSTD_isError(n)) n = o.pos;
  } else {
    n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  }
  ZSTD_freeCCtx(c);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// The content of every frame in bytes, or empty when the library refuses it.
inline std::vector<uint8_t> ZstdContent(const std::vector<uint8_t>& bytes) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, 31);
  std::vector<uint8_t> out, step(1 << 17);
  ZSTD_inBuffer in = {bytes.data(), bytes.size(), 0};
  size_t left = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer o = {step.data(), step.size(), 0};
    left = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(left)) break;
    out.insert(out.end(), step.data(), step.data() + o.pos);
  }
  ZSTD_freeDCtx(d);
  return ZSTD_isError(left) || left != 0 ? std::vector<uint8_t>{} : out;
}

// Sentences from a vocabulary of some sixty words with numbers between:
// literals spread over most printable bytes, as in real text.
inline std::vector<uint8_t> ProseBytes(size_t n, uint64_t seed = 1) {
  static const char* const kWords[] = {
      "archive", "stream", "block", "codec",   "frame",  "window", "literal", "sequence", "offset",
      "match",   "length", "table", "symbol",  "weight", "header", "folder",  "cabinet",  "sector",
      "chain",   "recipe", "kind",  "version", "piece",  "range",  "decoded", "encoded",  "bytes",
      "file",    "name",   "size",  "limit",   "quick",  "brown",  "fox",     "jumps",    "over",
      "lazy",    "dog",    "Zebra", "Quartz",  "Vex",    "Jinx",   "Wyvern",  "Kelp",     "Glyph",
      "Fjord",   "Nymph",  "Pique", "the",     "of",     "and",    "to",      "in",       "is",
      "was",     "for",    "on",    "with",    "as",     "at",     "by"};
  constexpr size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  const std::vector<uint8_t> r = RandomBytes(n + 16, seed);
  std::string out;
  for (size_t i = 0; out.size() < n; ++i) {
    const uint8_t x = r[i % r.size()];
    out += kWords[(x * 7 + i) % kCount];
    if (x % 11 == 0) out += " " + std::to_string(x * 37 + i % 1000);
    out += x % 13 == 0 ? ".\n" : x % 7 == 0 ? ", " : " ";
  }
  out.resize(n);
  return {out.begin(), out.end()};
}

// Letters, digits and punctuation drawn with falling weights, with a word
// from a short list now and then: few and short matches, so the coded
// literals are most of a frame (as in noisy data, dumps or encoded text),
// and sequences still occur.
inline std::vector<uint8_t> SkewedText(size_t n, uint64_t seed = 1) {
  static const char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz ETAOIN.,0123456789";
  static const char* const kWords[] = {"archive ", "stream ", "block ", "codec ", "frame ", "window "};
  constexpr size_t kLetterCount = sizeof(kLetters) - 1;
  double cumulative[kLetterCount];
  double total = 0;
  for (size_t i = 0; i < kLetterCount; ++i) cumulative[i] = total += 1.0 / (static_cast<double>(i) + 1.5);
  const std::vector<uint8_t> r = RandomBytes(2 * n + 64, seed);
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; out.size() < n; i += 2) {
    const unsigned x = r[i % r.size()] << 8 | r[(i + 1) % r.size()];
    if (x % 97 == 0) {
      for (const char* w = kWords[x % 6]; *w && out.size() < n; ++w) out.push_back(static_cast<uint8_t>(*w));
      continue;
    }
    const double u = total * (x & 0x3FFF) / 16384.0;
    size_t k = 0;
    while (k + 1 < kLetterCount && cumulative[k] < u) ++k;
    out.push_back(static_cast<uint8_t>(kLetters[k]));
  }
  return out;
}

}  // namespace kzel::test
