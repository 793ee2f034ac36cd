// The checks of compressed streams, fed whole and in pieces of every size:
// where the stream is cut between feeds (inside a header, at a member's or
// frame's end, inside the zeros after it) changes nothing.  Each check is
// chosen by the stream's first bytes, as the reading chooses it.  Bytes
// after a member, stream or frame that begin with the format's magic, or
// with it one bit off, are one whose header is damaged, not text appended.
#include "io/streams/stream_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/foreign_fixtures.hpp"
#include "io/streams/stream_check_thread.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::BitFlipped;
using test::Flipped;
using test::Joined;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Every stream is made on first use, not when the program starts: the suite
// runs each test of the program in a process of its own, and each would pay
// for making all of them (a second and more under the sanitizers).
// Random data stays in stored blocks: a byte flipped there still inflates.
const Bytes& First() {
  static const Bytes bytes = test::GzipMember(test::RandomBytes(100000, 1));
  return bytes;
}
const Bytes& Second() {
  static const Bytes bytes = test::GzipMember(test::RandomBytes(70000, 2));
  return bytes;
}

const Bytes& Xz() {
  static const Bytes bytes = test::XzStream(test::RandomBytes(100000, 4));
  return bytes;
}
const Bytes& XzSecond() {
  static const Bytes bytes = test::XzStream(Text(std::string(70000, 'x')));
  return bytes;
}
const Bytes& Lzma() {
  static const Bytes bytes =
      test::LzmaAloneStream(Joined({test::RandomBytes(50000, 8), Text(std::string(50000, 'l'))}));
  return bytes;
}
const Bytes& Zstd() {
  static const Bytes bytes = test::ZstdFrame(test::RandomBytes(100000, 5));
  return bytes;
}
const Bytes& ZstdSecond() {
  static const Bytes bytes = test::ZstdFrame(Text(std::string(70000, 'z')));
  return bytes;
}

// The byte just before the index: the last of the last block's check.
Bytes XzCheckFlipped(const Bytes& stream) { return Flipped(stream, test::XzIndexStart(stream) - 1); }

// Random data, then text: a bzip2 stream of two blocks of 100 kB.
const Bytes& Bzip2Data() {
  static const Bytes bytes = Joined({test::RandomBytes(120000, 9), Text(std::string(50000, 'b'))});
  return bytes;
}

const Bytes& Bzip2() {
  static const Bytes bytes = test::Bzip2Stream(Bzip2Data(), 1);
  return bytes;
}
const Bytes& Bzip2Second() {
  static const Bytes bytes = test::Bzip2Stream(test::RandomBytes(30000, 11));
  return bytes;
}
const Bytes& Lzip() {
  static const Bytes bytes = test::LzipMember(test::RandomBytes(100000, 10));
  return bytes;
}
const Bytes& Lz4() {
  static const Bytes bytes = test::Lz4Frame(Joined({test::RandomBytes(100000, 12), Text(std::string(50000, '4'))}));
  return bytes;
}
const Bytes& Lz4Second() {
  static const Bytes bytes = test::Lz4Frame(Text(std::string(70000, 'q')));
  return bytes;
}

const Bytes& LzipSecond() {
  static const Bytes bytes = test::LzipMember(Text(std::string(70000, 'p')));
  return bytes;
}

struct Stream {
  const char* what;
  Bytes bytes;
  std::string damage;
  bool told_at_end = false;  // the damage shows only once the stream has ended
};

