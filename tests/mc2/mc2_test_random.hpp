// Random binary64 bit patterns for the soft-float and decimal tests, biased
// towards the cases that break rounding code: subnormals, results near
// overflow, cancellation, exact ties, far-apart exponents and specials.
#pragma once

#include <cstdint>
#include <random>

namespace mc2test {

class FloatPatterns {
 public:
  explicit FloatPatterns(uint64_t seed) : rng_(seed) {}

  uint64_t next() { return rng_(); }

  // One pattern with its exponent field drawn from [lo, hi].
  uint64_t with_exponent(uint32_t lo, uint32_t hi) {
    const uint64_t field = lo + rng_() % (hi - lo + 1);
    return (rng_() & 0x800FFFFFFFFFFFFFull) | (field << 52);
  }

  uint64_t special() {
    static constexpr uint64_t kSpecials[] = {
        0, 0x8000000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
        0x7FF8000000000000ull, 0x7FF0000000000001ull, 0xFFF4000000000abcull, 1,
        0x8000000000000001ull, 0x000FFFFFFFFFFFFFull, 0x0010000000000000ull,
        0x7FEFFFFFFFFFFFFFull, 0x3FF0000000000000ull, 0xBFF0000000000000ull};
    return kSpecials[rng_() % (sizeof(kSpecials) / sizeof(kSpecials[0]))];
  }

  void pair(uint64_t* a, uint64_t* b) {
    switch (rng_() % 9) {
      case 0:
        *a = rng_();
        *b = rng_();
        break;
      case 1: {  // nearly equal magnitudes: cancellation
        *a = with_exponent(1, 2046);
        *b = (*a ^ (rng_() & ((uint64_t{1} << (rng_() % 54)) - 1))) ^ (rng_() & 0x8000000000000000ull);
        break;
      }
      case 2:  // subnormals and the smallest normals
        *a = with_exponent(0, 2);
        *b = rng_() % 2 ? with_exponent(0, 60) : with_exponent(960, 1100);
        break;
      case 3:  // near overflow
        *a = with_exponent(2000, 2046);
        *b = with_exponent(1000, 1100);
        break;
      case 4: {  // few significand bits: exact products, ties
        const int keep = 1 + static_cast<int>(rng_() % 30);
        const uint64_t low = (uint64_t{1} << (52 - keep)) - 1;
        *a = with_exponent(900, 1150) & ~low;
        *b = with_exponent(900, 1150) & ~(rng_() % 2 ? low : 0);
        break;
      }
      case 5:
        *a = special();
        *b = rng_() % 2 ? special() : rng_();
        if (rng_() % 2) std::swap(*a, *b);
        break;
      case 6: {  // exponents 50..70 apart: sticky bits in addition
        const uint32_t ea = 200 + static_cast<uint32_t>(rng_() % 1600);
        *a = with_exponent(ea, ea);
        *b = with_exponent(ea - 50 - static_cast<uint32_t>(rng_() % 20), ea - 50);
        break;
      }
      default: {  // exponents within 30 of each other
        const uint32_t ea = 40 + static_cast<uint32_t>(rng_() % 1960);
        *a = with_exponent(ea, ea);
        *b = with_exponent(ea - 30, ea + 30);
        break;
      }
    }
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace mc2test
