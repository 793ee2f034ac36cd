// \file
// \brief Deterministic synthetic data for benchmarks that need no corpus:
// the same (size, match probability, literal skew, seed) always gives the
// same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace kzel::bench {

// Bytes that repeat earlier stretches with probability `match` (0..1) and
// otherwise draw literals from a skewed alphabet (`skew` 0 = uniform,
// near 1 = few symbols).
std::vector<uint8_t> MakeData(size_t size, double match, double skew, uint64_t seed);

// Writes a file of `size` pseudo-random bytes (no compressor shrinks it),
// the same bytes every time.
void WriteRandomFile(const std::filesystem::path& path, size_t size);

}  // namespace kzel::bench
