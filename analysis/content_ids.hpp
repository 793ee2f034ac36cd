// \file
// \brief The ids that carry the results of content analysis through the
// engine: what a file holds (ContentClass), how that was decided
// (ClassSource), which processor an executable is for (Machine) and which
// reversible filter codes a stream (FilterKind), with their name texts.
//
// Each id is one unsigned byte wherever it is stored.  ContentClass and
// FilterKind are written into the archive tables, so their numbers are part
// of the archive format and must never change.  A byte without a row below
// is kept as it is; the name functions answer it with their "any other" text.
#pragma once

#include <cstdint>
#include <functional>

namespace kzel {

// What kind of data a file holds; selects the tier's codec list (0 to 5).
enum class ContentClass : uint8_t {
  kText = 0,        ///< "text": documents, data, configuration, or < 1 % control bytes
  kExecutable = 1,  ///< "executable": programs, libraries, object files
  kMedia = 2,       ///< "media": uncompressed images and audio, databases
  kCompressed = 3,  ///< "compressed": archives, compressed media, office zips
  kBinary = 4,      ///< "binary": anything else; the class of a new entry
  kCode = 5,        ///< "code": program source
};

// How a content class was decided.  kScan is also the value of a new entry
// (the planner reads it as "not yet decided by name").
enum class ClassSource : uint8_t {
  kExtension = 0,  ///< "extension"
  kMagic = 1,      ///< "magic"
  kScan = 2,       ///< "scan"
  kMembers = 3,    ///< "members": the members of a tar archive decided it
};

// The processor an executable's code is for.  kUnknown: no executable format
// recognised; kOther: a recognised format for a processor no filter serves.
enum class Machine : uint8_t {
  kUnknown = 0,   ///< "unknown"
  kX86 = 1,       ///< "x86"
  kX64 = 2,       ///< "x64"
  kDotNet = 3,    ///< ".NET"
  kArm64 = 4,     ///< "ARM64"
  kArmThumb = 5,  ///< "ARM-Thumb"
  kArm = 6,       ///< "ARM"
  kRiscV = 7,     ///< "RISC-V"
  kOther = 8,     ///< "other"
};

// The reversible filter a stream is coded with.  Kinds 1, 2 and 4 to 11 run
// streaming and in place (RunCodeFilter); 3 and 14 per file in place; 12 and
// 13 per file through a BufferFilter, changing the size.
enum class FilterKind : uint8_t {
  kNone = 0,       ///< "none"
  kX86 = 1,        ///< "x86"
  kX64 = 2,        ///< "x64"
  kDotNet = 3,     ///< ".NET"
  kArm64 = 4,      ///< "arm64"
  kArmThumb = 5,   ///< "armt"
  kArm = 6,        ///< "arm"
  kWav = 7,        ///< "wav"
  kBmp = 8,        ///< "bmp"
  kFloat = 9,      ///< "float"
  kUtf16 = 10,     ///< "utf16"
  kRiscV = 11,     ///< "riscv"
  kXlsx = 12,      ///< "xlsx"
  kJpeg = 13,      ///< "jpeg"
  kX64Unwind = 14, ///< "x64+unwind"
};

// The largest filter byte an archive may hold; above it the tables are invalid.
constexpr uint8_t kMaxFilterKind = 14;

// Name texts: static, never null.  Only the low 8 bits of the value count.
const char* ContentClassName(ContentClass value);
const char* ClassSourceName(ClassSource value);
const char* MachineName(Machine value);
const char* FilterKindName(FilterKind value);
inline const char* ContentClassName(unsigned value) {
  return ContentClassName(static_cast<ContentClass>(value & 0xFF));
}
inline const char* ClassSourceName(unsigned value) {
  return ClassSourceName(static_cast<ClassSource>(value & 0xFF));
}
inline const char* MachineName(unsigned value) { return MachineName(static_cast<Machine>(value & 0xFF)); }
inline const char* FilterKindName(unsigned value) {
  return FilterKindName(static_cast<FilterKind>(value & 0xFF));
}

// Random access to a file being analysed: fills dst with n bytes of the file
// from offset and answers true, or answers false when they cannot be read.
// May be empty; then only the bytes handed over directly are known.
using ContentReader = std::function<bool(uint64_t offset, uint8_t* dst, uint64_t n)>;

}  // namespace kzel
