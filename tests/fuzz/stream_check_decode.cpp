// \file
// \brief Fuzz target: any bytes as a compressed stream, judged by the check
// its first bytes choose (the checks of every format, the inner check of a
// stream inside another included), taken in one feed and in pieces.
//
// The first byte picks the check: 0 to 7 one format each (none, gzip, xz,
// zstd, lzma, bzip2, lzip, lz4), any other the one the stream's own first bytes
// choose, as the reading chooses it; the second, the size of the pieces.
// Whatever the bytes, the check ends, says the same of them however they
// are fed, and says something of every fault.  Seeds in
// seeds/stream_check_decode/ were written by bzip2 (one stream; two end to
// end; the second's first byte changed; cut short; text after it), lzip
// (two members; the second's magic one bit off; its CRC changed), gzip
// (two members, the second's magic one bit off), lz4 (two frames; the
// second's content checksum changed), and a .tar.gz compressed
// again into xz, whole (by xz) and with its gzip trailer changed (by
// Python's lzma module).
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "io/streams/stream_check.hpp"

namespace {

using kzel::StreamCheck;
using kzel::StreamFault;
using kzel::StreamFinding;
using kzel::StreamFormat;

constexpr StreamFormat kFormats[] = {StreamFormat::kNone, StreamFormat::kGzip,  StreamFormat::kXz,
                                     StreamFormat::kZstd, StreamFormat::kLzma,  StreamFormat::kBzip2,
                                     StreamFormat::kLzip, StreamFormat::kLz4};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

struct Verdict {
  StreamFinding outer;
  StreamFinding inner;
};

Verdict Judge(StreamFormat format, const uint8_t* bytes, size_t size, size_t piece) {
  const std::unique_ptr<StreamCheck> check = kzel::MakeStreamCheck(format, nullptr);
  if (!check) return {};
  for (size_t at = 0; at < size;) {
    const size_t n = size - at < piece ? size - at : piece;
    check->Feed(bytes + at, n);
    at += n;
  }
  Verdict verdict{check->Finding(), check->InnerFinding()};
  for (const StreamFinding* found : {&verdict.outer, &verdict.inner})
    if ((found->fault == StreamFault::kNone) != found->what.empty()) std::abort();
  return verdict;
}

bool Same(const StreamFinding& a, const StreamFinding& b) { return a.fault == b.fault && a.what == b.what; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const StreamFormat format =
      bytes[0] < kFormatCount ? kFormats[bytes[0]] : kzel::StreamFormatOf(bytes + 2, size - 2);
  const size_t piece = 1 + bytes[1] % 97;
  const Verdict whole = Judge(format, bytes + 2, size - 2, size);
  const Verdict pieces = Judge(format, bytes + 2, size - 2, piece);
  if (!Same(whole.outer, pieces.outer) || !Same(whole.inner, pieces.inner)) std::abort();
  return 0;
}
