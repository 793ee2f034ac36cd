// \file
// \brief Builds the squash and stretch tables at static initialisation, in
// a fixed order inside this one file: Squash16Table, then Squash12Table with
// Stretch12Table.  The values use double-precision exp/log with rounding to
// nearest as written below; they never change once archives exist.
#include "coders/zelbin/zelbin_prob_tables.hpp"

#include <algorithm>
#include <cmath>

namespace zelbin {
namespace {

struct Squash16Storage {
  uint16_t table[4096];
  Squash16Storage() {
    // Q(x) = floor(2^24 / (1 + e^(-x/256))) for x >= 0, mirrored below 0.
    auto q = [](int x) -> int64_t {
      const auto positive = [](int v) {
        return int64_t(std::floor(16777216.0 / (1.0 + std::exp(-v / 256.0))));
      };
      return x >= 0 ? positive(x) : 16777216 - positive(-x);
    };
    for (int x = -2048; x <= 2047; ++x) {
      const int64_t v = (q(x) + 128) >> 8;
      table[x + 2048] = uint16_t(std::min<int64_t>(65504, std::max<int64_t>(32, v)));
    }
  }
};

int squash12_of(int x) {
  if (x == 0) return 2048;
  if (x >= 2048) return 4095;
  if (x <= -2048) return 1;
  if (x < 0) return 4096 - squash12_of(-x);
  const int v = int(std::floor(4096.0 / (1.0 + std::exp(-x / 256.0)) + 0.5));
  return std::min(4095, v);
}

int stretch12_of(int p) {
  if (p == 0) return -2047;
  if (p == 2048) return 0;
  if (p < 2048) return -stretch12_of(4096 - p);
  const int v = int(std::floor(256.0 * std::log(double(p) / double(4096 - p)) + 0.5));
  return std::min(2047, v);
}

struct SquashStretch12Storage {
  SquashStretch12Block block;
  SquashStretch12Storage() {
    for (int i = 0; i < 65536; ++i) block.squash[i] = uint16_t(squash12_of(int16_t(uint16_t(i))));
    for (int p = 0; p < 4096; ++p) block.stretch[p] = int16_t(stretch12_of(p));
  }
};

// Definition order fixes the initialisation order within this file.
const Squash16Storage squash16_storage;
const SquashStretch12Storage squash_stretch12_storage;

}  // namespace

const SquashStretch12Block& kSquashStretch12 = squash_stretch12_storage.block;
const uint16_t* const Squash16Table = squash16_storage.table;
const uint16_t* const Squash12Table = squash_stretch12_storage.block.squash;
const int16_t* const Stretch12Table = squash_stretch12_storage.block.stretch;

}  // namespace zelbin
