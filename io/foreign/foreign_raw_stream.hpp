// \file
// \brief The bytes of a foreign archive on their way to libarchive, a file
// or a set of volumes, and the check of its compressed stream
// (stream_check.hpp) that libarchive leaves undone.
//
// libarchive reads a compressed archive only as far as the archive's own
// end: the rest of the compressed stream (a tar's padding, the trailer of
// the last gzip member, the checksum of the last xz block or zstd frame,
// the streams after it) is never read.  So the check follows every byte
// libarchive reads, in order (while it does, a skip becomes a read), and
// reads the rest itself once the walk is over: of a file, to its end; of
// a pipe, whose bytes may go on past the archive for ever, to its end or
// as far past the archive's end as HoldPastEnd's bound lets it; of a
// device, which holds old data after the archive, only to the end of the
// member, stream or frame in which libarchive's reading ended.
//
// Damage to the file changes what it decompresses to, which the outermost
// compression's checksums then no longer match, whatever lies inside; but
// a stream inside may have been damaged before it was compressed again (a
// damaged .tar.gz packed into an xz), so of two compressions the inner
// stream is checked to its end too (stream_check.hpp).
#pragma once

#include <archive.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/streams/data_extent.hpp"
#include "io/streams/stream_check.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_volumes.hpp"