std::vector<Stream> Streams() {
  const Bytes small = test::GzipMember(Text(std::string(5000, 'a')));
  Bytes with_header_sum = test::GzipMember(test::RandomBytes(3000, 3), /*header_checksum=*/true);
  Bytes invalid_block = small;
  invalid_block[10] = 0x07;  // a last block of the reserved type
  const Bytes sha256 = test::XzStream(test::RandomBytes(3000, 6), LZMA_CHECK_SHA256);
  const Bytes crc32 = test::XzStream(test::RandomBytes(3000, 6), LZMA_CHECK_CRC32);
  return {
      {"one member", First(), ""},
      {"two members", Joined({First(), Second()}), ""},
      {"zeros after the last member", Joined({First(), Bytes(4096, 0)}), ""},
      {"a header with its checksum", with_header_sum, ""},
      {"no gzip at all", Text("PK\x03\x04 not gzip"), ""},
      {"a byte of stored data flipped", Flipped(First(), First().size() / 2),
       "its gzip data does not match its checksum"},
      {"the trailer's CRC altered", Flipped(First(), First().size() - 8), "its gzip data does not match its checksum"},
      {"the trailer's length altered", Flipped(First(), First().size() - 2),
       "its gzip data does not match its recorded length"},
      {"the second member's data flipped", Joined({First(), Flipped(Second(), Second().size() / 2)}),
       "its gzip member 2 does not match its checksum"},
      {"the header's checksum altered", Flipped(with_header_sum, 10),
       "the header of its gzip data does not match its checksum"},
      {"an invalid block", invalid_block, "its gzip data is damaged (invalid block type)"},
      {"bytes after the last member", Joined({First(), Text("garbage")}),
       "its gzip data is followed by 7 bytes that are not gzip data"},
      {"a line end after the last member", Joined({First(), Text("\n")}),
       "its gzip data is followed by 1 byte that is not gzip data"},
      {"bytes after the zeros", Joined({First(), Bytes(100, 0), Text("x")}),
       "its gzip data is followed by 1 byte that is not gzip data"},
      // Another compression or an archive after the stream is another
      // archive joined to it as much as damage, never bytes appended.
      {"an xz stream after the last member", Joined({First(), Xz()}),
       "its gzip data is followed by xz data that was not read: it may be another archive joined to this one"},
      {"a cpio archive after the zeros", Joined({First(), Bytes(100, 0), Text("070701000000")}),
       "its gzip data is followed by a cpio archive that was not read: it may be another archive joined to this one"},
      {"a gzip member after an xz stream", Joined({Xz(), Bytes(4, 0), First()}),
       "its xz data is followed by gzip data that was not read: it may be another archive joined to this one"},
      // gzip's reader stops at the zeros: a member after them is not read.
      {"a member after the zeros", Joined({First(), Bytes(100, 0), Second()}),
       "its gzip data is followed by gzip data that was not read: it may be another archive joined to this one"},
      {"cut before its trailer", Bytes(First().begin(), First().end() - 8), "its gzip data is cut short", true},
      {"a second member cut in its header", Joined({First(), Bytes(Second().begin(), Second().begin() + 5)}),
       "its gzip member 2 is cut short", true},
      {"a second member whose magic is one bit off", Joined({First(), BitFlipped(Second(), 0, 0)}),
       "the header of its gzip member 2 is damaged", true},
      {"a second member whose magic's second byte is one bit off", Joined({First(), BitFlipped(Second(), 1, 7)}),
       "the header of its gzip member 2 is damaged", true},
      // A magic byte damaged whole, the rest of the header a gzip member's.
      {"a second member whose magic's first byte is damaged", Joined({First(), Flipped(Second(), 0)}),
       "the header of its gzip member 2 is damaged", true},
      {"a second member whose magic's second byte is damaged", Joined({First(), Flipped(Second(), 1)}),
       "the header of its gzip member 2 is damaged", true},
      // gzip's first byte alone, the rest no gzip header, is text.
      {"bytes after the last member that begin with gzip's first byte", Joined({First(), Text("\x1f" "text here")}),
       "its gzip data is followed by 10 bytes that are not gzip data"},
      {"a second member whose method is damaged", Joined({First(), Flipped(Second(), 2)}),
       "the header of its gzip member 2 is damaged", true},
      {"a second member whose flags are damaged", Joined({First(), Flipped(Second(), 3)}),
       "the header of its gzip member 2 is damaged", true},

      {"an xz stream", Xz(), ""},
      {"two xz streams, padded between and after", Joined({Xz(), Bytes(4, 0), XzSecond(), Bytes(512, 0)}), ""},
      {"an xz stream without a check", test::XzStream(Text("no check"), LZMA_CHECK_NONE), ""},
      {"an xz block's CRC-64 altered", XzCheckFlipped(Xz()), "its xz data is corrupt"},
      {"an xz block's CRC-32 altered", XzCheckFlipped(crc32), "its xz data is corrupt"},
      {"an xz block's SHA-256 altered", XzCheckFlipped(sha256), "its xz data is corrupt"},
      {"the second xz stream's check altered", Joined({Xz(), XzCheckFlipped(XzSecond())}), "its xz data is corrupt"},
      {"an xz index altered", Flipped(Xz(), test::XzIndexStart(Xz()) + 2), "its xz data is corrupt"},
      {"xz padding not in fours", Joined({Xz(), Bytes(3, 0)}), "its xz data is corrupt", true},
      {"bytes after an xz stream", Joined({Xz(), Text("not an xz stream")}),
       "its xz data is followed by 16 bytes that are not xz data"},
      {"bytes after an xz stream's padding", Joined({Xz(), Bytes(8, 0), Text("junk")}),
       "its xz data is followed by 4 bytes that are not xz data"},
      {"an xz stream cut in its footer", Bytes(Xz().begin(), Xz().end() - 5), "its xz data is cut short", true},
      {"a second xz stream whose magic is one bit off", Joined({Xz(), BitFlipped(XzSecond(), 2, 3)}),
       "the header of its xz stream 2 is damaged", true},
      {"a second xz stream after padding, its magic one bit off",
       Joined({Xz(), Bytes(4, 0), BitFlipped(XzSecond(), 0, 1)}), "the header of its xz stream 2 is damaged", true},

      // A .lzma stream carries no checksum: where it ends is checked.
      {"a .lzma stream", Lzma(), ""},
      {"bytes after a .lzma stream", Joined({Lzma(), Text("junk")}),
       "its lzma data is followed by 4 bytes that are not lzma data"},
      {"zeros after a .lzma stream", Joined({Lzma(), Bytes(512, 0)}), ""},
      {"a .lzma stream cut before its end mark", Bytes(Lzma().begin(), Lzma().end() - 3), "its lzma data is cut short",
       true},
      {"a .lzma header of settings no writer uses", Joined({Bytes{0x5e}, Bytes(Lzma().begin() + 1, Lzma().end())}),
       ""},

      {"a zstd frame", Zstd(), ""},
      {"zstd frames among skippable ones",
       Joined({test::ZstdSkippable(0x184D2A50, 9), Zstd(), test::ZstdSkippable(0x184D2A5F, 0), ZstdSecond()}), ""},
      {"a zstd frame without a checksum", test::ZstdFrame(Text("no checksum"), false), ""},
      {"a zstd frame's checksum altered", Flipped(Zstd(), Zstd().size() - 1),
       "its zstd data does not match its checksum"},
      {"the second zstd frame's checksum altered", Joined({Zstd(), Flipped(ZstdSecond(), ZstdSecond().size() - 2)}),
       "its zstd frame 2 does not match its checksum"},
      {"bytes after a zstd frame", Joined({Zstd(), Text("junk")}),
       "its zstd data is followed by 4 bytes that are not zstd data"},
      {"a line end after a zstd frame", Joined({Zstd(), Text("\n")}),
       "its zstd data is followed by 1 byte that is not zstd data"},
      {"zeros after a zstd frame", Joined({Zstd(), Bytes(512, 0)}), ""},
      {"a zstd frame cut before its checksum", Bytes(Zstd().begin(), Zstd().end() - 4), "its zstd data is cut short",
       true},
      {"a second zstd frame cut in its header", Joined({Zstd(), Bytes(ZstdSecond().begin(), ZstdSecond().begin() + 5)}),
       "its zstd frame 2 is cut short", true},
      {"a second zstd frame whose magic is one bit off", Joined({Zstd(), BitFlipped(ZstdSecond(), 3, 0)}),
       "the header of its zstd frame 2 is damaged", true},

      // Each block's CRC and the stream's, and the streams end to end that
      // parallel writers make.
      {"a bzip2 stream", Bzip2(), ""},
      {"bzip2 streams end to end", Joined({Bzip2(), Bzip2Second(), Bzip2()}), ""},
      {"a bzip2 block's CRC altered", Flipped(Bzip2(), 10), "its bzip2 data is corrupt"},
      {"a byte of a bzip2 block flipped", Flipped(Bzip2(), Bzip2().size() / 3), "its bzip2 data is corrupt"},
      {"the CRC of a bzip2 stream altered", Flipped(Bzip2(), Bzip2().size() - 2), "its bzip2 data is corrupt", true},
      {"the second bzip2 stream's block damaged", Joined({Bzip2(), Flipped(Bzip2Second(), 40)}),
       "its bzip2 stream 2 is corrupt"},
      {"the second bzip2 stream's block magic damaged", Joined({Bzip2(), Flipped(Bzip2Second(), 5)}),
       "its bzip2 stream 2 is corrupt"},
      {"the second bzip2 stream's first byte damaged", Joined({Bzip2(), Flipped(Bzip2Second(), 0)}),
       "the header of its bzip2 stream 2 is damaged", true},
      {"the second bzip2 stream's magic one bit off", Joined({Bzip2(), BitFlipped(Bzip2Second(), 2, 4)}),
       "the header of its bzip2 stream 2 is damaged", true},
      {"the second bzip2 stream's block size damaged", Joined({Bzip2(), Flipped(Bzip2Second(), 3)}),
       "the header of its bzip2 stream 2 is damaged", true},
      {"bytes after a bzip2 stream", Joined({Bzip2(), Text("junk")}),
       "its bzip2 data is followed by 4 bytes that are not bzip2 data"},
      {"a line end after a bzip2 stream", Joined({Bzip2(), Text("\n")}),
       "its bzip2 data is followed by 1 byte that is not bzip2 data"},
      {"zeros after a bzip2 stream", Joined({Bzip2(), Bytes(512, 0)}), ""},
      {"a bzip2 stream cut short", Bytes(Bzip2().begin(), Bzip2().end() - 100), "its bzip2 data is cut short", true},
      {"a second bzip2 stream cut in its header", Joined({Bzip2(), Bytes(Bzip2Second().begin(), Bzip2Second().begin() + 6)}),
       "its bzip2 stream 2 is cut short", true},

      // Each member's CRC-32 and sizes.
      {"an lzip member", Lzip(), ""},
      {"lzip members end to end", Joined({Lzip(), LzipSecond()}), ""},
      {"an lzip member's CRC altered", Flipped(Lzip(), Lzip().size() - 20), "its lzip data is corrupt"},
      {"an lzip member's size altered", Flipped(Lzip(), Lzip().size() - 12), "its lzip data is corrupt"},
      {"the second lzip member's CRC altered", Joined({Lzip(), Flipped(LzipSecond(), LzipSecond().size() - 18)}),
       "its lzip data is corrupt"},
      {"the second lzip member's magic one bit off", Joined({Lzip(), BitFlipped(LzipSecond(), 1, 2)}),
       "the header of its lzip member 2 is damaged", true},
      {"bytes after an lzip member", Joined({Lzip(), Text("junk")}),
       "its lzip data is followed by 4 bytes that are not lzip data"},
      {"zeros after an lzip member", Joined({Lzip(), Bytes(512, 0)}), ""},
      {"an lzip member cut before its trailer", Bytes(Lzip().begin(), Lzip().end() - 10), "its lzip data is cut short",
       true},

      {"an lz4 frame", Lz4(), ""},
      {"lz4 frames among skippable ones", Joined({Lz4(), test::ZstdSkippable(0x184D2A53, 7), Lz4Second()}), ""},
      {"a byte of an lz4 frame's stored data flipped", Flipped(Lz4(), 5000),
       "its lz4 data does not match its checksum"},
      {"an lz4 frame's checksum altered", Flipped(Lz4(), Lz4().size() - 1), "its lz4 data does not match its checksum",
       true},
      {"the second lz4 frame's checksum altered", Joined({Lz4(), Flipped(Lz4Second(), Lz4Second().size() - 2)}),
       "its lz4 frame 2 does not match its checksum", true},
      {"the second lz4 frame's magic one bit off", Joined({Lz4(), BitFlipped(Lz4Second(), 2, 6)}),
       "the header of its lz4 frame 2 is damaged", true},
      {"bytes after an lz4 frame", Joined({Lz4(), Text("junk")}),
       "its lz4 data is followed by 4 bytes that are not lz4 data"},
      {"zeros after an lz4 frame", Joined({Lz4(), Bytes(512, 0)}), ""},
      {"an lz4 frame cut before its checksum", Bytes(Lz4().begin(), Lz4().end() - 4), "its lz4 data is cut short",
       true},
  };
}

