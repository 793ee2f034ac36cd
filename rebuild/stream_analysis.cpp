// \file
// \brief The byte scan of AnalyzeStreams: cabinets ("MSCF") and zstd
// frames (28 B5 2F FD) wherever they stand in a file.  A cabinet that is
// taken, or a frame, is skipped whole; anything refused is passed one byte
// at a time, so a frame or cabinet inside it is still found.  Compound
// files are read through their allocation table instead (compound_file.cpp)
// and never scanned byte by byte.
#include "rebuild/stream_analysis.hpp"

#include <cstring>

#include "rebuild/cab_folders.hpp"
#include "rebuild/common/byte_fields.hpp"
#include "rebuild/common/cancel_flag.hpp"
#include "rebuild/compound_file.hpp"
#include "rebuild/zstd/zstd_format.hpp"
#include "rebuild/zstd_frames.hpp"

namespace kzel {
namespace {

constexpr uint64_t kCancelStride = 65536;
constexpr uint64_t kCabSizeField = 8;

}  // namespace

bool AnalyzeStreams(const uint8_t* data, uint64_t size, uint64_t minDecoded,
                    std::vector<StreamCandidate>* out, const std::atomic<bool>* cancel) {
  out->clear();
  if (size < 4) return false;
  if (IsCompoundFile(data, size)) return AnalyzeCompoundFile(data, size, minDecoded, out, cancel);
  for (uint64_t p = 0; p + 4 <= size;) {
    if (p % kCancelStride == 0 && CancelRequested(cancel)) return false;
    const uint8_t* at = data + p;
    if (at[0] == 'M' && std::memcmp(at, "MSCF", 4) == 0 &&
        CabFolders(data, size, p, minDecoded, out, cancel)) {
      p += Le32(at + kCabSizeField);  // at least 36: the walk checked it
      continue;
    }
    if (at[0] == 0x28 && Le32(at) == kZstdMagic) {
      StreamCandidate frame;
      if (ZstdFrames(data, size, p, minDecoded, &frame, cancel)) {
        p += frame.length;
        out->push_back(std::move(frame));
        continue;
      }
    }
    ++p;
  }
  return !out->empty();
}

}  // namespace kzel
