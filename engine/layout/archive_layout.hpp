// \file
// \brief Every field of the archive's byte layout, named in one place.
//
// An archive is: a 7-byte header; the tables, plain or in the packed
// envelope; the header CRC; the block records; the end byte 0xFF; the header
// copy; and a 16-byte trailer.  Integers are little-endian, varints LEB128
// (base/varint.hpp), times zigzag varints.  The readers of this
// layout are archive_reader.cpp and the tables codec; the test-support
// archive builder writes it.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/content_ids.hpp"
#include "base/byte_order.hpp"

namespace kzel {

// --- Header (offset 0) ------------------------------------------------------
constexpr uint8_t kArchiveMagic[4] = {'K', 'Z', 'E', 'L'};
constexpr size_t kMagicOffset = 0;
constexpr size_t kMagicSize = 4;
constexpr size_t kVersionOffset = 4;
constexpr size_t kFlagsOffset = 5;
constexpr size_t kTierOffset = 6;
constexpr size_t kHeaderSize = 7;

constexpr uint8_t kArchiveVersion = 1;
// Version bytes written by test versions; refused with a message of their own.
constexpr uint8_t kFirstTestVersion = 6;
constexpr uint8_t kLastTestVersion = 12;
// Header flags: the only bit that may be set.
constexpr uint8_t kFlagPackedTables = 0x02;
// The byte after the magic of an encrypted archive; never a version here.
constexpr uint8_t kEncryptedMarker = 0xEE;

// --- Plain tables: entry flags byte -----------------------------------------
constexpr uint8_t kEntryFolder = 0x01;
constexpr uint8_t kEntryDuplicate = 0x02;
constexpr uint8_t kEntryPart = 0x04;
constexpr uint8_t kEntryHasParts = 0x08;
constexpr uint8_t kEntryMode = 0x10;
constexpr uint8_t kEntryLink = 0x20;
constexpr uint8_t kEntryReservedBits = 0xC0;

constexpr uint64_t kMaxMode = 4095;
constexpr uint64_t kMaxLinkLength = 4096;

// --- Plain tables: recipe segments (kind byte) -----------------------------
constexpr uint8_t kSegmentLiteral = 0;
constexpr uint8_t kSegmentDeflate = 1;
constexpr uint8_t kSegmentKitRecipe = 2;
constexpr uint8_t kSegmentContinuation = 3;
constexpr uint8_t kSegmentOtherStream = 4;
constexpr uint8_t kSegmentMultiPart = 5;
constexpr uint8_t kLastSegmentKind = 5;
// The kind-1 parameter bytes (level in bits 0-3, memory level in bits 4-7;
// window bits in bits 0-6, the zlib-wrapper flag in bit 7) are written and
// read by rebuild/deflate/deflate_params.hpp.
// Most bytes the parts of one kind-5 run may add up to.
constexpr uint64_t kMaxMultiPartBytes = 1ull << 30;

// --- Plain tables: streams --------------------------------------------------
// The filter ids the stream table names (FilterKind, 0 none ... 14).
// Filters 12 and 13 store a transformed size per member.
constexpr uint8_t kFilterWorksheet = static_cast<uint8_t>(FilterKind::kXlsx);
constexpr uint8_t kFilterJpeg = static_cast<uint8_t>(FilterKind::kJpeg);
constexpr uint8_t kLastFilter = kMaxFilterKind;
inline bool FilterStoresMemberSizes(uint8_t filter) {
  return filter == kFilterWorksheet || filter == kFilterJpeg;
}

// The fewest bytes each record takes in the plain tables and the header
// copy: no count can be larger than the bytes left divided by these.
constexpr uint64_t kMinEntryBytes = 4;    // flags, name length, a 1-byte name, time
constexpr uint64_t kMinRecipeBytes = 7;   // entry, skeleton, u32 CRC, segment count
constexpr uint64_t kMinSegmentBytes = 2;  // kind, size
constexpr uint64_t kMinStreamBytes = 3;   // class, filter, member count
constexpr uint64_t kMinBlockRowBytes = 9; // codec, stream, raw, packed, u32 CRC, offset

// --- Packed-tables envelope -------------------------------------------------
// codec byte, varint raw size, varint packed size, packed bytes.  A reader
// refuses raw sizes above 2^32 and, unless the codec is the tables codec,
// above 1024 times the packed size plus 1 MiB: a few bytes of another
// codec could otherwise keep a reader decoding for minutes.  The tables of
// a deep tree pass that ratio (their names repeat one another, so the
// tables grow with the square of the depth and their packed form with the
// depth alone), which is why the tables codec is exempt; readers bound
// what it decodes by the records' pool and their memory budget instead
// (archive_reader.hpp), and writers pack with another codec only within
// the ratio.
constexpr uint64_t kMaxPackedRawSize = 1ull << 32;
constexpr uint64_t kPackedExpansionSlack = 1024;   // (packed + slack) ...
constexpr uint64_t kPackedExpansionFactor = 1024;  // ... x factor
// True when a packed form of packed_size bytes may decode to raw_size
// bytes; ratio_bounded is false for the tables codec.
inline bool PackedRawSizeAllowed(uint64_t raw_size, uint64_t packed_size, bool ratio_bounded) {
  if (raw_size > kMaxPackedRawSize) return false;
  if (!ratio_bounded || packed_size > kMaxPackedRawSize) return true;  // the bound below is even larger
  return raw_size <= (packed_size + kPackedExpansionSlack) * kPackedExpansionFactor;
}

// --- Block records ----------------------------------------------------------
// codec byte (kBlockListEnd instead ends the list), varint stream, varint raw
// size, varint packed size, u32 CRC of the raw bytes, the packed bytes.
constexpr uint64_t kMaxLimitedBlock = 1ull << 30;
// The fixed-width varint a writer puts down before it knows the packed size.
constexpr size_t kPaddedVarintSize = 9;

// --- Trailer (the last 16 bytes) --------------------------------------------
constexpr uint8_t kTrailerMagic[4] = {'K', 'Z', 'E', 'T'};
constexpr size_t kTrailerCopyOffset = 0;  // u64: offset of the header copy
constexpr size_t kTrailerCrcOffset = 8;   // u32: CRC of the header copy
constexpr size_t kTrailerMagicOffset = 12;
constexpr size_t kTrailerSize = 16;

// --- Little helpers of the layout -------------------------------------------
inline uint64_t ZigZagEncode(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t ZigZagDecode(uint64_t u) {
  return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
}


// Appends the 9-byte padded varint of v (v < 2^63): eight bytes with the top
// bit set, then v >> 56.  Readers take it as an ordinary varint.
inline void PutPaddedVarint(std::vector<uint8_t>* out, uint64_t v) {
  assert(v >> 63 == 0);  // the ninth byte would carry a continuation bit
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(((v >> (7 * i)) & 0x7F) | 0x80));
  out->push_back(static_cast<uint8_t>(v >> 56));
}

}  // namespace kzel