// Feeds every stream to the check make gives for it, in pieces of each
// size, the first `bytewise` bytes one at a time.
template <typename Make>
void ExpectEveryStreamJudged(const Make& make, const std::vector<size_t>& pieces, size_t bytewise = 0) {
  for (const Stream& stream : Streams()) {
    for (size_t piece : pieces) {
      piece = std::min(piece, stream.bytes.size());
      SCOPED_TRACE(std::string(stream.what) + ", fed in pieces of " + std::to_string(piece));
      const auto check = make(stream.bytes);
      if (!check) {
        EXPECT_EQ(stream.damage, "") << "no check for a damaged stream";
        continue;
      }
      for (size_t at = 0; at < stream.bytes.size();) {
        const size_t n = std::min(at < bytewise ? 1 : piece, stream.bytes.size() - at);
        check->Feed(stream.bytes.data() + at, n);
        at += n;
      }
      const StreamFinding found = check->Finding();
      EXPECT_EQ(found.what, stream.damage);
      EXPECT_EQ(found.fault == StreamFault::kCutShort, stream.damage.ends_with("is cut short"));
      // Once damage is found, nothing more needs to be read; bytes after
      // the stream are all counted.
      if (!stream.damage.empty() && !stream.told_at_end) {
        EXPECT_EQ(check->Following(), found.fault == StreamFault::kTrailed || found.fault == StreamFault::kJoined);
      }
    }
  }
}

