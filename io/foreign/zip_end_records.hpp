// \file
// \brief The fields of a zip's end records, read one way for every reader
// of them: the end record, the zip64 end record it may defer to, and the
// locator between them.  Each reader checks what it needs (a place in the
// file, a count of pieces); the bytes are read here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.hpp"

namespace kzel {

inline constexpr size_t kZipEndSize = 22;      ///< the end record without its comment
inline constexpr size_t kZipLocatorSize = 20;  ///< the zip64 locator, just before the end record
inline constexpr size_t kZip64EndSize = 56;    ///< the zip64 end record without its extensible data
inline constexpr size_t kZipEntrySize = 46;    ///< a central directory entry's fixed fields

// A field of the end record holding all ones says the value is in the
// zip64 records.
inline constexpr uint16_t kZipNo16 = 0xFFFF;
inline constexpr uint32_t kZipNo32 = 0xFFFFFFFF;

// True when p begins with the zip signature 'P' 'K' third fourth: 5 6 the
// end record, 6 6 the zip64 end record, 6 7 its locator, 1 2 a central
// directory entry.
inline bool IsZipSignature(const uint8_t* p, uint8_t third, uint8_t fourth) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// The end record's fields (kZipEndSize bytes from its signature on); the
// zip64 end record's (kZip64EndSize bytes) in the same words, pieces
// counted in 32 bits and the rest in 64.
struct ZipEndFields {
  uint64_t piece = 0;            ///< the piece this record is in
  uint64_t directory_piece = 0;  ///< the piece the directory begins in
  uint64_t piece_entries = 0;    ///< the directory's entries in this piece
  uint64_t entries = 0;          ///< the directory's entries in all
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;  ///< in the piece it begins in
};

inline ZipEndFields ReadZipEnd(const uint8_t* p) {
  return {.piece = LoadLe16(p + 4),
          .directory_piece = LoadLe16(p + 6),
          .piece_entries = LoadLe16(p + 8),
          .entries = LoadLe16(p + 10),
          .directory_size = LoadLe32(p + 12),
          .directory_offset = LoadLe32(p + 16)};
}

inline ZipEndFields ReadZip64End(const uint8_t* p) {
  return {.piece = LoadLe32(p + 16),
          .directory_piece = LoadLe32(p + 20),
          .piece_entries = LoadLe64(p + 24),
          .entries = LoadLe64(p + 32),
          .directory_size = LoadLe64(p + 40),
          .directory_offset = LoadLe64(p + 48)};
}

// The length of the central directory entry at p: its fixed fields, then
// its name, extra field and comment.
inline uint64_t ZipEntryLength(const uint8_t* p) {
  return kZipEntrySize + uint64_t{LoadLe16(p + 28)} + LoadLe16(p + 30) + LoadLe16(p + 32);
}

// The length of the end record's comment, which follows it.
inline size_t ZipEndCommentSize(const uint8_t* p) { return LoadLe16(p + 20); }

// The zip64 locator's fields (kZipLocatorSize bytes from its signature on).
struct ZipLocatorFields {
  uint64_t zip64_piece = 0;   ///< the piece the zip64 end record is in
  uint64_t zip64_offset = 0;  ///< its place in that piece
  uint64_t pieces = 0;        ///< the pieces in all
};

inline ZipLocatorFields ReadZipLocator(const uint8_t* p) {
  return {.zip64_piece = LoadLe32(p + 4), .zip64_offset = LoadLe64(p + 8), .pieces = LoadLe32(p + 16)};
}

}  // namespace kzel
