// Sources of the encoder tests: the samples of a 16-bit grayscale PNG, a
// WAV-like file of 16-bit stereo samples, fixed-width binary records, and
// back ends for external blocks built on zlib.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mc2/mc2_external_back_ends.hpp"
#include "mc2/encoder/mc2_image_probe.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2test {

using Bytes8 = mc2::CheckedVector<uint8_t>;

inline uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The decoded rows of a 16-bit grayscale PNG: big-endian samples, as the
// file holds them.
inline Bytes8 png16_samples(const std::string& path, uint32_t* width = nullptr) {
  // A path that cannot be opened reads as an empty vector, so a missing file ends at the size
  // check too. 33 bytes are the 8-byte signature plus a 25-byte IHDR chunk, which keeps the fixed
  // offsets 16 to 25 below in range.
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 33) throw std::runtime_error("no PNG at " + path);
  const uint32_t w = be32(&file[16]), h = be32(&file[20]);
  if (file[24] != 16 || file[25] != 0) throw std::runtime_error("not a 16-bit grayscale PNG");
  std::vector<uint8_t> idat;
  // Chunks follow the 8-byte signature. Each holds a 4-byte length, a 4-byte type, n data bytes
  // and a 4-byte checksum, hence the step of 12 + n. The IDAT chunks together form one zlib stream
  // that may be cut anywhere, so their data is joined before unpacking.
  for (size_t at = 8; at + 8 <= file.size();) {
    const uint32_t n = be32(&file[at]);
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &file[at + 8], &file[at + 8] + n);
    at += 12 + n;
  }
  const size_t stride = 2 * size_t{w};
  // Each packed row carries one filter byte in front: a width of 100 gives a stride of 200 and 201
  // bytes per filtered row.
  std::vector<uint8_t> filtered(h * (stride + 1));
  uLongf size = filtered.size();
  if (uncompress(filtered.data(), &size, idat.data(), idat.size()) != Z_OK) throw std::runtime_error("bad PNG data");
  Bytes8 out(h * stride);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t type = filtered[y * (stride + 1)];
    const uint8_t* f = &filtered[y * (stride + 1) + 1];
    uint8_t* row = &out[y * stride];
    const uint8_t* up = y > 0 ? row - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // Neighbours are taken from the rebuilt output, not from the filtered bytes, so rows and
      // bytes must be filled in rising order. The left neighbour is 2 bytes back because a sample
      // has 2 bytes. Neighbours outside the image count as 0.
      const int a = i >= 2 ? row[i - 2] : 0, b = up ? up[i] : 0, c = up && i >= 2 ? up[i - 2] : 0;
      int p = 0;
      switch (type) {
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) / 2; break;
        // The neighbour nearest to a + b - c wins, and ties go to a, then b, then c. With a = 10,
        // b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and p becomes 15.
        case 4: {
          const int e = a + b - c, pa = std::abs(e - a), pb = std::abs(e - b), pc = std::abs(e - c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      // The sum wraps modulo 256, as the filter demands: 200 + 100 gives 44.
      row[i] = static_cast<uint8_t>(f[i] + p);
    }
  }
  if (width != nullptr) *width = w;
  return out;
}

// A RIFF/WAVE file of 16-bit stereo samples: a few tones, a slow sweep and
// some noise, as a recording might hold.
inline Bytes8 wav_like(size_t frames, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 40.0);
  Bytes8 out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    // The left tones peak at 8500 and the right ones at 5000 + 0.6 x 8500 = 10100, so with noise
    // of deviation 40 the samples stay well inside int16_t. The share of the left channel makes
    // the two channels correlated.
    const double left = 6000 * std::sin(2 * M_PI * 220 * t) + 2500 * std::sin(2 * M_PI * (440 + 200 * t) * t);
    const double right = 5000 * std::sin(2 * M_PI * 330 * t + 0.5) + 0.6 * left;
    // A braced list is evaluated left to right, so the left sample draws its noise first and a
    // seed repeats the same sequence.
    for (double v : {left + noise(rng), right + noise(rng)}) {
      const int16_t s = static_cast<int16_t>(std::lround(v));
      out.push_back(static_cast<uint8_t>(s));
      out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
  }
  return out;
}