TEST(StreamCheck, EveryStreamIsCheckedAgainstItsChecksumsHoweverItIsFed) {
  ExpectEveryStreamJudged(
      [](const Bytes& stream) { return MakeStreamCheck(StreamFormatOf(stream.data(), stream.size()), nullptr); },
      {1, 3, 4095, SIZE_MAX});
}

// The same on the check's own thread, the pieces queued as copies (a
// thread's handing over per byte would take long), the check chosen from
// first bytes that come one at a time.
TEST(StreamCheck, OnItsOwnThreadTheVerdictsAreTheSame) {
  ExpectEveryStreamJudged([](const Bytes&) { return std::make_unique<StreamCheckThread>(); }, {997, SIZE_MAX},
                          kStreamMagicSize + 1);
}

// Past the place an archive's reader came to, only zeros are bounded:
// data there is checked to the stream's end, for it may be the next
// archive of a chain, which nothing else checks.
TEST(StreamCheck, PastAPlaceDataIsCheckedToTheStreamsEnd) {
  const Bytes stream = test::Bzip2Stream(Joined({Bytes(4096, 'a'), Text("x"), Bytes(64 << 20, 0)}));
  const std::unique_ptr<StreamCheck> check = MakeStreamCheck(StreamFormat::kBzip2, nullptr);
  check->HoldPastEnd(4096, false);
  check->Feed(stream.data(), stream.size());
  EXPECT_EQ(check->PastEnd(), PastEndStop::kNone);
  EXPECT_EQ(check->Decompressed().Length(), 4097u + (64u << 20));
  EXPECT_EQ(check->Finding().fault, StreamFault::kNone);
}

