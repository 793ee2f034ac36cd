// \file
// \brief Tests that tell whether a reversible filter would help a stream:
// x86 and ARM machine code, PCM audio and bitmaps, 32-bit float arrays and
// UTF-16 text.  Pure functions of a buffer with fixed thresholds; "k per
// MiB" means count * 1048576 >= n * k.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/content_ids.hpp"

namespace kzel {

// Relative calls and jumps with near targets: at least 2000 per MiB.
bool LooksLikeX86Code(const uint8_t* bytes, uint64_t n);

// FilterKind::kArm64, kArmThumb, kArm or kNone.
FilterKind DetectArmCode(const uint8_t* bytes, uint64_t n);

// 0 neither, 1 a 16-bit PCM WAV file of 1 or 2 channels, 2 a 24- or 32-bit
// uncompressed bitmap.
int DetectWavBmp(const uint8_t* bytes, uint64_t n);

// The same values as DetectWavBmp, from the name's extension alone.
int FilterForExtension(const std::string& name);

// Arrays of 32-bit floating-point numbers, judged on 4096-byte windows.
bool LooksLikeFloats(const uint8_t* bytes, uint64_t n);

// UTF-16 text of either byte order, judged on at most sixteen windows.
bool LooksLikeUtf16(const uint8_t* bytes, uint64_t n);

}  // namespace kzel
