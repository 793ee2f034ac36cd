// \file
// \brief The packed tables' payload format, shared by the tables encoder and
// decoder: the column list, value tokens, name-extension class slots and the
// small cursor and output helpers.
//
// A payload is: version 1; a flags byte (bit 0 with header, bit 1 names by
// path components); the three archive header bytes (with header only); the
// varint counts E, R, S, the mtime divisor D and (with header) B; then the
// stored columns back to back.  Each column is a byte column or a value
// column; a value column is stored as a token column (one byte per value)
// and, when any value is 16 or more, a bits column of the values' extra bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzel::tables {

constexpr uint8_t kPayloadVersion = 1;
constexpr uint8_t kPayloadWithHeader = 0x01;
constexpr uint8_t kPayloadComponentNames = 0x02;

// The columns in payload order.
enum ColumnId : int {
  kFlags, kNamePrefix, kNameSuffix, kMtimeToken, kMtimeNew, kMtimeFar, kMode, kLink, kSize,
  kDup, kClass, kRecipeEntry, kRecipeSkeleton, kRecipeSegments, kRecipeCrc, kSegKind,
  kSegLevels, kSegWindow, kSegPart, kSegCount, kSegDiff, kSegLiteral, kSegDeflated,
  kStreamClass, kStreamFilter, kStreamMembers, kMemberDelta, kFiltered,
  // With header only:
  kTablesCrc, kBlockCodec, kBlockStream, kBlockRaw, kBlockSize, kBlockCrc, kBlockPos,
  kColumnCount
};
constexpr int kColumnsWithoutHeader = kTablesCrc;

struct ColumnInfo {
  const char* name;  ///< as shown in the encoder's size report
  bool values;       ///< a value column (else a byte column)
};
extern const ColumnInfo kColumnInfo[kColumnCount];

// Time tokens: 0..63 index the recent times; these two name the others.
constexpr uint8_t kTimeNew = 64;
constexpr uint8_t kTimeFar = 65;
constexpr size_t kRecentTimes = 64;
// Class column: the class the name's extension slot already holds.
constexpr uint8_t kSameClass = 255;
constexpr uint8_t kEmptySlot = 255;
constexpr size_t kClassSlots = 4096;

// The parsed or decoded columns of one payload.
struct Columns {
  bool with_header = false;
  bool component_names = false;
  uint8_t header[3] = {0, 0, 0};  ///< archive version, flags and tier bytes
  uint64_t entries = 0;           ///< E
  uint64_t recipes = 0;           ///< R
  uint64_t streams = 0;           ///< S
  uint64_t blocks = 0;            ///< B (with header only)
  uint64_t divisor = 1;           ///< D
  uint64_t tables_end = 0;        ///< input offset where the plain tables end
  std::vector<uint8_t> bytes[kColumnCount];    ///< byte columns
  std::vector<uint64_t> values[kColumnCount];  ///< value columns
};

// A read cursor with a sticky ok flag: a read past the end clears it and
// yields 0.
struct Cursor {
  const uint8_t* pos = nullptr;
  const uint8_t* end = nullptr;
  bool ok = true;

  size_t Left() const { return end - pos; }
  uint8_t ReadByte();
  // LEB128 of at most 10 bytes, the tenth 0 or 1; with strict set, a form
  // longer than needed is refused too.
  uint64_t ReadVarint(bool strict);
  // Points *p at the next n bytes and moves past them; false when fewer remain.
  bool Take(size_t n, const uint8_t** p);
};

// Reads one LEB128 value from [*p, end) under the payload's rules (at most
// 10 bytes, the tenth 0 or 1; strict also refuses non-minimal forms).
bool ReadLeb128(const uint8_t** p, const uint8_t* end, bool strict, uint64_t* value);

// An output that never grows past its limit, reserved whole when it is
// made: an append that would pass it appends nothing and clears ok.
class BoundedBytes {
 public:
  explicit BoundedBytes(size_t limit);
  void PutByte(uint8_t b);
  void PutBytes(const uint8_t* p, size_t n);
  void PutVarint(uint64_t v);
  bool ok() const { return ok_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t limit_;
  bool ok_ = true;
};

// Takes the next value of column at *index, adds its unzigzag to *running
// and returns the sum; a used-up column clears *ok and leaves *running.
uint64_t NextDelta(const std::vector<uint64_t>& column, size_t* index, bool* ok, uint64_t* running);

// The class slot of a name: FNV-1a of its extension, folded to 12 bits.
uint32_t ClassSlot(const uint8_t* name, size_t n);

// Splits values into one token byte each and the packed extra bits.
void SplitValues(const std::vector<uint64_t>& values, std::vector<uint8_t>* tokens,
                 std::vector<uint8_t>* bits);
// Extra bits a token carries.
inline unsigned TokenExtraBits(uint8_t token) { return token < 16 ? 0 : (token >> 2) - 2; }
// Rebuilds values from tokens and their extra bits (bits must hold them all).
void JoinValues(const std::vector<uint8_t>& tokens, const std::vector<uint8_t>& bits,
                std::vector<uint64_t>* values);

}  // namespace kzel::tables