// The bound past a place, lowered to a mebibyte while one lives.
struct LoweredPastEndBound {
  LoweredPastEndBound() { SetMostZerosPastEndForTests(1 << 20); }
  ~LoweredPastEndBound() { SetMostZerosPastEndForTests(0); }
};

// A byte of data before each of 16 runs of zeros shorter than the lowered
// bound: the runs together are longer than twice the bound.
Bytes DataBeforeEachRunOfZeros() {
  Bytes run(900 << 10, 0);
  run[0] = 'x';
  Bytes runs;
  for (int k = 0; k < 16; ++k) runs = Joined({runs, run});
  return runs;
}

// Past a place, what follows is bounded whatever it holds: zeros alone
// for the bound, zeros after data for the bound, and anything for twice
// the bound (a byte of data before each run of zeros shorter than the
// bound packs as well as zeros alone).  With no thread of its own to wait
// on, the check stops there for good.
TEST(StreamCheck, PastAPlaceTheCheckGoesNoFurtherWhateverFollows) {
  const LoweredPastEndBound lowered;
  const Bytes runs = DataBeforeEachRunOfZeros();
  const struct {
    const char* what;
    Bytes past;
    PastEndStop stop;
  } cases[] = {
      {"zeros alone", Bytes(4 << 20, 0), PastEndStop::kZeros},
      {"data, then zeros", Joined({Text("x"), Bytes(4 << 20, 0)}), PastEndStop::kZerosAfterData},
      {"a byte of data before each run of zeros", runs, PastEndStop::kLength},
      {"data, then zeros within the bound", Joined({Text("x"), Bytes(512 << 10, 0)}), PastEndStop::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stream = test::Bzip2Stream(Joined({Bytes(4096, 'a'), c.past}));
    const std::unique_ptr<StreamCheck> check = MakeStreamCheck(StreamFormat::kBzip2, nullptr);
    check->HoldPastEnd(4096, false);
    check->Feed(stream.data(), stream.size());
    EXPECT_EQ(check->PastEnd(), c.stop);
    if (c.stop == PastEndStop::kNone) {
      EXPECT_EQ(check->Decompressed().Length(), 4096 + c.past.size());
      EXPECT_EQ(check->Finding().fault, StreamFault::kNone);
    } else {
      EXPECT_LE(check->Decompressed().Length(), 4096u + (2u << 20) + kStreamCheckPiece);
      EXPECT_EQ(check->Finding().fault, StreamFault::kUnchecked);
    }
  }
}

// A case of the bound past a place in a stream compressed twice: what a
// bzip2 stream holds, and what its check stops at and finds.
struct PastEndCase {
  const char* what;
  Bytes inside;
  PastEndStop stop;
  StreamFault fault;
  std::string found;
};

// The check of c's bzip2 stream on its own thread, fed as a reading feeds
// it: its first bytes, then the bound set (hold), then the rest only while
// it has not stopped; it stops and finds what c says.
void ExpectOnItsThread(const PastEndCase& c, const std::function<void(StreamCheckThread&)>& hold) {
  const Bytes stream = test::Bzip2Stream(c.inside);
  StreamCheckThread check;
  check.Feed(stream.data(), kStreamMagicSize);
  hold(check);
  for (size_t at = kStreamMagicSize; at < stream.size() && check.PastEnd() == PastEndStop::kNone;) {
    const size_t n = std::min<size_t>(64, stream.size() - at);
    check.Feed(stream.data() + at, n);
    at += n;
  }
  const StreamFinding found = check.Finding();
  EXPECT_EQ(check.PastEnd(), c.stop);
  EXPECT_EQ(found.fault, c.fault);
  EXPECT_EQ(found.what, c.found);
}

// With two compressions the bound is on what the inner stream decompresses
// to; once that stream has ended (or its check stopped at damage), what
// the outer one decompresses to after it is bounded from the inner check's
// last output the same way, in place and on the check's own thread (fed,
// as a reading feeds it, only while it has not stopped).  Zeros within the
// bound after a whole inner stream are its padding, as they were; damage
// the inner check stopped at stays what is found.
TEST(StreamCheck, PastTheInnerStreamsEndTheOuterCheckGoesNoFurther) {
  const LoweredPastEndBound lowered;
  const Bytes inner = test::GzipMember(Joined({Bytes(4096, 'a'), Bytes(1024, 0)}));
  Bytes damaged = inner;
  damaged[damaged.size() - 8] ^= 1;
  const Bytes runs = DataBeforeEachRunOfZeros();
  const PastEndCase cases[] = {
      {"zeros past the bound", Joined({inner, Bytes(4 << 20, 0)}), PastEndStop::kPastInnerStream,
       StreamFault::kUnchecked,
       "its gzip data is followed by more than 1 GiB of zeros, and what follows them was not decompressed"},
      {"data, then zeros past the bound", Joined({inner, Text("x"), Bytes(4 << 20, 0)}),
       PastEndStop::kPastInnerStream, StreamFault::kUnchecked,
       "its gzip data is followed by bytes that are not gzip data, then by more than 1 GiB of zeros, and what "
       "follows them was not decompressed"},
      {"a byte of data before each run of zeros", Joined({inner, runs}), PastEndStop::kPastInnerStream,
       StreamFault::kUnchecked,
       "its gzip data is followed by more than 2 GiB that are not gzip data, and what follows was not "
       "decompressed"},
      {"the inner stream damaged, then zeros past the bound", Joined({damaged, Bytes(4 << 20, 0)}),
       PastEndStop::kPastInnerStream, StreamFault::kDamaged, "its gzip data does not match its checksum"},
      {"zeros within the bound", Joined({inner, Bytes(512 << 10, 0)}), PastEndStop::kNone, StreamFault::kNone, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stream = test::Bzip2Stream(c.inside);
    {
      const std::unique_ptr<StreamCheck> check = MakeStreamCheck(StreamFormat::kBzip2, nullptr);
      check->HoldPastEnd(4096, true);
      check->Feed(stream.data(), stream.size());
      EXPECT_EQ(check->PastEnd(), c.stop);
      EXPECT_LE(check->Decompressed().Length(), inner.size() + (2u << 20) + 2 * kStreamCheckPiece);
      const StreamFinding found = check->Finding();
      EXPECT_EQ(found.fault, c.fault);
      EXPECT_EQ(found.what, c.found);
      if (c.stop == PastEndStop::kNone) {
        EXPECT_EQ(check->Decompressed().Length(), c.inside.size());
        EXPECT_EQ(check->InnerFinding().fault, StreamFault::kNone);
      }
    }
    ExpectOnItsThread(c, [](StreamCheckThread& check) { check.HoldPastEnd(4096, true); });
  }
}

// Where no check reads the stream inside (.Z, lz4's legacy format), what
// the outer one decompresses to is bounded past where that stream's reader
// had taken it, told in the outer stream's words; a later place in the
// stream inside alone keeps that bound.  Zeros within it read as they did.
TEST(StreamCheck, PastWhereAStreamInsideNoCheckReadsWasTakenTheOuterCheckGoesNoFurther) {
  const LoweredPastEndBound lowered;
  const Bytes inner = Joined({Bytes{0x1f, 0x9d, 0x90}, Text(std::string(4096, 'a'))});
  const uint64_t taken = inner.size();
  const Bytes runs = DataBeforeEachRunOfZeros();
  const PastEndCase cases[] = {
      {"zeros past the bound", Joined({inner, Bytes(4 << 20, 0)}), PastEndStop::kPastUncheckedInner,
       StreamFault::kUnchecked,
       "what its bzip2 data decompresses to holds more than 1 GiB of zeros past the archive's end, and what "
       "follows them was not decompressed"},
      {"a byte of data before each run of zeros", Joined({inner, runs}), PastEndStop::kPastUncheckedInner,
       StreamFault::kUnchecked,
       "what its bzip2 data decompresses to holds more than 2 GiB past the archive's end, and what follows was "
       "not decompressed"},
      {"zeros within the bound", Joined({inner, Bytes(512 << 10, 0)}), PastEndStop::kNone, StreamFault::kNone, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes stream = test::Bzip2Stream(c.inside);
    {
      const std::unique_ptr<StreamCheck> check = MakeStreamCheck(StreamFormat::kBzip2, nullptr);
      check->HoldPastEnd(1 << 20, true, taken);
      check->HoldPastEnd(2 << 20, true);
      check->Feed(stream.data(), stream.size());
      EXPECT_EQ(check->PastEnd(), c.stop);
      EXPECT_LE(check->Decompressed().Length(), taken + (2u << 20) + 2 * kStreamCheckPiece);
      const StreamFinding found = check->Finding();
      EXPECT_EQ(found.fault, c.fault);
      EXPECT_EQ(found.what, c.found);
      EXPECT_EQ(check->Inner(), nullptr);
      if (c.stop == PastEndStop::kNone) {
        EXPECT_EQ(check->Decompressed().Length(), c.inside.size());
      }
    }
    ExpectOnItsThread(c, [taken](StreamCheckThread& check) { check.HoldPastEnd(1 << 20, true, taken); });
  }
}

// On its own thread, the check waits at the bound, and what waits for it
// is answered from where it stands; the place moved on (the walk read the
// next archive of a chain), it goes on from there, not from the start, to
// the stream's end or the bound past the new place.
TEST(StreamCheck, OnItsOwnThreadTheCheckWaitsPastAPlaceAndGoesOnFromThere) {
  const LoweredPastEndBound lowered;
  const Bytes later = Joined({Text("y"), Bytes(512 << 10, 0), Text("z")});
  const Bytes stream = test::Bzip2Stream(Joined({Bytes(4096, 'a'), Text("x"), Bytes(3 << 20, 0), later}));
  const uint64_t later_at = 4097 + (3u << 20);
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "the stream's checksum damaged" : "a whole stream");
    Bytes fed = stream;
    if (damaged) fed[fed.size() - 2] ^= 1;
    StreamCheckThread check;
    check.Feed(fed.data(), kStreamMagicSize);
    check.HoldPastEnd(4096, false);
    check.Feed(fed.data() + kStreamMagicSize, fed.size() - kStreamMagicSize);
    EXPECT_EQ(check.Finding().fault, StreamFault::kUnchecked);
    EXPECT_EQ(check.PastEnd(), PastEndStop::kZerosAfterData);
    EXPECT_EQ(check.DecompressedAfter(4096).kind, DataAfter::kData);
    check.HoldPastEnd(later_at + 1, false);
    EXPECT_EQ(check.PastEnd(), PastEndStop::kNone);
    const StreamFinding found = check.Finding();
    EXPECT_EQ(found.fault, damaged ? StreamFault::kDamaged : StreamFault::kNone) << found.what;
    if (!damaged) {
      EXPECT_EQ(check.DecompressedAfter(later_at + 1).kind, DataAfter::kTail);
    }
  }
}

// Fed as the end of a reading feeds it, a block at a time while the check
// goes on, the check that waits past a place takes every block, and stops
// again where the next place's bound comes in the very block it stopped
// in before: the blocks fed meanwhile are no more than it can hold, and
// none is lost, so it goes on to the stream's end once the place moves past
// the zeros.
TEST(StreamCheck, OnItsOwnThreadTheCheckFedBlockByBlockStopsAgainWithinABlock) {
  const LoweredPastEndBound lowered;
  // Data before the first place keeps the check busy while the blocks
  // after its stop are fed; both stops come within the first block, and
  // random data (stored) makes the blocks after it.
  const uint64_t first = 8u << 20;
  const uint64_t second = first + 1 + (3u << 20) + 1;
  // Within the bound of the stream's end, in the random data.
  const uint64_t third = second + (3u << 20) + 1 + (4u << 20);
  const Bytes stream = test::GzipMember(Joined({Bytes(first, 'a'), Text("x"), Bytes(3 << 20, 0), Text("y"),
                                                Bytes(3 << 20, 0), Text("z"), test::RandomBytes(5 << 20, 9)}));
  StreamCheckThread check;
  size_t at = kStreamMagicSize;
  check.Feed(stream.data(), at);
  const auto feed_while_it_goes_on = [&] {
    for (const size_t block = 1 << 20; at < stream.size() && check.PastEnd() == PastEndStop::kNone;) {
      const size_t n = std::min(block, stream.size() - at);
      check.Feed(stream.data() + at, n);
      at += n;
    }
  };
  const struct {
    uint64_t place;
    PastEndStop stop;
  } places[] = {{first, PastEndStop::kZerosAfterData}, {second, PastEndStop::kZeros}, {third, PastEndStop::kNone}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.place);
    check.HoldPastEnd(p.place, false);
    feed_while_it_goes_on();
    const StreamFinding found = check.Finding();
    EXPECT_EQ(check.PastEnd(), p.stop);
    EXPECT_EQ(found.fault, p.stop == PastEndStop::kNone ? StreamFault::kNone : StreamFault::kUnchecked) << found.what;
  }
  EXPECT_EQ(at, stream.size());
  EXPECT_EQ(check.DecompressedAfter(third).kind, DataAfter::kData);
}

