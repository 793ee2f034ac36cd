// \file
// \brief Filter-choice tests over a stream's bytes.  The x86, ARM and float
// tests read every byte once; the UTF-16 test reads at most sixteen 4096-byte
// windows whatever the size.  All counts are 64-bit and the per-MiB
// comparisons cannot wrap for any buffer that fits in memory.
#include <algorithm>

#include "analysis/content_classify.hpp"
#include "analysis/filter_choice.hpp"
#include "analysis/machine_detect.hpp"
#include "base/byte_order.hpp"

namespace kzel {
namespace {


// Counts byte patterns typical of one kind of data and compares them with fixed shares of the
// size, in integers only. The x86 and ARM tests scale their counts through PerMib: at k = 2000,
// 4096 bytes need 8 hits. The float and UTF-16 tests let a helper judge each window and then take
// a vote, while the WAV and bitmap test reads header fields only.
bool PerMib(uint64_t count, uint64_t n, uint64_t k) { return count * 1048576 >= n * k; }

// Tab, line feed, form feed and carriage return do not count; zero does.
bool IsControlByte(uint8_t c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

// One 4096-byte window of the float test: two flat lanes and one lane that
// looks like exponent bytes.
bool FloatWindowQualifies(const uint8_t* w) {
  // One histogram per byte position within a 4-byte value, each with 1024 samples.
  uint32_t hist[4][256] = {};
  for (int i = 0; i < 4096; i += 4) {
    for (int lane = 0; lane < 4; ++lane) ++hist[lane][w[i + lane]];
  }
  int flat = 0;
  int exponent_like = 0;
  for (const auto& lane : hist) {
    // The sum of squares measures concentration: 1024 evenly spread samples give 256 * 16 = 4096,
    // a single repeated value gives 1048576.
    uint64_t squares = 0, low = 0, high = 0;
    for (int v = 0; v < 256; ++v) {
      squares += uint64_t{lane[v]} * lane[v];
      // The second range is the first with the sign bit set: 1.0f has top byte 0x3F, -1.0f has
      // 0xBF. Both must be common, so an all-positive array fails.
      if (v >= 0x20 && v <= 0x47) low += lane[v];
      if (v >= 0xA0 && v <= 0xC7) high += lane[v];
    }
    flat += squares <= 7500 && low + high < 451;
    exponent_like += squares > 13999 && low > 199 && high > 199 && low + high > 549;
  }
  // Lane positions are not checked, so either byte order can pass.
  return flat >= 2 && exponent_like >= 1;
}

// The UTF-16 verdict on one window of byte pairs [from, end); -1 when the
// window has too few pairs to count.
int Utf16Window(const uint8_t* b, uint64_t from, uint64_t end) {
  uint64_t pairs = 0, z0 = 0, z1 = 0, c0 = 0, c1 = 0;
  for (uint64_t i = from; i + 2 <= end; i += 2) {
    ++pairs;
    z0 += b[i] == 0;
    z1 += b[i + 1] == 0;
    c0 += IsControlByte(b[i]);
    c1 += IsControlByte(b[i + 1]);
  }
  if (pairs < 16) return -1;
  // At least 97.5 % zero high bytes and at most 2 % control low bytes: of 2048 pairs, 1997 and 40.
  // Text mostly above U+00FF therefore fails.
  const bool little = 200 * z1 >= 195 * pairs && 100 * c0 <= 2 * pairs && 20 * z0 <= pairs;
  const bool big = 200 * z0 >= 195 * pairs && 100 * c1 <= 2 * pairs && 20 * z1 <= pairs;
  return little || big;
}

}  // namespace

bool LooksLikeX86Code(const uint8_t* b, uint64_t n) {
  uint64_t count = 0;
  for (uint64_t i = 0; i + 5 <= n; ++i) {
    // Byte i + 4 is the top byte of the little-endian displacement; 00 or FF keeps the target
    // within 16 MiB.
    count += (b[i] == 0xE8 || b[i] == 0xE9) && (b[i + 4] == 0x00 || b[i + 4] == 0xFF);
  }
  // Without n > 0 an empty buffer would pass, as 0 >= 0.
  return n > 0 && PerMib(count, n, 2000);
}

FilterKind DetectArmCode(const uint8_t* b, uint64_t n) {
  if (n < 64) return FilterKind::kNone;
  uint64_t calls64 = 0, pages = 0;
  for (uint64_t o = 0; o + 4 <= n; o += 4) {
    const uint32_t w = LoadLe32(b + o);
    const uint32_t reach = (w >> 20) & 0x3F;
    // A BL instruction whose top six offset bits agree, so it reaches at most 4 MiB; a zero offset
    // is not counted.
    calls64 += (w >> 26) == 0x25 && (w & 0x3FFFFFF) != 0 && (reach == 0 || reach == 0x3F);
    const uint32_t v = ((w >> 5) & 0x7FFFF) * 4 + ((w >> 29) & 3);
    // An ADRP with a nonzero signed 21-bit page offset within 2^17 pages (512 MiB). Adding 0x20000
    // moves that range to start at zero: page -1, 0x1FFFFF, becomes 0x21FFFF, whose masked bits
    // are clear.
    pages += (w & 0x9F000000) == 0x90000000 && v != 0 && ((v + 0x20000) & 0x1C0000) == 0;
  }
  uint64_t thumb = 0, arm = 0;
  CountArmThumbCalls(b, n, &thumb, &arm);
  if (PerMib(calls64, n, 1500) && PerMib(pages, n, 500)) return FilterKind::kArm64;
  if (PerMib(thumb, n, 1500) && thumb >= 2 * arm) return FilterKind::kArmThumb;
  if (PerMib(arm, n, 1500)) return FilterKind::kArm;
  return FilterKind::kNone;
}

int DetectWavBmp(const uint8_t* b, uint64_t n) {
  if (n < 44) return 0;
  const bool pcm = std::equal(b, b + 4, "RIFF") && std::equal(b + 8, b + 16, "WAVEfmt ") &&
                   LoadLe16(b + 20) == 1 && (LoadLe16(b + 22) == 1 || LoadLe16(b + 22) == 2) && LoadLe16(b + 34) == 16;
  if (pcm) return 1;
  if (n < 54) return 0;
  if (b[0] != 'B' || b[1] != 'M' || LoadLe32(b + 14) < 40) return 0;
  const uint16_t bits = LoadLe16(b + 28);
  const uint32_t compression = LoadLe32(b + 30);
  // Compression 3 only adds channel masks; the pixels stay uncompressed.
  const bool plain = (bits == 24 && compression == 0) || (bits == 32 && (compression == 0 || compression == 3));
  return plain ? 2 : 0;
}

int FilterForExtension(const std::string& name) {
  const std::string ext = FileExtension(name);
  if (ext == "wav" || ext == "wave") return 1;
  if (ext == "bmp" || ext == "dib") return 2;
  return 0;
}

bool LooksLikeFloats(const uint8_t* b, uint64_t n) {
  if (n < 4096) return false;
  const uint64_t windows = n / 4096;
  uint64_t qualifying = 0;
  for (uint64_t w = 0; w < windows; ++w) qualifying += FloatWindowQualifies(b + w * 4096);
  // A tail shorter than a window has no vote; of 5 windows, 3 must qualify.
  return 2 * qualifying >= windows;
}

bool LooksLikeUtf16(const uint8_t* b, uint64_t n) {
  if (n < 64) return false;
  // The step is kept even so that each window starts on a pair boundary: n = 100000 gives 6393,
  // rounded to 6392.
  const uint64_t step = n <= 65536 ? 4096 : ((n - 4096) / 15) & ~uint64_t{1};
  const bool prefix = (b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF);
  uint64_t counted = 0, good = 0;
  for (uint64_t start = 0; start < n; start += step) {
    const uint64_t end = std::min(start + 4096, n) & ~uint64_t{1};
    // The byte order mark has no zero byte; among only 32 pairs it alone would break the 97.5 %
    // rule.
    const int verdict = Utf16Window(b, start == 0 && prefix ? 2 : start, end);
    if (verdict < 0) continue;
    ++counted;
    good += verdict;
    // Rounding can leave a start beyond the sixteenth window; 12 of 16 is the same three-quarters
    // share as below.
    if (counted == 16) return 4 * good >= 48;
  }
  return counted > 0 && 4 * good >= 3 * counted;
}

}  // namespace kzel
