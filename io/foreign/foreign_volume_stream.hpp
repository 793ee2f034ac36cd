// \file
// \brief The volumes of a split foreign archive handed to libarchive as one
// stream: the files end to end, with reads, skips and seeks over the whole.
//
// libarchive's own reading of several files (archive_read_open_filenames)
// goes back to the first file when a read passes the end of the last one:
// a set missing its last volume then reads its first volume's bytes as the
// rest of a member's data.  Here the end of the last volume is the end.
#pragma once

#include <archive_entry.h>

#include <atomic>
#include <string>

#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_volumes.hpp"
#include "io/foreign/foreign_zip_end.hpp"

namespace kzel {

class ForeignHandle;

// Opens handle (set up, not yet opened) on the volumes of set, in order, as
// one stream, through check (foreign_raw_stream.hpp), keeping how the
// reading of the volumes goes on handle, and each volume as opened in
// handle->opened.seen.  False with the reason in *error: a volume that
// cannot be opened, is no regular file or, read again (check.again), is
// not as the earlier reading saw it (named), pieces one of which before
// the last is of another size than the others as opened
// (UnevenPieceMessage), or libarchive's own failure to open the stream.
bool OpenVolumeStream(ForeignHandle* handle, const ForeignVolumes& set, RawCheck check, std::string* error);

// The message for a reading of handle that failed with message (libarchive's
// account of it, or the reader's own): a volume's own failure (it could not
// be opened again, is another file now, or is shorter than when the set was
// opened) takes its place, since libarchive may have put its own account
// of the missing bytes over it; else, when the reading ran out at the end of
// the last volume and the failure is no password's, message followed by the
// set's note naming the volume that is not there.  For a handle that reads
// no volume stream, the source's own failure (RawSourceFailure: a lone file
// changed while read), else message itself.
std::string VolumeStreamFailure(const ForeignHandle& handle, const std::string& message);

// The failure of a set of volumes (or a first volume alone) whose tar came
// to its clean end where its set does not.  Its data (decompressed or not)
// ending at the end of the last volume there without the end mark every
// tar writer puts after the last member, it ran out between two members,
// where the tar reader ends without an error: "the archive ends without
// its end mark" and the set's note naming the volume that is not there.
// An uncompressed tar in several volumes whose end mark is followed by
// data (not the zeros that fill its last record) before the set's end is
// another archive named like the set's first: "the archive ends before
// its set does: data follows its end mark in …", or a volume's own
// failure met reading the rest (read to the set's end, "cancelled" once
// cancel is set).  Empty when neither is so, and for a handle that reads
// a lone file or no volume stream.
std::string SetEndedBetweenMembers(const ForeignHandle& handle, const std::atomic<bool>* cancel);

// Why the tar member whose header handle's reading just read cannot be
// taken: the first volume that begins inside its data is a multi-volume
// tar's (tar_blocks.hpp), its headers going on with this member where the
// volumes before left it ("it goes on in … behind that volume's own
// header: …").  Read end to end, the member's data would hold those
// headers.  Empty when it is not so, for a handle that reads no volumes
// or reads them decompressed, and when the volume cannot be read (its
// own failure then kept: VolumeFailed).
std::string MultiVolumeTarContinuation(const ForeignHandle& handle, struct archive_entry* member);

// Why the first member the tar handle reads cannot be taken: the stream
// opens as a later volume of a multi-volume tar does (tar_blocks.hpp), read
// without the volumes before, and that member is the rest of a file they
// began, its data the file's tail and no file ("it is continued from an
// earlier volume: ...").  Looked at in the bytes the reading itself took
// (RawStreamStart).  Empty when it is not so.
std::string ContinuedFromEarlierVolume(const ForeignHandle& handle);

// The end record of the zip that the volumes handle reads make end to end
// (a split zip's with its directory rewritten), looked for as FindZipEnd
// looks in a file, in the volumes as the set's opening saw them: a
// volume's own failure is the look's (kFailed).  kNone for a handle that
// reads no volumes.
ZipEnd VolumesZipEnd(const ForeignHandle& handle, const std::atomic<bool>* cancel);

// True when a volume of the stream handle reads, or the lone file it reads,
// has failed on its own (VolumeStreamFailure's first case): no member's
// data is to blame then.
bool VolumeFailed(const ForeignHandle& handle);

}  // namespace kzel
