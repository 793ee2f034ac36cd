// Small helpers shared by the test programs: deterministic data and file
// fixtures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kzel::test {

// Deterministic pseudo-random bytes (xorshift64*), the same for a seed on
// every machine.
inline std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed = 1) {
  std::vector<uint8_t> out(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x >> 12; x ^= x << 25; x ^= x >> 27;
    out[i] = static_cast<uint8_t>((x * 0x2545F4914F6CDD1Dull) >> 56);
  }
  return out;
}

// Text-like bytes that compress: words from a small list, seeded.
inline std::vector<uint8_t> TextBytes(size_t n, uint64_t seed = 1) {
  static const char* const kWords[] = {"the ", "archive ", "stream ", "block ", "codec ",
                                       "of ", "and ", "data\n", "files ", "zel "};
  std::vector<uint8_t> out;
  out.reserve(n);
  const std::vector<uint8_t> r = RandomBytes(n, seed);
  for (size_t i = 0; out.size() < n; ++i) {
    for (const char* w = kWords[r[i % n] % 10]; *w && out.size() < n; ++w) out.push_back(*w);
  }
  return out;
}

// Rows of 256 little-endian 16-bit samples of a gentle slope with a little
// noise: structured data the MC2 coder takes as an image.
inline std::vector<uint8_t> SmoothSamples(size_t rows, uint64_t seed = 1) {
  const std::vector<uint8_t> noise = RandomBytes(rows * 256, seed);
  std::vector<uint8_t> out;
  out.reserve(rows * 512);
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < 256; ++x) {
      const uint16_t v = static_cast<uint16_t>(12000 + 37 * x + 23 * y + noise[y * 256 + x] % 3);
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return out;
}

// Fixed-width binary records of 24 bytes: a counter, a slowly drifting
// reading, a status byte, padding and a big-endian time stamp.
inline std::vector<uint8_t> FixedRecords(size_t n, uint64_t seed = 1) {
  const std::vector<uint8_t> noise = RandomBytes(n, seed);
  std::vector<uint8_t> out;
  out.reserve(n * 24);
  int32_t reading = 125000;
  for (size_t i = 0; i < n; ++i) {
    uint8_t rec[24] = {};
    const uint32_t id = static_cast<uint32_t>(1000 + i);
    reading += static_cast<int32_t>(noise[i] % 21) - 10;
    for (int k = 0; k < 4; ++k) {
      rec[k] = static_cast<uint8_t>(id >> (8 * k));
      rec[4 + k] = static_cast<uint8_t>(static_cast<uint32_t>(reading) >> (8 * k));
    }
    rec[8] = noise[i] % 7 == 0 ? 2 : 1;
    const uint64_t time = 1700000000ull + 60 * i;
    for (int k = 0; k < 8; ++k) rec[16 + k] = static_cast<uint8_t>(time >> (56 - 8 * k));
    out.insert(out.end(), rec, rec + 24);
  }
  return out;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The whole content of a file; empty when it cannot be read.
inline std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Makes path a file holding exactly bytes.
inline void WriteBytesToFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kzel::test
