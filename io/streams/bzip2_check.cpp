// \file
// \brief The check of a bzip2 file to its end: see bzip2_check.hpp.
#include "io/streams/bzip2_check.hpp"

#include <algorithm>
#include <limits>

namespace kzel {

Bzip2Check::Bzip2Check(const std::atomic<bool>* cancel) : StreamCheck(cancel), out_(kStreamCheckPiece) {
  StartStream();
}

Bzip2Check::~Bzip2Check() { EndStream(); }

bool Bzip2Check::StartStream() {
  bzip2_ = {};
  // Neither verbose nor in its slower small-memory mode.
  result_ = BZ2_bzDecompressInit(&bzip2_, 0, 0);
  started_ = result_ == BZ_OK;
  stream_begun_ = false;
  return started_;
}

void Bzip2Check::EndStream() {
  if (started_) BZ2_bzDecompressEnd(&bzip2_);
  started_ = false;
}

void Bzip2Check::Take(const uint8_t* bytes, size_t n) {
  size_t at = 0;
  while (at < n && StillFollowing() && !Abandoned()) {
    if (!stream_begun_) {
      stream_start_ = At(at);
      stream_begun_ = true;
    }
    const size_t given = std::min<size_t>(n - at, std::numeric_limits<unsigned>::max() / 2);
    bzip2_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes + at));
    bzip2_.avail_in = static_cast<unsigned>(given);
    int result = BZ_OK;
    for (;;) {
      if (Abandoned()) return;
      bzip2_.next_out = reinterpret_cast<char*>(out_.data());
      bzip2_.avail_out = static_cast<unsigned>(out_.size());
      result = BZ2_bzDecompress(&bzip2_);
      Emit(out_.data(), out_.size() - bzip2_.avail_out);
      // Every byte given taken and room for output left: it waits for more.
      if (result != BZ_OK || (bzip2_.avail_in == 0 && bzip2_.avail_out > 0)) break;
    }
    at += given - bzip2_.avail_in;
    if (result == BZ_STREAM_END) {
      ++streams_;
      EndUnit(at);
      EndStream();
      StartStream();
    } else if (result == BZ_DATA_ERROR_MAGIC && streams_ > 0) {
      // After a stream, bytes that do not begin another: what libarchive
      // stopped at.
      TrailFrom(stream_start_);
      return;
    } else if (result != BZ_OK) {
      result_ = result;
    }
  }
}

std::string Bzip2Check::NextUnit() const {
  return streams_ == 0 ? "its bzip2 data" : "its bzip2 stream " + std::to_string(streams_ + 1);
}

bool Bzip2Check::BeginsAsUnit(const uint8_t* head, size_t n) const {
  if (NearMagic(head, n, {'B', 'Z', 'h'})) return true;
  // The first block's magic (or, of a stream of no data, the end's) after
  // the four bytes of the stream's own header.
  constexpr size_t kHeader = 4;
  if (n < kHeader) return false;
  return NearMagic(head + kHeader, n - kHeader, {0x31, 0x41, 0x59, 0x26, 0x53, 0x59}) ||
         NearMagic(head + kHeader, n - kHeader, {0x17, 0x72, 0x45, 0x38, 0x50, 0x90});
}

StreamFinding Bzip2Check::Found() {
  switch (result_) {
    case BZ_OK:
      if (stream_begun_) return {StreamFault::kCutShort, NextUnit() + " is cut short"};
      return {};
    case BZ_MEM_ERROR:
      return {StreamFault::kUnchecked, "not enough memory"};
    case BZ_DATA_ERROR:
    case BZ_DATA_ERROR_MAGIC:
      return {StreamFault::kDamaged, NextUnit() + " is corrupt"};
    default:
      return {StreamFault::kDamaged, "its bzip2 data is damaged (libbz2 error " + std::to_string(result_) + ")"};
  }
}

}  // namespace kzel
