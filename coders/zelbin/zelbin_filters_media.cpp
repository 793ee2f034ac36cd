// \file
// \brief Data filters of the container: 16-bit stereo prediction (wav),
// pixel colour decorrelation (bmp), byte planes of 32-bit values (float)
// and low/high byte split of UTF-16 text (utf16).  wav and float work on
// whole 4,096-byte chunks (a shorter tail stays as it is); utf16 on pieces
// of 65,536 bytes (a last odd byte stays in place); bmp from offset 54.
#include <cstring>
#include <memory>

#include "coders/zelbin/zelbin_filters.hpp"

namespace zelbin {
namespace {

constexpr size_t kChunk = 4096;
constexpr size_t kFrames = kChunk / 4;
constexpr size_t kUtf16Piece = 65536;
// Pixels are taken to start here whatever the header says; for other layouts the filter still
// inverts.
constexpr size_t kBmpPixels = 54;

// Folds signed values into unsigned ones (0, -1, 1, -2 become 0, 1, 2, 3), so small residuals of
// either sign have a zero high byte.
uint16_t ZigZag(uint16_t x) { return uint16_t((x << 1) ^ uint16_t(int16_t(x) >> 15)); }
uint16_t UnZigZag(uint16_t u) { return uint16_t((u >> 1) ^ uint16_t(0u - (u & 1))); }

// Left, and right minus left, are each predicted by a straight line through their two previous
// values, modulo 2^16. Left samples 100, 110, 121 leave residuals 100, -90, 1. Low bytes fill the
// first half of the chunk, high bytes the second. The history starts at zero in each chunk, so
// chunks are independent.
void WavChunkForward(uint8_t* chunk) {
  uint8_t in[kChunk];
  // Output lands on samples not yet read, so the input is copied first.
  std::memcpy(in, chunk, kChunk);
  uint16_t l1 = 0, l2 = 0, s1 = 0, s2 = 0;
  for (size_t t = 0; t < kFrames; ++t) {
    const uint16_t l = uint16_t(in[4 * t] | in[4 * t + 1] << 8);
    const uint16_t r = uint16_t(in[4 * t + 2] | in[4 * t + 3] << 8);
    const uint16_t s = uint16_t(r - l);
    const uint16_t e = ZigZag(uint16_t(l - 2 * l1 + l2));
    const uint16_t f = ZigZag(uint16_t(s - 2 * s1 + s2));
    chunk[2 * t] = uint8_t(e);
    chunk[2 * t + 1] = uint8_t(f);
    chunk[2048 + 2 * t] = uint8_t(e >> 8);
    chunk[2049 + 2 * t] = uint8_t(f >> 8);
    l2 = l1, l1 = l, s2 = s1, s1 = s;
  }
}

void WavChunkInverse(uint8_t* chunk) {
  uint8_t in[kChunk];
  std::memcpy(in, chunk, kChunk);
  uint16_t l1 = 0, l2 = 0, s1 = 0, s2 = 0;
  for (size_t t = 0; t < kFrames; ++t) {
    const uint16_t e = UnZigZag(uint16_t(in[2 * t] | in[2048 + 2 * t] << 8));
    const uint16_t f = UnZigZag(uint16_t(in[2 * t + 1] | in[2049 + 2 * t] << 8));
    // Left and side must be rebuilt before right, and the history holds the decoded values, as in
    // the forward.
    const uint16_t l = uint16_t(e + 2 * l1 - l2);
    const uint16_t s = uint16_t(f + 2 * s1 - s2);
    const uint16_t r = uint16_t(l + s);
    chunk[4 * t] = uint8_t(l), chunk[4 * t + 1] = uint8_t(l >> 8);
    chunk[4 * t + 2] = uint8_t(r), chunk[4 * t + 3] = uint8_t(r >> 8);
    l2 = l1, l1 = l, s2 = s1, s1 = s;
  }
}

// Plane k of a float chunk holds byte kPlaneByte[k] of every value.
constexpr int kPlaneByte[4] = {0, 2, 1, 3};

// Both directions share one index map and swap its ends: for value 5 and k = 1, byte 22 pairs with
// byte 1029.
void FloatChunk(uint8_t* chunk, bool forward) {
  uint8_t in[kChunk];
  std::memcpy(in, chunk, kChunk);
  for (size_t i = 0; i < kFrames; ++i) {
    for (int k = 0; k < 4; ++k) {
      const size_t value_byte = 4 * i + kPlaneByte[k], plane_byte = k * kFrames + i;
      if (forward) {
        chunk[plane_byte] = in[value_byte];
      } else {
        chunk[value_byte] = in[plane_byte];
      }
    }
  }
}

// Takes the bits per pixel from offset 28. The filters change nothing before offset 54, so the
// inverse finds the same stride.
size_t BmpStride(const uint8_t* data, size_t n) {
  const bool bits32 = n >= 30 && data[0] == 'B' && data[1] == 'M' && data[28] == 32 && data[29] == 0;
  return bits32 ? 4 : 3;
}

}  // namespace

void wav_filter_forward(uint8_t* data, size_t n) {
  for (size_t p = 0; p + kChunk <= n; p += kChunk) WavChunkForward(data + p);
}

void wav_filter_inverse(uint8_t* data, size_t n) {
  for (size_t p = 0; p + kChunk <= n; p += kChunk) WavChunkInverse(data + p);
}

void float_filter_forward(uint8_t* data, size_t n) {
  for (size_t p = 0; p + kChunk <= n; p += kChunk) FloatChunk(data + p, true);
}

void float_filter_inverse(uint8_t* data, size_t n) {
  for (size_t p = 0; p + kChunk <= n; p += kChunk) FloatChunk(data + p, false);
}

void bmp_filter_forward(uint8_t* data, size_t n) {
  if (n <= kBmpPixels) return;
  const size_t stride = BmpStride(data, n);
  uint8_t g0 = 0;
  for (size_t p = kBmpPixels; p + stride <= n; p += stride) {
    // Blue and red are stored relative to green, modulo 256: pixels (10, 12, 15) and (11, 13, 16)
    // become (254, 12, 3) and (254, 1, 3). With stride 4 the fourth byte is untouched.
    const uint8_t b = data[p], g = data[p + 1], r = data[p + 2];
    data[p] = uint8_t(b - g);
    data[p + 1] = uint8_t(g - g0);
    data[p + 2] = uint8_t(r - g);
    g0 = g;
  }
}

void bmp_filter_inverse(uint8_t* data, size_t n) {
  if (n <= kBmpPixels) return;
  const size_t stride = BmpStride(data, n);
  uint8_t g0 = 0;
  for (size_t p = kBmpPixels; p + stride <= n; p += stride) {
    // Green comes back first because blue and red were stored relative to it.
    const uint8_t g = uint8_t(data[p + 1] + g0);
    data[p] = uint8_t(data[p] + g);
    data[p + 1] = g;
    data[p + 2] = uint8_t(data[p + 2] + g);
    g0 = g;
  }
}

void utf16_filter_forward(uint8_t* data, size_t n) {
  const auto scratch = std::make_unique<uint8_t[]>(kUtf16Piece);
  for (size_t p = 0; p < n; p += kUtf16Piece) {
    const size_t m = n - p < kUtf16Piece ? n - p : kUtf16Piece;
    // Rounds down, so an odd last byte is neither moved nor copied. The bytes 48 00 69 00 become
    // 48 69 00 00.
    const size_t h = m / 2;
    uint8_t* piece = data + p;
    for (size_t k = 0; k < h; ++k) {
      scratch[k] = piece[2 * k];
      scratch[h + k] = piece[2 * k + 1];
    }
    std::memcpy(piece, scratch.get(), 2 * h);
  }
}

// Needs the same n as the forward, since the last piece's split point follows from its length.
void utf16_filter_inverse(uint8_t* data, size_t n) {
  const auto scratch = std::make_unique<uint8_t[]>(kUtf16Piece);
  for (size_t p = 0; p < n; p += kUtf16Piece) {
    const size_t m = n - p < kUtf16Piece ? n - p : kUtf16Piece;
    const size_t h = m / 2;
    uint8_t* piece = data + p;
    for (size_t k = 0; k < h; ++k) {
      scratch[2 * k] = piece[k];
      scratch[2 * k + 1] = piece[h + k];
    }
    std::memcpy(piece, scratch.get(), 2 * h);
  }
}

}  // namespace zelbin
