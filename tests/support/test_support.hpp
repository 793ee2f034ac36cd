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