// Back ends that pack with zlib (ids 1 and 7 alike) and unpack with it.
class ZlibCodecs final : public mc2::ExternalCodecs {
 public:
  // Id 0 is a plain copy and needs equal sizes; other ids go to zlib. There `size` enters as the
  // capacity and returns as the length written, so a stream that unpacks to fewer bytes than `raw`
  // fails as well.
  bool Decode(uint8_t id, const uint8_t* packed, size_t n, uint8_t* dst, size_t raw) const override {
    if (id == 0) {
      if (n != raw) return false;
      std::memcpy(dst, packed, n);
      return true;
    }
    uLongf size = raw;
    return uncompress(dst, &size, packed, n) == Z_OK && size == raw;
  }
  uint64_t DecodeMemory(uint8_t, const uint8_t*, size_t, uint64_t size) const override { return size; }
};

class ZlibBackEnds : public mc2::ExternalBackEnds {
 public:
  // Appends to `out` and leaves what it already holds; on failure nothing is added. The buffer
  // starts at zlib's worst-case size, and only the prefix that compress2 reports is copied. The
  // call counts even when packing fails.
  bool Pack(mc2::ExternalBackEnd which, const uint8_t* src, size_t n, bool, std::vector<uint8_t>& out) const override {
    ++calls[static_cast<int>(which)];
    uLongf size = compressBound(n);
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, src, n, 6) != Z_OK) return false;
    out.insert(out.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(size));
    return true;
  }
  const mc2::ExternalCodecs& Unpackers() const override { return codecs; }

  ZlibCodecs codecs;
  // Several threads share one instance, as they share the engine's codecs.
  mutable std::atomic<int> calls[4] = {};
};

// Records of 24 bytes: a counter, a float reading, a status byte, padding
// and a big-endian 64-bit time.
inline Bytes8 weather_records(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes8 out;
  float reading = 12.5f;
  for (size_t i = 0; i < n; ++i) {
    uint8_t rec[24] = {};
    const uint32_t id = static_cast<uint32_t>(1000 + i);
    std::memcpy(rec, &id, 4);
    // The remainder is made an int before 10 is taken off, because the unsigned difference would
    // wrap. The reading thus moves by -0.10 to +0.10 per record.
    reading += static_cast<float>(static_cast<int>(rng() % 21) - 10) / 100.0f;
    std::memcpy(rec + 4, &reading, 4);
    rec[8] = static_cast<uint8_t>(rng() % 7 == 0 ? 2 : 1);
    const uint64_t time = 1700000000ull + 60 * i;
    for (int k = 0; k < 8; ++k) rec[16 + k] = static_cast<uint8_t>(time >> (56 - 8 * k));
    out.insert(out.end(), rec, rec + 24);
  }
  return out;
}

// Offsets and widths must match the bytes weather_records writes; change both together. Bytes 9 to
// 15 are zero padding and get no slot. The counter steps by 1 and the time by 60, so second
// differences of the time are zero.
inline mc2::RecordLayout weather_layout() {
  mc2::RecordLayout layout;
  layout.width = 24;
  layout.prefix = 0;
  auto slot = [](int64_t offset, int32_t width, int32_t type, int32_t be, mc2::CheckedVector<mc2::SlotStage> stages) {
    mc2::FrameSlot s;
    s.offset = offset, s.width = width, s.type = type, s.big_endian = be, s.stages = std::move(stages);
    return s;
  };
  mc2::SlotStage delta;
  delta.kind = mc2::kSlotDelta;
  mc2::SlotStage bits;
  bits.kind = mc2::kSlotBits, bits.width = 4;
  mc2::SlotStage pool;
  pool.kind = mc2::kSlotPool;
  layout.slots = {slot(0, 4, 0, 0, {delta}), slot(4, 4, 2, 0, {bits, delta}), slot(8, 1, 0, 0, {pool}),
                  slot(16, 8, 0, 1, {delta, delta})};
  return layout;
}

}  // namespace mc2test
