// \file
// \brief The check of a gzip stream against its members' trailers: see
// gzip_check.hpp.
#include "io/streams/gzip_check.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kzel {
namespace {

// zlib in gzip mode: the header, the data, then the trailer compared.
constexpr int kGzipWindow = 15 + 16;
// Every gzip member begins with 0x1f 0x8b.
constexpr uint8_t kGzipFirstByte = 0x1f;

bool Says(const char* message, const char* text) { return message && std::strcmp(message, text) == 0; }

// The ten bytes at head are a gzip member's header but for one byte of its
// magic: one magic byte as it is, deflate its method, no reserved flag,
// its extra flags and system ones gzip writes.  Text seldom holds those
// bytes in those places, where a damaged sector's member does.
bool HeaderWithOneMagicByteDamaged(const uint8_t* head, size_t n) {
  if (n < 10 || (head[0] != kGzipFirstByte && head[1] != 0x8b)) return false;
  const uint8_t flags = head[3];
  const uint8_t extra = head[8];
  const uint8_t system = head[9];
  return head[2] == Z_DEFLATED && (flags & 0xe0) == 0 && (extra == 0 || extra == 2 || extra == 4) &&
         (system <= 13 || system == 255);
}

}  // namespace

GzipCheck::GzipCheck(const std::atomic<bool>* cancel) : StreamCheck(cancel), out_(kStreamCheckPiece) {
  if (inflateInit2(&zlib_, kGzipWindow) != Z_OK || inflateGetHeader(&zlib_, &header_) != Z_OK)
    state_ = State::kGaveUp;
}

GzipCheck::~GzipCheck() {
  if (state_ != State::kGaveUp) inflateEnd(&zlib_);
}

bool GzipCheck::StillFollowing() const {
  return state_ == State::kMember || state_ == State::kBetween || state_ == State::kZeros;
}

void GzipCheck::Take(const uint8_t* bytes, size_t n) {
  size_t at = 0;
  while (at < n && StillFollowing() && !Abandoned()) {
    switch (state_) {
      case State::kMember: {
        const size_t used = std::min<size_t>(n - at, std::numeric_limits<uInt>::max() / 2);
        const size_t left = Inflate(bytes + at, used);
        at += used - left;
        if (state_ == State::kBetween) EndUnit(at);
        if (state_ == State::kAfter) TrailFrom(member_start_);
        break;
      }
      case State::kBetween:
        // Another member's header, the zeros of padding to the end, or
        // bytes no member begins with: one stray byte (a line end added)
        // is told as more are, not taken for a member cut short.
        member_start_ = At(at);
        if (bytes[at] == 0) {
          state_ = State::kZeros;
        } else if (bytes[at] == kGzipFirstByte) {
          state_ = State::kMember;
        } else {
          state_ = State::kAfter;
          TrailFrom(member_start_);
          return;
        }
        break;
      case State::kZeros: {
        const uint8_t* other = std::find_if(bytes + at, bytes + n, [](uint8_t b) { return b != 0; });
        if (other == bytes + n) return;
        state_ = State::kAfter;
        TrailFrom(At(static_cast<size_t>(other - bytes)), /*after_unit=*/false);
        return;
      }
      default:
        return;
    }
  }
}

size_t GzipCheck::Inflate(const uint8_t* bytes, size_t n) {
  member_begun_ = true;
  zlib_.next_in = const_cast<Bytef*>(bytes);
  zlib_.avail_in = static_cast<uInt>(n);
  for (;;) {
    if (Abandoned()) return 0;
    zlib_.next_out = out_.data();
    zlib_.avail_out = static_cast<uInt>(out_.size());
    const int result = inflate(&zlib_, Z_NO_FLUSH);
    Emit(out_.data(), out_.size() - zlib_.avail_out);
    if (result == Z_STREAM_END) {
      EndMember();
      return zlib_.avail_in;
    }
    // Z_BUF_ERROR with output room left: every byte given is used up.
    const bool used_up = zlib_.avail_in == 0 && zlib_.avail_out > 0;
    if ((result == Z_OK || result == Z_BUF_ERROR) && used_up) return 0;
    if (result == Z_OK) continue;
    FailInflate(result);
    return 0;
  }
}

void GzipCheck::EndMember() {
  ++members_;
  member_begun_ = false;
  state_ = State::kBetween;
  if (inflateReset(&zlib_) != Z_OK || inflateGetHeader(&zlib_, &header_) != Z_OK)
    Fail(StreamFault::kUnchecked, "zlib could not go on to its next gzip member");
}

void GzipCheck::FailInflate(int result) {
  const char* message = zlib_.msg;
  if (result == Z_MEM_ERROR) return Fail(StreamFault::kUnchecked, "not enough memory");
  // zlib marks the header done when it has read it all, -1 when it is none.
  if (header_.done != 1) {
    if (Says(message, "header crc mismatch"))
      return Fail(StreamFault::kDamaged, "the header of " + Member() + " does not match its checksum");
    // The first bytes of a stream that libarchive took for no gzip.
    if (members_ == 0) {
      state_ = State::kNotGzip;
      return;
    }
    // What libarchive, finding no member's header there, stopped at.
    state_ = State::kAfter;
    return;
  }
  if (Says(message, "incorrect data check"))
    return Fail(StreamFault::kDamaged, Member() + " does not match its checksum");
  if (Says(message, "incorrect length check"))
    return Fail(StreamFault::kDamaged, Member() + " does not match its recorded length");
  Fail(StreamFault::kDamaged,
       Member() + " is damaged (" + (message ? message : "zlib error " + std::to_string(result)) + ")");
}

void GzipCheck::Fail(StreamFault fault, const std::string& what) {
  state_ = State::kFailed;
  failed_ = {fault, what};
}

bool GzipCheck::BeginsAsUnit(const uint8_t* head, size_t n) const {
  return NearMagic(head, n, {kGzipFirstByte, 0x8b}) || HeaderWithOneMagicByteDamaged(head, n);
}

std::string GzipCheck::Member() const {
  return members_ == 0 ? "its gzip data" : "its gzip member " + std::to_string(members_ + 1);
}

StreamFinding GzipCheck::Found() {
  switch (state_) {
    case State::kFailed:
      return failed_;
    case State::kGaveUp:
      return {StreamFault::kUnchecked, "not enough memory"};
    case State::kMember:
      if (member_begun_) return {StreamFault::kCutShort, Member() + " is cut short"};
      return {};
    default:
      return {};
  }
}

}  // namespace kzel
