// \file
// \brief Name texts of the content-analysis ids.  The texts are part of the
// program's vocabulary (reports, listings) and are fixed.
#include "analysis/content_ids.hpp"

namespace kzel {

// Turns each id into a fixed text by using its number as a table index, so the rows must stay in
// the order of the enum values. A number past the table gets the fallback text instead of an
// out-of-range read.
const char* ContentClassName(ContentClass value) {
  static constexpr const char* kNames[] = {"text", "executable", "media", "compressed", "binary", "code"};
  const unsigned i = static_cast<uint8_t>(value);
  return i < 6 ? kNames[i] : "unknown";
}

const char* ClassSourceName(ClassSource value) {
  static constexpr const char* kNames[] = {"extension", "magic", "scan", "members"};
  const unsigned i = static_cast<uint8_t>(value);
  return i < 4 ? kNames[i] : "?";
}

const char* MachineName(Machine value) {
  static constexpr const char* kNames[] = {"unknown", "x86",  "x64",    ".NET", "ARM64",
                                           "ARM-Thumb", "ARM", "RISC-V", "other"};
  const unsigned i = static_cast<uint8_t>(value);
  return i < 9 ? kNames[i] : "?";
}

const char* FilterKindName(FilterKind value) {
  static constexpr const char* kNames[] = {"none", "x86",   "x64",   ".NET",  "arm64",
                                           "armt", "arm",   "wav",   "bmp",   "float",
                                           "utf16", "riscv", "xlsx", "jpeg", "x64+unwind"};
  const unsigned i = static_cast<uint8_t>(value);
  // The bound is the shared constant, not a row count: raising kMaxFilterKind needs a new row here
  // too, or the index runs past the 15 texts.
  return i <= kMaxFilterKind ? kNames[i] : "unknown";
}

}  // namespace kzel