namespace kzel {

class ForeignHandle;

// Where an archive's bytes come from: the callbacks libarchive would be
// given, and their data.
struct RawSource {
  void* data = nullptr;  ///< freed by close
  archive_read_callback* read = nullptr;
  archive_skip_callback* skip = nullptr;
  archive_seek_callback* seek = nullptr;
  archive_close_callback* close = nullptr;
  /// regular files (one, or volumes end to end): the stream ends where the
  /// archive's file does; else (a pipe, a device) it may go on past it
  bool regular = false;
  /// a block device: what follows the archive is the medium's old data
  bool device = false;
  /// moves the source past the hole it stands in, if any (a hole reads as
  /// zeros), and gives the bytes passed; null for a source that knows of
  /// no holes
  la_int64_t (*skip_hole)(void* data) = nullptr;
};

// The files a reading of an archive opened: the set of volumes its name
// gave (a lone file's name alone), and each file as its opening saw it.
struct OpenedFiles {
  ForeignVolumes set;
  std::vector<FileIdentity> seen;  ///< one per name of set; unknown for what is no regular file
  /// false for a pipe (or a character device): a second reader of it gets
  /// other bytes, or none (its open waits for a writer for ever)
  bool readable_again = true;
};

// Bytes a reading gives in place of the archive's own at an offset of its
// stream (the file, or the volumes end to end).
struct ByteOverlay {
  uint64_t at = 0;
  std::vector<uint8_t> bytes;
};

// Whether the bytes go through the check of their compressed stream on the
// way.  The walk's first pass checks; the looks before a job (the probe,
// the password's check) and a walk's second pass read the same bytes
// again.
struct RawCheck {
  bool stream = false;
  const std::atomic<bool>* cancel = nullptr;  ///< abandons the check once set
  /// A reading again of what an earlier one read (its handle's opened): it
  /// opens the very files the earlier one did, each still as it was then,
  /// or fails naming the one that changed.  Whatever the earlier reading
  /// checked was those files' bytes; another file or a file rewritten
  /// since (even with its modification time put back) would hand on bytes
  /// no check saw.  Null: the files the name gives now.
  const OpenedFiles* again = nullptr;
  /// Only a regular file or a block device is read; anything else fails
  /// the open unread.  The looks before a job take it: no cancel ends their
  /// wait for a pipe's writer, and the bytes they took from a pipe would
  /// be gone for the job.
  bool files_only = false;
  /// A reading on past a damaged place of an archive read again: these
  /// bytes in place of the archive's own (null: none), so that the reader
  /// gets past a header it could not read before.  The walk takes nothing
  /// that the bytes in their place give.
  const std::vector<ByteOverlay>* overlays = nullptr;
  /// A reading of a compressed stream cut short: libarchive is handed what
  /// the program's own decompression of the stream gives (every byte before
  /// the cut, foreign_unpacked_source.hpp) in place of the stream, and no
  /// check of it is made (it was made: it found the cut).
  bool unpacked = false;
  /// Where the source's first byte lies in the archive's file (an archive
  /// that follows another in it), so that the places the check's findings
  /// name are the file's; none where it lies in what another compression
  /// decompresses to.
  std::optional<uint64_t> from = 0;
};

// Why the file info describes, opened as the k-th file of a reading, is not
// as check's earlier reading saw it ("it was changed after it was
// opened"); empty when it is, or when the reading is no reading again.
std::string ChangeSinceEarlierReading(const RawCheck& check, size_t k, const struct stat& info);

// Opens handle (set up, not yet opened) on source, as archive_read_open1
// does, keeping the source and its check on handle.  From the call on,
// libarchive owns source.data: source.close frees it, also when the open
// fails.  False when libarchive cannot open it (its reason on handle).
bool OpenRawSource(ForeignHandle* handle, const RawSource& source, RawCheck check);

// Opens handle (set up, not yet opened) on the file at path: reads of
// 1 MiB, skips and seeks where the file allows them.  The open never waits
// (a FIFO's waits for a writer); the first read of a pipe waits for one,
// and every read for bytes, until check.cancel is set.  What it opened
// goes in handle->opened.seen.  False with the reason in *error.
bool OpenRawFile(ForeignHandle* handle, const std::string& path, RawCheck check, std::string* error);

// What the source of handle said when a read of it failed (the file
// changed while it was read, a volume gone), which libarchive may have put
// its own account of the missing bytes over; empty when no read failed.
std::string RawSourceFailure(const ForeignHandle& handle);

// How many bytes handle's reading has taken from its source so far, seeks
// and all: what a reading costs, whatever the reader did with them.
uint64_t RawBytesRead(const ForeignHandle& handle);

// From now on every read of handle's source that begins below the offset
// `below` of its stream fails, libarchive's reading failing with it, and
// RawFenceMet says so: a reading again that must not decode a 7z's
// damaged folder again from its start to the damage (ForeignReopening).
void FenceRawReadsBelow(const ForeignHandle& handle, uint64_t below);
bool RawFenceMet(const ForeignHandle& handle);

// How many of a stream's first bytes RawStreamStart keeps: enough for the
// headers a multi-volume tar's later volume opens with (a label, a global
// header naming the member continued, a long name among them).
constexpr size_t kRawStartKept = 8192;

// The first bytes (kRawStartKept at most) handle's reading has handed to
// libarchive, as it read them in order from the stream's start: what the
// format's reader has read its first headers from, with no second open of
// the file (a pipe gives its bytes once).  Fewer, or none, once a seek
// moved the source before they came.
std::vector<uint8_t> RawStreamStart(const ForeignHandle& handle);

// The format of the compressed stream handle's reading began with, as its
// first bytes tell it (kNone when they are in none the check reads).
StreamFormat RawStreamFormat(const ForeignHandle& handle);

// True when the last read of handle's source (since its last seek) met the
// end of its bytes (a file's or a set's end, a pipe's writer gone), no read
// of it having failed.  Of an archive read as it is stored (no
// decompression), a failure of libarchive's then is the archive ending
// where it should not: libarchive reads no further than it needs.
bool RawSourceRanOut(const ForeignHandle& handle);

enum class RawEnd {
  kWhole,
  kDamaged,    ///< the stream does not match its checksums: any member may be wrong
  kCutShort,   ///< the stream ends inside a member, stream or frame
  kTrailed,    ///< bytes after the stream that are not in its format (StreamFault::kTrailed)
  kUnchecked,  ///< the check could not be made to the stream's end (StreamFault::kUnchecked)
  /// another compressed stream or an archive follows the stream, which no
  /// reader of it goes on to (StreamFault::kJoined)
  kJoined,
  kFailed,     ///< a read of the rest failed (its reason on handle), or cancel was set
};

// Once handle's reading is over (nothing is read through it after): reads
// what libarchive left of the raw stream and gives the check's outcome,
// when handle was opened with the stream checked and its outermost
// compression is one the check knows (gzip, xz, lzma, zstd, bzip2, lzip, lz4),
// and of the stream inside it when libarchive found a second compression
// the check knows.  Of a handle whose open failed (libarchive tells the
// format at its open, from what the stream decompresses to), what was
// read, when the last read met the source's end: its first bytes tell the
// compression.  kWhole for any other handle.  Of a tar, zeros after what
// the tar reader took are decompressed kZerosLookedAtPastEndMark bytes
// far at most: past them, kUnchecked (ZerosNotLookedPast).  What was
// found goes in *finding ("its gzip data does not match its checksum",
// "not enough memory").  Whatever the format, what follows the place its
// reader came to is decompressed so far at most (StreamCheck::HoldPastEnd:
// zeros for kZerosLookedAtPastEndMark, anything twice as far), and
// kUnchecked past it, RawPastEnd telling why.  Where the check runs on a
// thread of its own it waits there, to go on as far past the end of the
// next archive of a chain, which the walk reads (TakeRawStreamRest).
RawEnd FinishRawStream(const ForeignHandle& handle, const std::atomic<bool>* cancel, std::string* finding);

// After FinishRawStream: why the check of handle's stream went no further
// past the place its reader came to; kNone when it did not stop, or none
// was made.
PastEndStop RawPastEnd(const ForeignHandle& handle);

// The check of a compressed stream kept past its reader, which waits past
// the end of the first archive of a chain, and the source it reads.
struct RawStreamRest;
struct RawStreamRestDeleter {
  void operator()(RawStreamRest* rest) const;
};
using RawStreamRestPtr = std::unique_ptr<RawStreamRest, RawStreamRestDeleter>;

// After FinishRawStream found data past the archive's end and before
// handle's reader goes (a chain opens the next archive in its place): the
// check of its stream, which waits there, with the source it reads, so
// that it goes on as far as the walk reads the archives that follow.
// Null when the check does not wait (it went to the stream's end, or none
// was made), or no memory.
RawStreamRestPtr TakeRawStreamRest(ForeignHandle& handle);

// As FinishRawStream, of the check rest holds: what follows `from` of the
// stream the first archive's format read (the end of an archive of the
// chain) is bounded so, and the rest of the stream read on to the bound
// or its end.  kFailed with *finding saying why when a read failed or
// cancel was set.  The check is never made again from the stream's start:
// each archive of a chain costs its own bytes.
RawEnd FinishRawStreamRest(RawStreamRest& rest, uint64_t from, const std::atomic<bool>* cancel,
                           std::string* finding);
PastEndStop RawPastEnd(const RawStreamRest& rest);

// Once FinishRawStream or UnreadStreamEnd found handle's stream cut short:
// how much of what the archive's format reads came out of members, streams
// or frames its check saw end whole (StreamCheckThread::WholeUnitsOutput).
// Past it, what libarchive handed on came out of the one cut short, whose
// checksum lies past the cut: nothing checked it.  0 when no check
// followed the stream.
uint64_t RawWholeUnitsOutput(const ForeignHandle& handle);

// How many bytes of zeros after a tar's end mark are decompressed a second
// time (by the check, or by LookPastEndMark) before the look stops
// (kMostZerosPastEnd).  Past the bound, what follows is unknown (a
// member's data after a zeroed header may begin with zeros as well), and
// the archive cannot be called whole.
constexpr uint64_t kZerosLookedAtPastEndMark = kMostZerosPastEnd;

// The pipe handle reads, with no compression, taken from it once its
// reading is over, so that what follows its archive's end can be read on:
// the source's callbacks (its close now the taker's to call) and the last
// bytes it gave, those libarchive read ahead among them, which begin at
// *kept_from of the stream, and where the last byte it gave that is not
// zero ends (*data_end, 0 when none was).  None for any other source,
// which is left as it is.
std::optional<RawSource> TakePipeSource(ForeignHandle& handle, std::vector<uint8_t>* kept, uint64_t* kept_from,
                                       uint64_t* data_end);

// What the lone stream `again` (OpenLoneStream's reader, opened and not yet
// read) decompresses to holds after its byte at `end`: decompressed as far
// as data after it, the end, or kZerosLookedAtPastEndMark bytes of zeros
// after it, where it stops with *stopped set.  For compressions the check
// does not decompress itself (.Z, lz4's legacy format): libarchive gives
// no way to read on through its filters past an archive's end.  None with
// *failure saying why (cancel set, the files changed, the decompression
// failed).
std::optional<DataAfter> DecompressedAfter(ForeignHandle& again, uint64_t end, const std::atomic<bool>* cancel,
                                           std::string* failure, bool* stopped);

// "its end mark is followed by more than 1 GiB of zeros, and what follows
// them was not decompressed" ("read", of a pipe of no compression): why a
// tar whose look past its end mark stopped cannot be checked.
std::string ZerosNotLookedPast(bool decompressed = true);

// The compression the stream's first bytes, as handle's reading read them,
// are in (CompressionNameOf: "gzip", "bzip2", ...); null when they are in
// none, none were read, or a read of the source failed (the source's own
// failure, no fault of the stream).
const char* CompressionAtStart(const ForeignHandle& handle);

// libarchive tells the format inside a compressed stream at its open, from
// what the stream decompresses to: a stream cut short or damaged before
// that fails the open (opened false), or, its start too short or damaged
// for the filter to take it, is taken by the raw format with no filter
// (opened true: read by OpenLoneStream's reader, which seeks nothing, so
// that the check's bytes are the stream's in order, its first header
// read).  Of such a reading through handle, whose first bytes show a
// compression libarchive reads: kCutShort or kDamaged, with what was
// found in *finding, when the stream is cut short or damaged; kUnchecked
// when it is followed by another compressed stream or an archive
// (StreamFault::kJoined), which the decompression read on into and failed
// on.  The check
// of the stream tells, where it reads the compression; of a failed open
// in another (.Z), libarchive's reading does: a
// decompression that asked for bytes past the stream's end met a cut, one
// that stopped before met damage.  kWhole when nothing tells (no such
// compression, a read of the source failed, the check was not made or
// found nothing wrong, cancel was set).  As FinishRawStream, once the
// reading is over.  *guessed (when given) is set when kDamaged rests on
// libarchive's failure alone, which a format's may be as much as a
// decompression's: no check found damage, nor did the stream end.
RawEnd UnreadStreamEnd(const ForeignHandle& handle, bool opened, const std::atomic<bool>* cancel,
                       std::string* finding, bool* guessed = nullptr);

// True when handle reads a compressed stream whose outermost compression
// went through the check from its first byte in order, so that what the
// stream holds past a place is known from the check without decompressing
// again: libarchive decompresses more than the check reads (.Z, lz4's
// legacy format).
bool ChecksOutermostStream(const ForeignHandle& handle);

// Once a tar read through handle came to its end mark, which the tar reader
// took in up to `end` of the stream it reads, and after FinishRawStream:
// what follows the mark in that stream (data_extent.hpp).  A tar holds
// nothing but zeros after its end mark (the rest of its last record, a
// tape's padding); data there is members the tar reader never came to,
// behind a header block that reads as zeros, unless it lies in the
// stream's last block alone.  Of a regular file, or volumes, what follows
// is read to the end, holes passed over, cancel watched between reads:
// only the last byte shows that nothing is lost, and the file's size
// bounds the reading.  Compressed, the check decompressed it to the
// stream's end already, when its compression is the only one and one it
// knows, or two it knows; else (.Z, three compressions) libarchive
// decompresses the same files a second time, as far as data after the
// mark, the end, or kZerosLookedAtPastEndMark bytes of zeros after the
// mark, where it stops with *stopped set (kZeros: what follows those
// zeros is left unread, so the tar cannot be called whole).  A pipe of no
// compression is read on to the first data after the mark or its end,
// every zero read past and only the last bytes kept, and stops as far past
// the last data as a decompression does (it may send zeros for ever); of a
// compressed pipe what the check decompressed is judged, and a
// compression the check does not know cannot be; of a device, nothing
// (the medium's old data follows the archive).  None with *failure saying
// why: a read failed, the decompression failed past the mark, a pipe's
// stream could not be judged ("cannot check the archive: ..."), or cancel
// was set ("cancelled").
std::optional<DataAfter> LookPastEndMark(ForeignHandle& handle, uint64_t end, const std::atomic<bool>* cancel,
                                         std::string* failure, bool* stopped);

}  // namespace kzel
