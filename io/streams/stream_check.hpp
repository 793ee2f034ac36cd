// \file
// \brief The checks of a compressed stream that libarchive leaves undone,
// one per format, chosen by the stream's first bytes.
//
// libarchive decompresses only as far as the archive inside needs: it
// stops at a tar's end, before what follows it in the stream (the tar's
// padding, the checksum at the end of the last block or frame, the
// streams after it), and its gzip reading compares no trailer at all.  A
// check decompresses the same raw bytes once more, to their end, through
// the format's own library, which compares every checksum the stream
// carries: gzip through zlib (gzip_check.hpp), xz, .lzma and lzip through
// liblzma (xz_check.hpp), zstd through libzstd (zstd_check.hpp), bzip2
// through libbz2 (bzip2_check.hpp), lz4 through liblz4 (lz4_check.hpp).  An xz stream without a check, a .lzma
// stream (which carries none) and zstd frames without a checksum are still
// decompressed whole, so a stream cut short or bytes after it are found.
// Zeros alone after the last member, stream or frame are the padding that
// tapes, block devices and boot loaders' images add: the stream is whole,
// in every format as in gzip, whose own tool passes over them.
// Bytes after a member, stream or frame that begin with the format's magic
// (one bit of it off at most; of gzip, whose magic is two bytes, also one
// of them damaged whole where the rest of the header is a member's) are
// one whose header is damaged, not text appended: libarchive stops at them as at the stream's end, and whatever
// they hold is lost.
// What it decompresses to is looked at only for where it holds data
// (data_extent.hpp): what libarchive left unread after a tar's end must be
// zeros.  When that is itself a compressed stream (a .tar.gz compressed
// again), a check of its format follows it too, to its end.
// .Z carries no checksum, nor does lz4's legacy format: they are not
// checked here, and inside another compression only how far their reader
// took the stream they are in bounds what follows (HoldPastEnd).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/streams/data_extent.hpp"

