// \file
// \brief The check of an xz stream to its end: see xz_check.hpp.
#include "io/streams/xz_check.hpp"

namespace kzel {
namespace {

constexpr uint8_t kXzMagic[] = {0xfd, '7', 'z', 'X', 'Z', 0};
constexpr uint8_t kLzipMagic[] = {'L', 'Z', 'I', 'P'};

}  // namespace

XzCheck::XzCheck(const std::atomic<bool>* cancel, Kind kind)
    : StreamCheck(cancel), kind_(kind), out_(kStreamCheckPiece) {
  result_ = StartDecoder();
  if (result_ != LZMA_OK) state_ = State::kDone;
}

lzma_ret XzCheck::StartDecoder() {
  // No memory limit: libarchive decodes the same streams with the same
  // library, and a limit of ours would call a stream it read damaged.
  switch (kind_) {
    case kLzmaAlone:
      return lzma_alone_decoder(&lzma_, UINT64_MAX);
    case kLzipMembers:
      return lzma_lzip_decoder(&lzma_, UINT64_MAX, 0);
    case kXzStreams:
      break;
  }
  return lzma_stream_decoder(&lzma_, UINT64_MAX, 0);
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
  // After a stream, what does not begin as one is no xz data (no lzip
  // member): told by its first bytes, which the decoder would wait for a
  // whole header of.
  const uint8_t* magic = kind_ == kLzipMembers ? kLzipMagic : kXzMagic;
  const size_t magic_size = kind_ == kLzipMembers ? sizeof kLzipMagic : sizeof kXzMagic;
  for (size_t k = at; streams_ > 0 && magic_seen_ < magic_size && k < n; ++k, ++magic_seen_) {
    if (bytes[k] != magic[magic_seen_]) {
      TrailFrom(stream_start_);
      state_ = State::kDone;
      return n;
    }
  }
  lzma_.next_in = bytes + at;
  lzma_.avail_in = n - at;
  Decode(LZMA_RUN);
  const size_t end = n - lzma_.avail_in;
  if (result_ == LZMA_STREAM_END && kind_ == kLzipMembers) {
    // The next member begins right after, or nothing more does.
    ++streams_;
    EndUnit(end);
    result_ = StartDecoder();
    if (result_ != LZMA_OK) state_ = State::kDone;
    stream_begun_ = false;
  } else if (result_ == LZMA_STREAM_END) {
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

const char* XzCheck::Name() const {
  switch (kind_) {
    case kLzmaAlone:
      return "lzma";
    case kLzipMembers:
      return "lzip";
    case kXzStreams:
      break;
  }
  return "xz";
}

std::string XzCheck::Its(const std::string& what) const { return std::string("its ") + Name() + " " + what; }

std::string XzCheck::NextUnit() const {
  if (streams_ == 0 || kind_ == kLzmaAlone) return Its("data");
  return Its(kind_ == kLzipMembers ? "member " : "stream ") + std::to_string(streams_ + 1);
}

bool XzCheck::BeginsAsUnit(const uint8_t* head, size_t n) const {
  switch (kind_) {
    case kLzmaAlone:
      return false;
    case kLzipMembers:
      return NearMagic(head, n, {'L', 'Z', 'I', 'P'});
    case kXzStreams:
      break;
  }
  return NearMagic(head, n, {0xfd, '7', 'z', 'X', 'Z', 0});
}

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
