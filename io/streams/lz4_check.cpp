// \file
// \brief The check of an lz4 stream to its end: see lz4_check.hpp.
#include "io/streams/lz4_check.hpp"

#include <cstring>

namespace kzel {
namespace {

// A frame's header: its magic, its descriptor and at most 15 bytes more.
constexpr uint64_t kFrameHeaderMost = 19;
constexpr size_t kMagicSize = 4;

// liblz4 names its errors only ("ERROR_contentChecksum_invalid"): its
// codes are not in the shared library's interface.
bool Named(size_t error, const char* name) { return std::strcmp(LZ4F_getErrorName(error), name) == 0; }

// True for liblz4's errors of a frame's magic or header.
bool IsHeaderError(size_t error) {
  for (const char* name : {"ERROR_frameType_unknown", "ERROR_headerVersion_wrong", "ERROR_reservedFlag_set",
                           "ERROR_maxBlockSize_invalid", "ERROR_blockMode_invalid",
                           "ERROR_contentChecksumFlag_invalid", "ERROR_headerChecksum_invalid"})
    if (Named(error, name)) return true;
  return false;
}

// True when byte may be the k-th of a frame's magic, or of a skippable
// frame's (whose low four bits are any).
bool InMagic(size_t k, uint8_t byte) {
  constexpr uint8_t kFrame[kMagicSize] = {0x04, 0x22, 0x4d, 0x18};
  constexpr uint8_t kSkippable[kMagicSize] = {0x50, 0x2a, 0x4d, 0x18};
  return byte == kFrame[k] || (k == 0 ? (byte & 0xf0) == kSkippable[0] : byte == kSkippable[k]);
}

}  // namespace

Lz4Check::Lz4Check(const std::atomic<bool>* cancel) : StreamCheck(cancel), out_(kStreamCheckPiece) {
  if (LZ4F_isError(LZ4F_createDecompressionContext(&lz4_, LZ4F_VERSION))) {
    lz4_ = nullptr;
    failed_ = {StreamFault::kUnchecked, "not enough memory"};
  }
}

Lz4Check::~Lz4Check() {
  if (lz4_) LZ4F_freeDecompressionContext(lz4_);
}

void Lz4Check::Take(const uint8_t* bytes, size_t n) {
  size_t at = 0;
  while (at < n && StillFollowing() && !Abandoned()) {
    // After a frame, what does not begin as one is no lz4 data: told by its
    // first bytes, which the decoder would wait for a whole header of.
    for (size_t k = at; frames_ > 0 && !in_frame_ && magic_seen_ < kMagicSize && k < n; ++k, ++magic_seen_) {
      if (!InMagic(magic_seen_, bytes[k])) {
        TrailFrom(LastUnitEnd());
        return;
      }
    }
    size_t taken = n - at;
    size_t out = out_.size();
    const size_t result = LZ4F_decompress(lz4_, out_.data(), &out, bytes + at, &taken, nullptr);
    at += taken;
    if (LZ4F_isError(result)) {
      // In a frame's header: one whose header is damaged, or no frame at
      // all after the magic (stream_check.hpp tells which).
      if (frames_ > 0 && At(at) - LastUnitEnd() <= kFrameHeaderMost && IsHeaderError(result)) {
        TrailFrom(LastUnitEnd());
        return;
      }
      return Fail(result);
    }
    Emit(out_.data(), out);
    // 0: a frame has ended and all of it has come out; the decoder is
    // ready for the next.
    if (result == 0) {
      ++frames_;
      in_frame_ = false;
      magic_seen_ = 0;
      EndUnit(at);
      continue;
    }
    in_frame_ = true;
    // Nothing taken and nothing given: it waits for more.
    if (taken == 0 && out == 0) return;
  }
}

void Lz4Check::Fail(size_t error) {
  if (Named(error, "ERROR_contentChecksum_invalid") || Named(error, "ERROR_blockChecksum_invalid")) {
    failed_ = {StreamFault::kDamaged, Frame() + " does not match its checksum"};
    return;
  }
  if (Named(error, "ERROR_allocation_failed")) {
    failed_ = {StreamFault::kUnchecked, "not enough memory"};
    return;
  }
  failed_ = {StreamFault::kDamaged, Frame() + " is damaged (" + LZ4F_getErrorName(error) + ")"};
}

bool Lz4Check::BeginsAsUnit(const uint8_t* head, size_t n) const {
  return NearMagic(head, n, {0x04, 0x22, 0x4d, 0x18}) || NearSkippableMagic(head, n);
}

std::string Lz4Check::Frame() const {
  return frames_ == 0 ? "its lz4 data" : "its lz4 frame " + std::to_string(frames_ + 1);
}

StreamFinding Lz4Check::Found() {
  if (failed_.fault != StreamFault::kNone) return failed_;
  if (in_frame_) return {StreamFault::kCutShort, Frame() + " is cut short"};
  return {};
}

}  // namespace kzel