namespace kzel {

enum class StreamFormat { kNone, kGzip, kXz, kZstd, kLzma, kBzip2, kLzip, kLz4 };

// The most leading bytes StreamFormatOf needs: a .lzma stream's header and
// the first byte of its data.
constexpr size_t kStreamMagicSize = 14;

// Of what a stream decompresses to past a place (HoldPastEnd), zeros
// alone are followed this far before the check stops, and zeros after
// data there as far past the last data.  A sound archive
// holds nothing there but the padding of its last record, which a writer
// makes 10 KiB by default and a few MiB for a tape, and a tar written
// with a record of a hundred megabytes pads as much; a gibibyte is far
// past any writer's record, and decompresses in a few seconds.  Unbounded,
// the check would take as long as the stream: bzip2 packs a gibibyte of
// zeros in under a kilobyte, so a file of a megabyte could keep a job busy
// for hours.  Whatever it holds, what follows the place is followed twice
// as far at most: a byte of data before each run of zeros packs as well.
constexpr uint64_t kMostZerosPastEnd = uint64_t{1} << 30;

// The bound HoldPastEnd uses: kMostZerosPastEnd, but where a test set
// another (0: back to it), so that its streams need not expand to
// gibibytes.
uint64_t MostZerosPastEnd();

// "more than 1 GiB": the words for `times` the bound on what is followed
// past an archive's end, as a job tells it (the bound a test lowers is
// told as the job's).
std::string MoreThanPastEndBound(uint64_t times = 1);
void SetMostZerosPastEndForTests(uint64_t most);

// Why a check went no further past the place HoldPastEnd gave.
enum class PastEndStop {
  kNone,
  kZeros,           ///< zeros alone followed the place, as far as the bound
  kZerosAfterData,  ///< data followed the place, then zeros as far as the bound
  kLength,          ///< data followed the place, and the output ran twice the bound past it
  /// the bound was on the inner check's output, and the outer check's output
  /// went on past what the inner stream decompresses to as far as the bound
  kPastInnerStream,
  /// the bound was on the output of a stream inside that no check reads
  /// (.Z, lz4's legacy format), and the outer check's output went on as far
  /// as the bound past where that stream's reader had taken it
  kPastUncheckedInner,
};

// How far a check decompresses past the place the walk has read to in the
// same stream (HoldAt) before it waits for the walk to go on: one read of
// a bzip2 stream can decompress to tens of gibibytes, and a walk cut short
// (a job that fails, a listing cancelled) never needs them.  Far past what
// libarchive's readers take ahead of the walk's place.
constexpr uint64_t kMostAheadOfWalk = uint64_t{64} << 20;

// What a check decompresses is kept only while it is looked at for where
// it holds data (Decompressed): a buffer of this size takes it a piece at a
// time, and an abandoned check stops within one.
constexpr size_t kStreamCheckPiece = 256 << 10;

// "its gzip data is followed by 51 bytes that are not gzip data": n bytes
// after a stream in the format called name.
std::string TrailingBytes(const std::string& name, uint64_t n);

// "its gzip data is followed at byte 5120 by xz data that was not read: it
// may be another archive joined to this one": what follows a stream in the
// format called name begins another (joined, "xz data", JoinedAfterStream)
// at byte at of the archive's file (none: the place is not known).
std::string JoinedData(const std::string& name, const std::string& joined, std::optional<uint64_t> at);

// True when the n bytes at head begin a cpio archive: the magic of the
// ASCII formats, or that of the old binary one in either byte order.
bool BeginsCpio(const uint8_t* head, size_t n);

// The format a stream that begins with head (its first n bytes, at least
// kStreamMagicSize of them when it has as many) is in; kNone for a stream
// in none of them (a zip, a plain tar, a .Z file).  A .lzma stream has
// no magic: its header is taken for one as libarchive's is, its settings
// the ones every writer uses (lc=3, lp=0, pb=2), its dictionary's size one
// of those writers choose, its data's first byte zero.
StreamFormat StreamFormatOf(const uint8_t* head, size_t n);

// The name of the compression a stream that begins with head (its first n
// bytes, at least kStreamMagicSize of them when it has as many) is in, of
// those libarchive reads: the formats StreamFormatOf tells ("gzip", "xz",
// "zstd", "lzma", "bzip2", "lzip", "lz4") and those no check here reads
// (.Z's "compress", lz4's legacy format); null for a stream in none of
// them.
const char* CompressionNameOf(const uint8_t* head, size_t n);

// True when the n bytes at head begin with magic, one bit of it off at most.
bool NearMagic(const uint8_t* head, size_t n, std::initializer_list<uint8_t> magic);

// The same of a skippable frame's magic, which zstd and lz4 share: any of
// 0x184D2A50 to 0x184D2A5F, least significant byte first.
bool NearSkippableMagic(const uint8_t* head, size_t n);

// A stream may begin with skippable frames, whose magic zstd and lz4
// share, before its first frame of data: only that frame's magic tells the
// two apart.  Of a stream that begins with head (its first n bytes): kLz4
// when skippable frames, kMostSkippableLead bytes of them at most, lead to
// an lz4 frame, with *lead their length; kMore while the bytes end before
// the frame after them; kOther for any other stream (skippable frames
// before a zstd frame, as zstd's own multithreaded writers put them, are
// zstd's).
enum class SkippableLead { kOther, kLz4, kMore };
constexpr size_t kMostSkippableLead = 1 << 20;
SkippableLead Lz4AfterSkippableFrames(const uint8_t* head, size_t n, size_t* lead);

// What a check found at the stream's end.
enum class StreamFault {
  kNone,
  kDamaged,   ///< the stream does not match its checksums, or is malformed
  kCutShort,  ///< the stream ends inside a member, stream or frame
  /// bytes after the stream that are not in its format, which no reader
  /// takes and nothing vouches for: what the stream holds matched
  /// throughout, but whether it ends there (or a member's damaged header
  /// ended it early) only what it decompressed to can tell
  kTrailed,
  /// bytes after the stream that begin another compressed stream or an
  /// archive (JoinedAfterStream): another archive joined to this one as
  /// much as damage, which no reader of this stream goes on to
  kJoined,
  /// the check could not be made to the end: no memory for it, or
  /// what followed the place HoldPastEnd gave went on too far
  kUnchecked,
};

struct StreamFinding {
  StreamFinding() = default;
  StreamFinding(StreamFault fault, std::string what, uint64_t joined_at = 0, std::string joined = {})
      : fault(fault), what(std::move(what)), joined_at(joined_at), joined(std::move(joined)) {}

  StreamFault fault = StreamFault::kNone;
  std::string what;  ///< "its gzip data does not match its checksum", ...; empty with kNone
  /// with kJoined: where what follows the stream begins in the bytes fed
  /// (what names no place: only the reader knows where they lie in the
  /// file), and what it is ("xz data")
  uint64_t joined_at = 0;
  std::string joined;
};

class StreamCheck {
 public:
  virtual ~StreamCheck() = default;
  StreamCheck(const StreamCheck&) = delete;
  StreamCheck& operator=(const StreamCheck&) = delete;

