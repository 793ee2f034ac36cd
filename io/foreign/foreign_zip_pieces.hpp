// \file
// \brief The directory of a zip split into pieces (stem.z01, stem.z02, ...,
// stem.zip, as zip -s writes them) rewritten for the pieces put end to end.
//
// Such a zip is one zip cut at a fixed size, with a spanning signature
// before its first member: put end to end, the pieces hold every member
// where the directory says, but the directory says it per piece (the
// piece a member's header begins in, and its place in that piece), and so
// does the end record for the directory itself.  libarchive's zip reader
// reads a zip of one piece only: it is handed, in place of the directory
// and end records, the same records with every place counted from the
// first piece's start and every piece number 0, as a zip joined into one
// file has them.  Where every place fits its field, each field keeps its
// size, and the stream is the pieces' bytes with the directory's
// overwritten.  A place that does not (a member's header, or the directory
// itself, past 4 GiB of pieces, where the directory gives it 32 bits) goes
// into a zip64 extra field of its entry, and the directory and end records
// are made anew with a zip64 end record: the stream then ends where they
// do, past the pieces' end or before it (an entry whose zip64 field held
// its piece's number, its place fitting 32 bits, loses those bytes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kzel {

// The rewritten records: the stream's bytes from at on, in place of the
// pieces' own; the stream ends where they do.
struct ZipPiecesDirectory {
  uint64_t at = 0;
  std::vector<uint8_t> bytes;
};

enum class ZipPiecesOutcome {
  kRead,          ///< *directory holds the rewritten records
  kNoEnd,         ///< the last piece ends in no end record (zeros after it aside): cut short, or no zip's
  kPiecesMissing, ///< the end record counts more pieces than there are
  kPiecesExtra,   ///< the end record counts fewer pieces than there are
  kFailed,        ///< the records do not fit the pieces, or cannot be read here (why says how)
};

struct ZipPiecesResult {
  ZipPiecesOutcome outcome = ZipPiecesOutcome::kFailed;
  /// kPiecesMissing, kPiecesExtra: the pieces the end record counts
  uint64_t counted = 0;
  /// kFailed: why, in words
  std::string why;
};

// The most bytes of directory read into memory: a directory of a million
// members with long names fits.
inline constexpr uint64_t kZipPiecesDirectoryMost = 256ull << 20;

// Reads n bytes of the pieces put end to end at `at` into into; false
// when they cannot be read.
using ZipPiecesRead = std::function<bool(uint64_t at, size_t n, uint8_t* into)>;

// Where the last stretch the pieces put end to end store before `before`
// ends, the holes in between passed over; null where nothing tells of
// holes, and the zeros after the end record are read back.
using ZipPiecesStoredEnd = std::function<uint64_t(uint64_t before)>;

// The directory of the zip in the pieces named names, which begin at
// starts (each piece's first byte in the stream, the stream's length
// last), rewritten for the stream, which ends where the end record's
// comment does: the zeros after it, however many, are passed over.
ZipPiecesResult RewriteZipPiecesDirectory(const std::vector<std::string>& names, const std::vector<uint64_t>& starts,
                                          const ZipPiecesRead& read, ZipPiecesDirectory* directory,
                                          const ZipPiecesStoredEnd& stored_end = nullptr);

// The pieces the end record of a zip of size bytes counts (1 for a zip
// of one piece, more for a split zip's last piece); 0 when its bytes do
// not end in an end record (zeros after it aside).
uint64_t ZipPiecesCounted(uint64_t size, const ZipPiecesRead& read, const ZipPiecesStoredEnd& stored_end = nullptr);

// True when the bytes begin as a split zip's first piece does: the
// spanning signature, then a member's header.
bool BeginsAsFirstZipPiece(const uint8_t* bytes, size_t size);

}  // namespace kzel
