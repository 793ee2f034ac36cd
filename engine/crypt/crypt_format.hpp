// \file
// \brief The on-disk layout of an encrypted archive, shared by the
// encrypting sink and the decrypting source.
//
// File: clear header (37 bytes) | sealed chunks | header copy (37) | trailer
// (9).  Clear header: "KZEL", 0xEE, version 1, version 1, flags, u32
// iteration count, chunk-size exponent, 16-byte salt, 8-byte password check.
// Sealed chunk: u32 seal counter, ciphertext (the chunk size, or less for the
// last chunk), 16-byte GCM tag.  Trailer: u32 CRC-32C of the header copy,
// the copy's length (37), "KZLE".  All integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.hpp"

namespace kzel {

// Clear header fields.
inline constexpr size_t kCryptMagicOffset = 0;     ///< "KZEL", as a plain archive
inline constexpr size_t kCryptMarkOffset = 4;      ///< 0xEE where a plain archive has its version
inline constexpr size_t kCryptVersionOffset = 5;   ///< two bytes, both 1
inline constexpr size_t kCryptFlagsOffset = 7;     ///< bit 0: key from a password
inline constexpr size_t kCryptIterationsOffset = 8;   ///< u32 PBKDF2 iteration count
inline constexpr size_t kCryptChunkLogOffset = 12;    ///< log2 of the chunk size
inline constexpr size_t kCryptSaltOffset = 13;
inline constexpr size_t kCryptSaltSize = 16;
inline constexpr size_t kCryptCheckOffset = 29;
inline constexpr size_t kCryptCheckSize = 8;
inline constexpr size_t kCryptHeaderSize = 37;

inline constexpr uint8_t kCryptMagic[4] = {'K', 'Z', 'E', 'L'};
inline constexpr uint8_t kCryptMark = 0xEE;
inline constexpr uint8_t kCryptVersion = 1;
inline constexpr uint8_t kCryptFlagPassword = 1;

// Chunk framing.
inline constexpr size_t kCryptCounterSize = 4;
inline constexpr size_t kCryptTagSize = 16;
inline constexpr size_t kCryptChunkOverhead = kCryptCounterSize + kCryptTagSize;  // 20
inline constexpr size_t kCryptNonceSize = 12;  ///< u64 chunk index, u32 seal counter
inline constexpr size_t kCryptAadSize = kCryptHeaderSize + 8 + 1;  ///< header, index, final byte

// The writer's chunk size, and the range a reader accepts.
inline constexpr unsigned kCryptWriterChunkLog = 20;
inline constexpr size_t kCryptWriterChunkSize = size_t{1} << kCryptWriterChunkLog;
inline constexpr size_t kCryptWriterStride = kCryptWriterChunkSize + kCryptChunkOverhead;  // 1048596
inline constexpr unsigned kCryptMinChunkLog = 12;
inline constexpr unsigned kCryptMaxChunkLog = 26;

// Trailer after the header copy.
inline constexpr size_t kCryptTrailerSize = 9;
inline constexpr size_t kCryptTailSize = kCryptHeaderSize + kCryptTrailerSize;  // 46
inline constexpr uint8_t kCryptTrailerMagic[4] = {'K', 'Z', 'L', 'E'};

// The iteration count new archives use, and the most a reader will run: a
// count from the file is untrusted, and each iteration costs about a
// microsecond, so the ceiling (about 17 times the writer's count) keeps a
// crafted header from tying up a reader for hours.
inline constexpr uint32_t kCryptWriterIterations = 600000;
inline constexpr uint32_t kCryptMaxIterations = 10000000;

// True when p[0..5) is "KZEL" followed by the encrypted-form mark.
inline bool HasCryptMagic(const uint8_t* p) {
  return p[0] == kCryptMagic[0] && p[1] == kCryptMagic[1] && p[2] == kCryptMagic[2] &&
         p[3] == kCryptMagic[3] && p[kCryptMarkOffset] == kCryptMark;
}

// True when the version bytes and the flags byte are the ones this format
// knows (1, 1 and exactly 1); anything else is a newer format.
inline bool HasKnownCryptVersion(const uint8_t* header) {
  return header[kCryptVersionOffset] == kCryptVersion &&
         header[kCryptVersionOffset + 1] == kCryptVersion &&
         header[kCryptFlagsOffset] == kCryptFlagPassword;
}

}  // namespace kzel