  // The stream's next n bytes, in order.  Once the stream is known to be
  // damaged (or the check abandoned), the bytes are only counted out.
  void Feed(const uint8_t* bytes, size_t n);

  // True while the check needs every further byte, in order: no damage
  // has been found yet and the check was not abandoned.  Bytes after the
  // stream that are not in its format are counted, to be told, as far as
  // TrailCountedOut.
  bool Following() const {
    return !Abandoned() && !damaged_unit_ && (trailing_ ? !TrailCountedOut() : StillFollowing());
  }

  // Where the last member, stream or frame that ended whole ended, in the
  // bytes fed; 0 before the first.  A stream that may go on past the
  // archive (a pipe, a device) is checked that far only.
  uint64_t LastUnitEnd() const { return last_unit_end_; }

  // How much of what the stream decompressed to came out of members,
  // streams or frames that ended whole, their checksums compared where
  // they carry any: what came after it, out of one cut short, nothing
  // checked.
  uint64_t WholeUnitsOutput() const { return whole_units_output_; }

  // Where what the stream decompressed to holds data, as far as the check
  // has decompressed it (its members, streams or frames end to end).
  // Whatever follows an archive's own end in the stream is told so, without
  // a copy of it kept: a tar followed by data has lost members.
  const DataExtent& Decompressed() const { return decompressed_; }

  // Once, after the stream's last byte: what is wrong with it; kNone when
  // it matched throughout, is not in the check's format after all, or the
  // check was abandoned.
  StreamFinding Finding();

  // Hands every byte the stream decompresses to from here on, in order, to
  // output as well (null: to nothing): a reading of a stream cut short
  // takes what comes before the cut so, every byte of it, where libarchive
  // holds back what it decompressed last.
  void SendOutputTo(std::function<void(const uint8_t*, size_t)> output) { output_ = std::move(output); }

  // The check of the stream this one decompresses to, chosen by its first
  // bytes as this one was (a .tar.gz compressed again: the gzip stream
  // inside); null when it is in no format checked, or this check is itself
  // the inner one.  What it finds is its own: whether that stream is one
  // at all, only the reader that decompressed it too can tell.
  const StreamCheck* Inner() const { return inner_.get(); }
  // The format this check reads (MakeStreamCheck's).
  StreamFormat Format() const { return format_; }
  StreamFinding InnerFinding();

  // From any thread: what the stream decompresses to (what its inner check
  // decompresses to, with inner) past its byte `from` is bounded: zeros
  // alone for MostZerosPastEnd bytes, zeros after data there as far past
  // the last data, anything twice as far.  With inner, what this stream
  // decompresses to past the last byte the inner check turned into output
  // is bounded the same way (kPastInnerStream): after the inner stream's
  // end, or where its check stopped at damage, nothing reaches the inner
  // bound, and bzip2 packs a gibibyte of zeros there in under a kilobyte
  // as well.  Where no check reads the stream inside (.Z, lz4's legacy
  // format, none had memory), its output is never seen here: what this
  // stream decompresses to past inner_taken, where the reader of the stream
  // inside had taken it to, is bounded instead (kPastUncheckedInner); none
  // given keeps the last (a walk that reads on into the next archive of a
  // chain knows its place in the stream inside alone).  With below_inner,
  // the archive's format reads a stream inside the inner check's that no
  // check reads (three compressions): `from` is where that stream's reader
  // had taken the inner check's output, and the inner check stops past it
  // as kPastUncheckedInner does.  Past the bound the check goes no further,
  // and PastEnd tells why: where WaitPastEnd was called it waits, until it
  // is called again with a later `from` (a walk read on into the next
  // archive of a chain, which only this check vouches for) or the check is
  // abandoned; else it stops for good.  Of what follows an archive's end
  // nothing else needs the check: when it is no archive, the walk fails
  // anyway.
  void HoldPastEnd(uint64_t from, bool inner, std::optional<uint64_t> inner_taken = std::nullopt,
                   bool below_inner = false);
  PastEndStop PastEnd() const { return Outermost().past_end_.load(std::memory_order_acquire); }

