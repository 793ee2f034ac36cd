// \file
// \brief The check of a zstd stream to its end: see zstd_check.hpp.
#include "io/streams/zstd_check.hpp"

#include <zstd_errors.h>

namespace kzel {
namespace {

// The largest window zstd writes (--long=31): the check refuses no frame
// that libarchive reads.
constexpr int kLargestWindowLog = 31;
// A frame's header: its magic, its descriptor and at most 14 bytes more.
constexpr uint64_t kFrameHeaderMost = 18;

// True for libzstd's errors of a frame's magic or header.
bool IsHeaderError(size_t error) {
  switch (ZSTD_getErrorCode(error)) {
    case ZSTD_error_prefix_unknown:
    case ZSTD_error_version_unsupported:
    case ZSTD_error_frameParameter_unsupported:
    case ZSTD_error_frameParameter_windowTooLarge:
      return true;
    default:
      return false;
  }
}

}  // namespace

ZstdCheck::ZstdCheck(const std::atomic<bool>* cancel)
    : StreamCheck(cancel), zstd_(ZSTD_createDCtx()), out_(kStreamCheckPiece) {
  if (!zstd_) {
    failed_ = {StreamFault::kUnchecked, "not enough memory"};
    return;
  }
  const size_t set = ZSTD_DCtx_setParameter(zstd_.get(), ZSTD_d_windowLogMax, kLargestWindowLog);
  if (ZSTD_isError(set)) Fail(set);
}

void ZstdCheck::Take(const uint8_t* bytes, size_t n) {
  if (n == 0) return;
  ZSTD_inBuffer in = {bytes, n, 0};
  while (StillFollowing() && !Abandoned()) {
    ZSTD_outBuffer out = {out_.data(), out_.size(), 0};
    const size_t result = ZSTD_decompressStream(zstd_.get(), &out, &in);
    if (ZSTD_isError(result)) {
      // Where a frame should begin, or in its header's first bytes: what
      // libarchive stopped at, finding no frame there, or one whose header
      // is damaged (stream_check.hpp tells which).
      if (frames_ > 0 && At(in.pos) - LastUnitEnd() <= kFrameHeaderMost && IsHeaderError(result)) {
        TrailFrom(LastUnitEnd());
        return;
      }
      return Fail(result);
    }
    Emit(out_.data(), out.pos);
    // 0: a frame has ended and all of it has come out.
    if (result == 0) {
      ++frames_;
      in_frame_ = false;
      EndUnit(in.pos);
      if (in.pos == in.size) return;
      continue;
    }
    in_frame_ = true;
    // Every byte taken and room for output left: nothing more to come out.
    if (in.pos == in.size && out.pos < out.size) return;
  }
}

void ZstdCheck::Fail(size_t error) {
  switch (ZSTD_getErrorCode(error)) {
    case ZSTD_error_checksum_wrong:
      failed_ = {StreamFault::kDamaged, Frame() + " does not match its checksum"};
      return;
    case ZSTD_error_memory_allocation:
      failed_ = {StreamFault::kUnchecked, "not enough memory"};
      return;
    default:
      break;
  }
  failed_ = {StreamFault::kDamaged, Frame() + " is damaged (" + ZSTD_getErrorName(error) + ")"};
}

bool ZstdCheck::BeginsAsUnit(const uint8_t* head, size_t n) const {
  return NearMagic(head, n, {0x28, 0xb5, 0x2f, 0xfd}) || NearSkippableMagic(head, n);
}

std::string ZstdCheck::Frame() const {
  return frames_ == 0 ? "its zstd data" : "its zstd frame " + std::to_string(frames_ + 1);
}

StreamFinding ZstdCheck::Found() {
  if (failed_.fault != StreamFault::kNone) return failed_;
  if (in_frame_) return {StreamFault::kCutShort, Frame() + " is cut short"};
  return {};
}

}  // namespace kzel
