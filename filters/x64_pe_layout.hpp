// \file
// \brief The parts of a PE32+ AMD64 image that the x64 unwind-table
// transform reads: the headers, the section table, the rule that turns a
// relative virtual address (RVA) into a file offset, the structures of the
// x64 exception format, the change log that lets every write be undone, and
// the stamp that marks a transformed image.
//
// Images are untrusted: every bound below is computed in 64 bits, and no
// byte is read or written unless MapRva (or the section lookup) has shown
// that all of it lies inside the image.  RVAs themselves are 32-bit values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_order.hpp"

namespace kzel {

// One row of the section table (VirtualAddress first, unlike the header).
struct PeSection {
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t pointer_to_raw_data = 0;
  uint32_t size_of_raw_data = 0;
  uint32_t characteristics = 0;
};

constexpr uint32_t kSectionExecutable = 0x20000000;  ///< IMAGE_SCN_MEM_EXECUTE

// The parsed headers of one image.
struct PeLayout {
  uint64_t image_size = 0;       ///< bytes available (whole file, or the prefix given)
  uint64_t optional_header = 0;  ///< O, offset of the optional header
  uint64_t headers_end = 0;      ///< file offset just after the section table
  uint32_t exception_rva = 0;    ///< data directory entry 3
  uint32_t exception_size = 0;   ///< in bytes
  std::vector<PeSection> sections;

  // The first section in table order holding rva within
  // max(VirtualSize, SizeOfRawData) of its start, or null.
  const PeSection* SectionOf(uint32_t rva) const;
  // The file offset of the k bytes from rva when all of them are stored in
  // the file: through the first section holding rva (later ones are not
  // tried), or, when none holds it, in the headers, which lie at offset =
  // RVA.  Addresses past 2^32 never map.
  bool MapRva(uint64_t rva, uint64_t k, uint64_t* offset) const;
  // Where the section s stores rva and how many bytes of it follow there
  // (bounded by its raw data and the image); false when rva lies past the
  // raw data or the image.
  bool StoredRoom(const PeSection& s, uint32_t rva, uint64_t* offset, uint64_t* room) const;
};

// Reads the headers of the n-byte image into *layout.  On failure the
// fields set so far must not be used.
bool ParsePeHeaders(PeLayout* layout, const uint8_t* image, uint64_t n);

// Offset of Win32VersionValue from the optional header, the field that
// carries the stamp.
constexpr uint64_t kWin32VersionOffset = 52;
inline uint64_t StampOffset(const PeLayout& layout) { return layout.optional_header + kWin32VersionOffset; }

// The stamp: bytes 'U' 'W' v 1 in Win32VersionValue, v the variant (0-2).
constexpr uint32_t kStampMask = 0xFF00FFFF;
constexpr uint32_t kStampBase = 0x01005755;
constexpr uint32_t kMaxStampVersion = 2;
inline bool IsStamp(uint32_t value) { return (value & kStampMask) == kStampBase; }
inline uint32_t StampVersion(uint32_t value) { return (value >> 16) & 0xFF; }
inline uint32_t MakeStamp(uint32_t version) { return kStampBase + (version << 16); }

// The x64 exception format.
struct FunctionRecord {  ///< RUNTIME_FUNCTION, 12 bytes in the image
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t unwind = 0;  ///< bit 0 set: a reference to another record
};
constexpr uint64_t kFunctionRecordSize = 12;
constexpr uint8_t kUnwindEHandler = 0x08;   ///< flag bits as they lie in byte 0
constexpr uint8_t kUnwindUHandler = 0x10;
constexpr uint8_t kUnwindChainInfo = 0x20;
constexpr uint8_t kUnwindVersionMask = 0x07;
constexpr uint8_t kFlagChainInfo = 4;       ///< the same flag after byte 0 >> 3

enum UnwindOp : uint8_t {
  kPushNonvol = 0,
  kAllocLarge = 1,
  kAllocSmall = 2,
  kSetFpreg = 3,
  kSaveNonvol = 4,
  kSaveNonvolFar = 5,
  kSaveXmm128 = 8,
  kSaveXmm128Far = 9,
  kPushMachframe = 10,
};

// Bytes of the header and code slots (padded to an even count).
inline uint64_t UnwindCodesEnd(uint8_t count_of_codes) { return 4 + 4 * ((uint64_t{count_of_codes} + 1) >> 1); }
// The size given to a block: header, slots, then the chained record or
// the handler RVA (never the handler data).
uint64_t UnwindBlockSize(uint8_t byte0, uint8_t count_of_codes);

// Undo log: every write of the transform saves the bytes it replaces.
struct ChangeLog {
  std::vector<uint64_t> positions;
  std::vector<uint64_t> lengths;
  std::vector<uint64_t> offsets;  ///< where each range starts in store
  std::vector<uint8_t> store;

  // Saves image[position, position + length); called just before writing.
  void Log(const uint8_t* image, uint64_t position, uint64_t length);
  // Puts every range back, last first, so overlaps end with the oldest bytes.
  void Undo(uint8_t* image) const;
  // Empties the log and keeps its capacity.
  void Clear();
};

// Logs (when a log is given) then writes.
void LoggedStore32(uint8_t* image, uint64_t offset, uint32_t value, ChangeLog* log);

}  // namespace kzel