// On its own thread, the check decompresses no further past the place the
// walk has read to than kMostAheadOfWalk, until the walk goes on or waits
// for the check (the walk is over then): one read of a bzip2 stream could
// keep it busy for minutes that a walk cut short never needs.
TEST(StreamCheck, OnItsOwnThreadTheCheckKeepsNearTheWalk) {
  const Bytes stream = test::Bzip2Stream(Bytes(3 * kMostAheadOfWalk, 0));
  for (const bool walk_goes_on : {false, true}) {
    SCOPED_TRACE(walk_goes_on ? "the walk goes on" : "the walk waits for the check");
    StreamCheckThread check;
    check.FollowWalk(0, 0);
    check.Feed(stream.data(), stream.size());
    while (!check.HeldByWalk() && !check.Idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(check.HeldByWalk());
    if (walk_goes_on) {
      check.FollowWalk(kMostAheadOfWalk, 0);
      while (check.HeldByWalk()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      while (!check.HeldByWalk() && !check.Idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(check.HeldByWalk());
    }
    EXPECT_EQ(check.Finding().fault, StreamFault::kNone);
    EXPECT_EQ(check.DecompressedAfter(0).kind, DataAfter::kZeros);
  }
}

// However far ahead of the walk the check ran before the walk came to the
// archive's end, it is not past the bound set there: it stops where a
// check that waited for the walk stops.
TEST(StreamCheck, OnItsOwnThreadTheCheckIsNotPastTheBoundWhenTheWalkEnds) {
  const LoweredPastEndBound lowered;
  const Bytes stream = test::GzipMember(Joined({Bytes(4096, 'a'), Text("x"), Bytes(3 << 20, 0)}));
  StreamCheckThread check;
  check.FollowWalk(0, 0);
  check.Feed(stream.data(), stream.size());
  // As far ahead as it goes: the walk read the archive meanwhile.
  while (!check.HeldByWalk() && !check.Idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  check.FollowWalk(4096, 0);
  check.HoldPastEnd(4096, false);
  EXPECT_EQ(check.Finding().fault, StreamFault::kUnchecked);
  EXPECT_EQ(check.PastEnd(), PastEndStop::kZerosAfterData);
}

// zstd and lz4 share the skippable frame: the frame after the skippable
// ones tells which a stream is, as far as they are few enough to look past.
TEST(StreamCheck, SkippableFramesBeforeAnLz4FrameAreLookedPast) {
  const Bytes lz4 = test::Lz4Frame(Bytes(100, 'a'));
  const Bytes skippable = test::ZstdSkippable(0x184D2A53, 10);
  const Bytes long_skippable = test::ZstdSkippable(0x184D2A50, kMostSkippableLead);
  const struct {
    const char* what;
    Bytes head;
    SkippableLead found;
    size_t lead;
  } cases[] = {
      {"an lz4 frame", lz4, SkippableLead::kOther, 0},
      {"skippable frames, then an lz4 frame", Joined({skippable, skippable, lz4}), SkippableLead::kLz4, 36},
      {"a skippable frame, then a zstd frame", Joined({skippable, test::ZstdFrame(Bytes(100, 'a'))}),
       SkippableLead::kOther, 0},
      {"a skippable frame, then the first bytes of the next", Joined({skippable, Bytes{0x04, 0x22}}),
       SkippableLead::kMore, 0},
      {"a skippable frame cut short", Bytes(skippable.begin(), skippable.begin() + 12), SkippableLead::kMore, 0},
      {"skippable frames too long to look past", Joined({long_skippable, lz4}), SkippableLead::kOther, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t lead = 0;
    EXPECT_EQ(Lz4AfterSkippableFrames(c.head.data(), c.head.size(), &lead), c.found);
    EXPECT_EQ(lead, c.lead);
  }
}

}  // namespace
}  // namespace kzel
