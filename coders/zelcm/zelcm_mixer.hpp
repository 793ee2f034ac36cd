// \file
// \brief Weight-set arithmetic and the refinement stage of the zelcm model.
//
// A weight set is 8, 16 or 32 signed 16-bit lanes: one weight per input, the
// bias lane (input 256), lanes with input 0, and the count lane (last) whose
// low byte counts the set's updates up to 255.  The dot product sums in
// signed 32 bits (the inputs keep it far from overflow); training adds
// (E x x + 16384) >> 15 with 16-bit saturation, which is exactly one rounded
// high multiply and one saturating add per vector.
//
// A refinement row is 16 points, each a 24-bit probability of a one over an
// 8-bit count; a stretch value interpolates between two points.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace zelcm {

// The input lanes of a decision, held in vector registers.  They are packed
// from 16-bit values in general registers (PackLanes): a vector load of
// values just stored one by one would wait for those stores to reach the
// cache, since a store does not forward to a wider load.
template <int W>
struct Lanes {
  __m256i v[W / 16];
};
template <>
struct Lanes<8> {
  __m128i v;
};

// Lane i is bits 16 (i % 4) of q[i / 4].
template <int W>
[[gnu::always_inline]] inline Lanes<W> PackLanes(const uint64_t* q) {
  Lanes<W> x;
  if constexpr (W == 8) {
    x.v = _mm_set_epi64x(static_cast<int64_t>(q[1]), static_cast<int64_t>(q[0]));
  } else {
    for (int i = 0; i < W / 16; ++i)
      x.v[i] = _mm256_set_epi64x(static_cast<int64_t>(q[4 * i + 3]), static_cast<int64_t>(q[4 * i + 2]),
                                 static_cast<int64_t>(q[4 * i + 1]), static_cast<int64_t>(q[4 * i]));
  }
  return x;
}

// Puts a 16-bit value into lane i of packed lanes q.
[[gnu::always_inline]] inline void PutLane(uint64_t* q, int i, int16_t value) {
  q[i >> 2] |= uint64_t{static_cast<uint16_t>(value)} << (16 * (i & 3));
}

template <int W>
inline int32_t WeightDot(const int16_t* w, const Lanes<W>& x) {
  if constexpr (W == 8) {
    const __m128i m = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(w)), x.v);
    __m128i s = _mm_add_epi32(m, _mm_shuffle_epi32(m, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
  } else {
    __m256i m = _mm256_setzero_si256();
    for (int i = 0; i < W / 16; ++i) {
      m = _mm256_add_epi32(
          m, _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(w + 16 * i)),
                               x.v[i]));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
  }
}

// w_i += (e x x_i + 16384) >> 15, saturated, on every lane (lanes with input
// 0 keep their value); then the count lane's byte grows unless it is 255.
template <int W>
inline void WeightTrain(int16_t* w, const Lanes<W>& x, int32_t e) {
  if constexpr (W == 8) {
    const __m128i ev = _mm_set1_epi16(static_cast<int16_t>(e));
    __m128i* p = reinterpret_cast<__m128i*>(w);
    _mm_store_si128(p, _mm_adds_epi16(_mm_load_si128(p), _mm_mulhrs_epi16(x.v, ev)));
  } else {
    const __m256i ev = _mm256_set1_epi16(static_cast<int16_t>(e));
    for (int i = 0; i < W / 16; ++i) {
      __m256i* p = reinterpret_cast<__m256i*>(w + 16 * i);
      _mm256_store_si256(p, _mm256_adds_epi16(_mm256_load_si256(p), _mm256_mulhrs_epi16(x.v[i], ev)));
    }
  }
  if ((w[W - 1] & 0xFF) != 255) w[W - 1] = static_cast<int16_t>(w[W - 1] + 1);
}

inline int CountByte(const int16_t* w, int width) { return w[width - 1] & 0xFF; }

// Error of a 12-bit prediction p12 of bit y, scaled by the learning rate.
inline int32_t MixerError(int y, int p12, int32_t rate) { return ((y << 12) - p12) * rate; }

// The training step size of an error, or 0 when the prediction was good
// enough that nothing learns.
inline int32_t TrainingStep(int32_t e) {
  int32_t s = e >> 5;
  return s < -32767 ? -32767 : (s > 32767 ? 32767 : s);
}

inline bool Learns(int32_t e) { return e < -600 || e > 600; }

// Refinement position of a stretch value: 0..3839.
inline int RefinePosition(int32_t st) {
  const int32_t u = st + 1920;
  return u < 0 ? 0 : (u > 3839 ? 3839 : u);
}

// Probability of a one (16 bits) interpolated in a row at position u.
inline uint32_t RefineProbability(const uint32_t* row, int u) {
  const int j = u >> 8, f = u & 255;
  const int32_t lo = static_cast<int32_t>(row[j] >> 16), hi = static_cast<int32_t>(row[j + 1] >> 16);
  return static_cast<uint32_t>(lo + (((hi - lo) * f) >> 8));
}

// Moves the point nearest to u towards y; its rate falls with its count.
inline void RefineUpdate(uint32_t* row, int u, int y) {
  uint32_t& point = row[(u + 128) >> 8];
  const uint32_t n = point & 255;
  const int64_t target = y ? 0xFFFEFF00ll : 0x000100FFll;
  int64_t d = (target - static_cast<int64_t>(point)) >> ((n >> 5) + 2);
  d &= ~int64_t{255};
  point = static_cast<uint32_t>(static_cast<int64_t>(point) + d + (n < 255 ? 1 : 0));
}

}  // namespace zelcm
