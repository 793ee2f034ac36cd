// \file
// \brief The check of an xz stream to its end: see xz_check.hpp.
#include "io/streams/xz_check.hpp"

namespace kzel {

XzCheck::XzCheck(const std::atomic<bool>* cancel, Kind kind)
    : StreamCheck(cancel), kind_(kind), out_(kStreamCheckPiece) {
  result_ = StartDecoder();
  if (result_ != LZMA_OK) state_ = State::kDone;
}

lzma_ret XzCheck::StartDecoder() {
  // No memory limit: libarchive decodes the same streams with the same
  // library, and a limit of ours would call a stream it read damaged.
  return kind_ == kLzmaAlone ? lzma_alone_decoder(&lzma_, UINT64_MAX) : lzma_stream_decoder(&lzma_, UINT64_MAX, 0);
}

XzCheck::~XzCheck() { lzma_end(&lzma_); }

void XzCheck::Take(const uint8_t* bytes, size_t n) {
  for (size_t at = 0; at < n && StillFollowing() && !Abandoned();)
    at = state_ == State::kStream ? TakeStream(bytes, at, n) : TakePadding(bytes, at, n);
}

size_t XzCheck::TakeStream(const uint8_t* bytes, size_t at, size_t n) {
  if (!stream_begun_) {
    stream_start_ = At(at);
    magic_seen_ = 0;
  }
  stream_begun_ = true;
  // After a stream, what does not begin as one is no xz data: told by its
  // first bytes, which the decoder would wait for a whole header of.
  static constexpr uint8_t kMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0};
  for (size_t k = at; streams_ > 0 && magic_seen_ < sizeof kMagic && k < n; ++k, ++magic_seen_) {
    if (bytes[k] != kMagic[magic_seen_]) {
      TrailFrom(stream_start_);
      state_ = State::kDone;
      return n;
    }
  }
  lzma_.next_in = bytes + at;
  lzma_.avail_in = n - at;
  Decode(LZMA_RUN);
  const size_t end = n - lzma_.avail_in;
  if (result_ == LZMA_STREAM_END) {
    ++streams_;
    EndUnit(end);
    state_ = State::kPadding;
    padding_ = 0;
  } else if (result_ != LZMA_OK) {
    state_ = State::kDone;
  }
  return end;
}

size_t XzCheck::TakePadding(const uint8_t* bytes, size_t at, size_t n) {
  if (kind_ == kLzmaAlone) {
    TrailFrom(At(at));
    state_ = State::kDone;
    return n;
  }
  while (at < n && bytes[at] == 0) {
    ++padding_;
    ++at;
  }
  if (at == n) return n;
  if (padding_ % 4 != 0) {
    result_ = LZMA_DATA_ERROR;
    state_ = State::kDone;
    return n;
  }
  result_ = StartDecoder();
  state_ = result_ == LZMA_OK ? State::kStream : State::kDone;
  stream_begun_ = false;
  return at;
}

void XzCheck::Decode(lzma_action action) {
  for (;;) {
    if (Abandoned()) return;
    lzma_.next_out = out_.data();
    lzma_.avail_out = out_.size();
    const lzma_ret result = lzma_code(&lzma_, action);
    Emit(out_.data(), out_.size() - lzma_.avail_out);
    // Running out of input with room for output left: the decoder waits
    // for more (a second call without progress says so as LZMA_BUF_ERROR).
    const bool waits = lzma_.avail_in == 0 && lzma_.avail_out > 0;
    if (action == LZMA_RUN && (result == LZMA_OK || result == LZMA_BUF_ERROR) && waits) return;
    if (result == LZMA_OK) continue;
    result_ = result;
    return;
  }
}

std::string XzCheck::Its(const std::string& what) const { return std::string("its ") + Name() + " " + what; }

StreamFinding XzCheck::Found() {
  if (state_ == State::kPadding) {
    if (padding_ % 4 == 0) return {};
    return {StreamFault::kDamaged, Its("data is corrupt")};
  }
  if (state_ == State::kStream) {
    if (!stream_begun_) return {};
    lzma_.avail_in = 0;
    Decode(LZMA_FINISH);
  }
  switch (result_) {
    case LZMA_STREAM_END:
    case LZMA_OK:  // abandoned while finishing
      return {};
    case LZMA_BUF_ERROR:
      return {StreamFault::kCutShort, Its("data is cut short")};
    case LZMA_DATA_ERROR:
      return {StreamFault::kDamaged, Its("data is corrupt")};
    case LZMA_MEM_ERROR:
      return {StreamFault::kUnchecked, "not enough memory"};
    case LZMA_OPTIONS_ERROR:
      return {StreamFault::kDamaged, Its("data is damaged (unsupported options)")};
    default:
      return {StreamFault::kDamaged,
              Its("data is damaged (liblzma error " + std::to_string(static_cast<int>(result_)) + ")")};
  }
}

}  // namespace kzel