  // Before the first Feed, for a check fed on a thread of its own: at the
  // bound of HoldPastEnd it waits to go on, and calls waiting (from its
  // thread, holding no lock of its own) once it has begun to.  Until
  // HoldPastEnd lets it go on, the check is not touched by its thread, so
  // that what it found so far (Decompressed, Finding, ...) may be asked
  // from another.
  void WaitPastEnd(std::function<void()> waiting) { waiting_past_end_ = std::move(waiting); }

  // From any thread: once what the stream decompresses to (with inner,
  // what its inner check does) is longer than most, the check waits (Held)
  // until most is raised, ReleaseHold is called or the check is abandoned.
  // None is set at first.
  void HoldAt(uint64_t most, bool inner);
  void ReleaseHold();
  bool Held() const { return Outermost().held_.load(std::memory_order_relaxed); }

  // Ends the check where it is, from any thread: a Feed under way returns
  // within a piece of output.  A stream can decompress to a thousand or
  // ten thousand times its size, so one block fed can take seconds.
  void Abandon();

 protected:
  // cancel (may be null) abandons the check too, once it is set.
  explicit StreamCheck(const std::atomic<bool>* cancel) : cancel_(cancel) {}

  // Abandoned, cancelled, or stopped for good past an end: the check goes
  // no further.
  bool Abandoned() const {
    return abandoned_.load(std::memory_order_relaxed) || (cancel_ && cancel_->load(std::memory_order_relaxed)) ||
           Outermost().stopped_past_end_.load(std::memory_order_relaxed) || (outer_ && outer_->Abandoned());
  }

  // Where the byte at offset of the bytes being taken lies in the stream.
  uint64_t At(size_t offset) const { return fed_ + offset; }
  // A member, stream or frame ended whole before the byte at offset.
  void EndUnit(size_t offset) {
    last_unit_end_ = At(offset);
    whole_units_output_ = decompressed_.Length();
  }
  // The next n bytes the stream decompressed to, at out.
  void Emit(const uint8_t* out, size_t n);
  // From the stream's byte at (one of the last kRecentBytes taken, or of
  // those being taken) on, nothing is in the format: what is left is only
  // counted.  Where a member, stream or frame was to begin there (after_unit),
  // bytes that begin with the format's magic are one whose header is
  // damaged.
  void TrailFrom(uint64_t at, bool after_unit = true);

 private:
  // The next bytes, while neither StillFollowing nor trailing has ended it.
  virtual void Take(const uint8_t* bytes, size_t n) = 0;
  virtual bool StillFollowing() const = 0;
  // The stream's end, no bytes trailing it: what Finding says when not abandoned.
  virtual StreamFinding Found() = 0;
  // "gzip", "xz", "zstd".
  virtual const char* Name() const = 0;
  // "its gzip member 3": the member, stream or frame after the last whole one.
  virtual std::string NextUnit() const = 0;
  // True when the n bytes at head (as many as kUnitHeadBytes) begin as a
  // member, stream or frame of the format does, one bit of its magic off at
  // most.
  virtual bool BeginsAsUnit(const uint8_t* head, size_t n) const = 0;

  // Bytes after the stream that hold data are counted only as far as
  // what decompresses past an archive's end is followed (MostZerosPastEnd):
  // their first bytes told what they are, and a pipe may send them for ever.
  bool TrailCountedOut() const { return trail_holds_data_ && fed_ > trailing_from_ + MostZerosPastEnd(); }
  // Keeps the first bytes of the trail, and the last bytes taken.
  void KeepBytes(const uint8_t* bytes, size_t n);
  // Keeps the trail's first bytes that are not zero, and those after them,
  // of the n bytes at `at` of the stream.
  void KeepTrailData(const uint8_t* bytes, size_t n, uint64_t at);
  // Once the trail's first bytes are all held (or the stream has ended):
  // whether they begin a member, stream or frame whose header is damaged.
  void JudgeTrailHead();
  // Hands what the stream decompressed to on to the inner check, which the
  // first kStreamMagicSize of them choose (or, at the end, fewer).
  void FeedInner(const uint8_t* out, size_t n);
  void ChooseInner();
  // Waits while what the stream decompressed to is longer than its hold.
  void WaitForHold();
  // Where what the stream decompressed to stands against HoldPastEnd's bound.
  PastEndStop PastEndBound() const;
  // Where what the stream decompressed to stands against the bound past its
  // byte from (none of HoldPastEnd's kinds but kZeros, kZerosAfterData and
  // kLength).
  PastEndStop BoundPast(uint64_t from) const;
  // Where, in what this stream decompressed to, the inner check last turned
  // a byte into output (the end of that feed); 0 without an inner check.
  uint64_t InnerOutputEnd() const;
  // What Finding says of the bytes fed, the check not stopped past an end.
  StreamFinding OwnFinding();
  // What Finding says where the check stopped past the inner stream's end.
  StreamFinding PastInnerStreamFinding();
  // What Finding says where it stopped past the place of a stream inside
  // that no check reads (inside this one, or inside the inner check's).
  StreamFinding PastUncheckedInnerFinding() const;
  // Before more output is taken: waits (or stops) while the output so far
  // is past HoldPastEnd's bound, so that a check that waits there has more
  // to decompress, and what it found so far is the stream's start.
  void WaitPastEndBound();
  // The check that holds the zeros' bound: the outermost.
  const StreamCheck& Outermost() const { return outer_ ? *outer_ : *this; }
  StreamCheck& Outermost() { return outer_ ? *outer_ : *this; }

