// \file
// \brief The exception table transform of x64 images, both directions.
//
// Forward, an image keeps its size and gets:
// - in its exception directory, instead of the function records, three
//   streams of LEB128 values (function starts predicted from the end of
//   the previous function past its filler, lengths, and unwind addresses
//   predicted from the end of the previous block), then zeros;
// - placeholders for the unwind blocks that the prologue analysis rebuilds
//   exactly (header and codes zeroed, the flags and two frame bits kept),
//   and for chained blocks that repeat the previous unchained record
//   (0xFF and 15 zeros);
// - relative handler data (x64_handler_data.hpp);
// - the stamp 'U' 'W' v 1 in Win32VersionValue, v the code variant.
// The inverse rebuilds every byte from those and from the code itself.
// Whether a forward result is kept is decided by ApplyX64UnwindSafely.
#pragma once

#include <cstdint>
#include <vector>

#include "base/varint.hpp"
#include "filters/x64_pe_layout.hpp"
#include "filters/x64_prologue.hpp"

namespace kzel {

// Per-thread working objects of the transform, kept from a thread's first
// use until it ends so that their capacity is reused.
struct X64UnwindScratch {
  static constexpr uint64_t kBlockSize = 516;  ///< the largest block header and codes
  ChangeLog forward;                           ///< what the forward direction overwrote
  ChangeLog inverse;                           ///< what the inverse check overwrote
  std::vector<UnwindCode> codes;
  PrologueAnalysis analysis;
  uint8_t block[kBlockSize] = {};
};
X64UnwindScratch& ThisThreadX64UnwindScratch();

// Forward over the whole n-byte image, logging into this thread's forward
// log (which the caller has emptied).  False when the image does not
// qualify or the streams do not fit; the image may then be partly changed
// and is put back from the log by the caller.
bool TransformX64Unwind(uint8_t* image, uint64_t n);

// Inverse with the variant v of the stamp; layout is parsed from the
// transformed image.  Logs every write when a log is given.  Stops at the
// first inconsistency (false) leaving what it restored so far.
bool RestoreX64Unwind(uint8_t* image, const PeLayout& layout, uint32_t v, ChangeLog* log);

// The RVA after the filler (int3, nop and multi-byte nop instructions,
// within 4096 bytes) that starts at a; a itself when there is none.
uint32_t SkipFiller(const uint8_t* image, const PeLayout& layout, uint32_t a);

// Appends value as unsigned LEB128.
void AppendLeb128(std::vector<uint8_t>* out, uint64_t value);

// Stream value kinds of unwind addresses (low two bits).
enum UnwindAddressKind : uint64_t {
  kAddressPredicted = 0,  ///< zigzag(U - prediction) << 2
  kAddressRepeated = 1,   ///< (index - index of the last record with U) << 2
  kAddressExplicit = 2,   ///< U << 2
};

// The address predicted after a block at u of the given size.
inline uint32_t PredictNextBlock(uint32_t u, uint64_t size) {
  return static_cast<uint32_t>((u + size + 3) & ~uint64_t{3});
}

// Bytes of the chain placeholder, and its first byte.
constexpr uint64_t kChainPlaceholderSize = 16;
constexpr uint8_t kChainPlaceholderMark = 0xFF;
constexpr uint8_t kChainedVersion1 = 0x21;  ///< version 1 with CHAININFO

}  // namespace kzel
