// \file
// \brief Deterministic synthetic data: see bench_data.hpp.
#include "bench_data.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace kzel::bench {
namespace {

// Produces repeatable bytes from fixed arithmetic. MakeData seeds an Rng and appends either a copy
// of earlier output or a literal until the size is reached; WriteRandomFile runs its own
// shift-and-xor generator from a constant.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    s += 0x9E3779B97F4A7C15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits, scaled by 2^-53, give a double from 0 up to but not including 1.
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

}  // namespace

std::vector<uint8_t> MakeData(size_t size, double match, double skew, uint64_t seed) {
  Rng rng{seed};
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    if (out.size() > 64 && rng.Unit() < match) {
      // At most size - 1 back, so the source lies inside the output.
      const size_t distance = 1 + rng.Next() % std::min<size_t>(out.size() - 1, 1 << 16);
      const size_t length = std::min<size_t>(4 + rng.Next() % 60, size - out.size());
      const size_t from = out.size() - distance;
      // Copying bytewise lets source and target overlap: distance 1 repeats the last byte.
      for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
    } else {
      // Skewed literal: exponent pushes the draw toward small values.
      const double u = std::pow(rng.Unit(), 1.0 + 8.0 * skew);
      // u stays below 1, so literals run from 32 to 125.
      out.push_back(static_cast<uint8_t>(' ' + static_cast<int>(u * 94)));
    }
  }
  return out;
}

void WriteRandomFile(const std::filesystem::path& path, size_t size) {
  std::vector<char> bytes(size);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<char>(x >> 24);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kzel::bench