  friend std::unique_ptr<StreamCheck> MakeStreamCheck(StreamFormat format, const std::atomic<bool>* cancel);

  static constexpr size_t kRecentBytes = 32;
  static constexpr size_t kUnitHeadBytes = 16;

  const std::atomic<bool>* cancel_;
  StreamFormat format_ = StreamFormat::kNone;
  std::atomic<bool> abandoned_{false};
  uint64_t fed_ = 0;
  uint64_t output_feed_end_ = 0;  ///< the end of the last feed that decompressed to anything
  uint64_t last_unit_end_ = 0;
  uint64_t whole_units_output_ = 0;
  DataExtent decompressed_;  ///< where the bytes the stream decompressed to so far hold data
  std::function<void(const uint8_t*, size_t)> output_;  ///< where they go besides, when set
  bool trailing_ = false;
  uint64_t trailing_from_ = 0;
  bool trail_after_unit_ = false;  ///< a member, stream or frame was to begin where the trail does
  std::vector<uint8_t> trail_head_;  ///< the trail's first bytes, up to kUnitHeadBytes
  bool trail_judged_ = false;        ///< JudgeTrailHead has run
  bool damaged_unit_ = false;        ///< the trail begins a member, stream or frame whose header is damaged
  bool trail_holds_data_ = false;    ///< a byte of the trail is not zero (or was not seen)
  /// the trail's first bytes from its first that is not zero on, up to a
  /// tar block, and where they begin: what follows the stream
  /// (JoinedAfterStream); unknown when they went by before the trail was
  /// found
  std::vector<uint8_t> trail_data_;
  uint64_t trail_data_at_ = 0;
  bool trail_data_lost_ = false;
  std::vector<uint8_t> recent_;      ///< the last bytes taken before the current feed

  StreamCheck* outer_ = nullptr;  ///< the check whose output this one reads; null for the outermost
  std::unique_ptr<StreamCheck> inner_;
  std::vector<uint8_t> inner_head_;  ///< the first bytes decompressed, while they choose no inner check yet
  bool inner_chosen_ = false;
  bool inner_unchecked_ = false;  ///< no memory for the inner check
  /// the bound past an end (HoldPastEnd), kept by the outermost check: from
  /// where, and on whose output; why the check went no further past it
  std::atomic<uint64_t> zeros_from_{UINT64_MAX};
  std::atomic<bool> zeros_inner_{false};
  /// with zeros_inner_: HoldPastEnd's inner_taken, the place in this
  /// check's own output when no check reads the stream inside
  std::atomic<uint64_t> inner_taken_{UINT64_MAX};
  /// HoldPastEnd's below_inner: zeros_from_ is a place in the inner
  /// check's output, where a stream no check reads was taken to
  std::atomic<bool> zeros_below_inner_{false};
  std::atomic<PastEndStop> past_end_{PastEndStop::kNone};
  std::atomic<bool> stopped_past_end_{false};  ///< no WaitPastEnd: the check stopped there for good
  std::function<void()> waiting_past_end_;     ///< WaitPastEnd's, kept by the outermost check
  /// the holds (HoldAt), kept by the outermost check: on its own output,
  /// and on its inner check's
  std::atomic<uint64_t> hold_most_{UINT64_MAX};
  std::atomic<uint64_t> inner_hold_most_{UINT64_MAX};
  std::atomic<bool> held_{false};
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
};

// The check of streams in format (not kNone), abandoned when cancel (may be
// null) is set.
std::unique_ptr<StreamCheck> MakeStreamCheck(StreamFormat format, const std::atomic<bool>* cancel);

}  // namespace kzel
