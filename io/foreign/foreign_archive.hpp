// \file
// \brief Archives of other formats (zip and its relatives, 7z, rar, tar and
// compressed tar, lone compressed files, cab, iso, cpio, lha, ar), read
// through libarchive into the system's own entries and entry writers.
//
// Everything such an archive says is untrusted.  Member names are cleaned
// into safe relative names (foreign_names.hpp); members that cannot be
// placed (names that leave the destination or go up through "..", second
// entries of a name, members below a file, hard links to nothing taken,
// links without or with too long a target, devices and the like) are left
// out with one line each in the report, and the walk goes on.  File data
// never goes anywhere but the caller's writer, one block at a time at the
// offsets the archive gives, its gaps (and the rest up to the declared
// size) as holes; hard links to files get their group's content, read in
// a second pass over the archive and written once, the other members
// being copies the writer makes of that file; hard links to symbolic
// links become symbolic links with the same target.  A zip's symbolic link
// whose target is stored encrypted gets that target decrypted, read apart
// as the member's data (foreign_link_targets.hpp), or is left out with
// the reason: never the encrypted bytes as its target.
//
// Names come out in UTF-8 whatever locale the process runs in when the
// archive's names are in an encoding libarchive can convert; a name that is
// not, in an archive that does not say what its names are (a tar's, say),
// comes through as the bytes the archive holds, as names on disk do.  A
// member whose name libarchive cannot give at all (one flagged as UTF-8 that
// is not), or whose name is empty, is left out with that reason.  Reports
// and messages show names with the bytes that are not UTF-8 escaped.
//
// Damage the reader can get past does not end the walk: a stretch libarchive
// skips to find the next good header (members may have been in it), a header
// it warns about (a name it cannot convert is no damage), a tar member whose
// sparse map leaves some of its stored data unread or places more than it
// stores, data after a tar's end mark (libarchive ends a tar at the first
// header block of zeros: the members after a zeroed header are lost), a
// member whose data fails while the next member can still be read or, in a
// tar, ends before its size with no map of its holes (that member is
// dropped, never kept in part), a zip member whose local header is damaged
// (the central directory finds the next) and a 7z member whose data does
// not decompress (the next folder is read, the archive opened again; the
// members after it in its own folder are lost with it).  Each
// goes into the report's damaged list, the walk takes every member it can
// still read, and then fails with a message that says where the archive is
// damaged and how many members could not be read.  A skip that goes on past
// what the archive's bytes can unpack to gives up there: the rest of the
// archive cannot be read, and the walk ends as at the archive's end.  So does
// a compressed stream that does not match its checksums (a gzip member's
// trailer, an xz block's check, a zstd frame's checksum), which libarchive
// compares in part or not at all (foreign_raw_stream.hpp): any member may
// then hold wrong bytes (the report's stream_damaged), and the message says
// what is wrong with the stream.  Bytes after the stream that are not in its
// format, or a check without the memory it needs, leave the archive
// unchecked: the walk fails saying so ("cannot check the archive: ..."),
// with no member blamed; but a tar in one file that shows itself whole (its
// end mark followed by zeros alone) reads, the bytes after it a warning.
// (A listing reads no data of a lone compressed stream, and so does not
// check it.)  A member whose data is in a compression method libarchive
// cannot decode (a zip's deflate64) is dropped as a damaged one is, but the
// walk's failure names the method and calls nothing damaged: the archive
// may well be sound.  An archive whose bytes end early (a tar, cpio or
// compressed stream cut short, read front to back) is read as far as it
// goes: the walk takes every member whole before the cut and fails saying
// where the archive ends ("the archive is incomplete: it ends inside member
// big"); a zip or 7z cut short, whose directory was at its end, says that.
// A walk that stops where the archive cannot be read on (its compressed
// data failing, a volume missing) still has the writer make the links it
// read before that place, which come after every file.
//
// A volume of an archive split over several files is read with the rest of
// its set (foreign_volumes.hpp); a set with a volume missing between volumes
// that hold data is refused before any reading, and one whose data runs out
// at the end of its last volume fails, each naming the volume missing; a file
// whose data ends before the size its entry declares fails its walk rather
// than being written short (tar and iso9660, whose readers end a file in a
// hole, excepted: there the rest is a hole).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_writers.hpp"
#include "io/common/file_identity.hpp"
#include "io/foreign/foreign_names.hpp"
#include "io/common/left_out.hpp"

struct archive;

namespace kzel {

// A report lists this many members left out, and this many damages, at
// most; the rest are only counted: a few kilobytes of archive can unpack to
// millions of either.
inline constexpr size_t kMostListed = 500;

// What a walk reports beside its entries.
struct ForeignReport {
  /// libarchive's format name at the first file; "compressed file" for a lone stream
  std::string format;
  std::string filters;  ///< decompression filters in use, joined by "+"; empty when none
  uint64_t files = 0;      ///< files taken (regular files, lone streams, hard links)
  uint64_t folders = 0;    ///< folders taken
  uint64_t bytes = 0;      ///< summed size of the files taken
  uint64_t links = 0;      ///< symbolic links taken
  /// file members whose data is encrypted, and symbolic links whose target
  /// is, taken or not
  uint64_t encrypted = 0;
  std::vector<std::string> skipped;  ///< per member left out: its raw name and the reason
  uint64_t skipped_unlisted = 0;     ///< members left out past the kMostListed of skipped
  /// per damage the walk got past, and per member it could not read: where
  /// it is and what it cost
  std::vector<std::string> damaged;
  uint64_t damaged_unlisted = 0;  ///< damages past the kMostListed of damaged
  uint64_t unreadable = 0;  ///< members dropped because their data failed
  /// members dropped because their data is in a compression method this
  /// program cannot read (the archive may be sound), with a line each in
  /// damaged, and those methods' names, each once, in the order met
  uint64_t unsupported = 0;
  std::vector<std::string> unsupported_methods;
  /// the compressed stream failed its check (a gzip member's checksum, say):
  /// any member taken may hold wrong bytes.  The walk's failure says what
  /// is wrong; damaged holds no line of it.
  bool stream_damaged = false;
  /// files taken whose bytes came out of a compressed stream cut short
  /// before the checksum that covers them (a gzip member's trailer, the end
  /// of an xz stream, a zstd frame's checksum lie past the cut): nothing
  /// checked them, and any of them may hold wrong bytes.  Those out of
  /// members, streams or frames that ended whole before the cut were
  /// checked.  Counted with a writer alone.
  uint64_t unchecked_files = 0;
  std::string first_unchecked;  ///< the name of the first of them in archive order, as taken
  /// the walk went through to the archive's end: a failure then is for the
  /// damage alone, every member that could be read having been taken
  bool reached_end = false;
  /// what the walk met that costs no member, said once each: bytes after a
  /// whole tar's compressed stream that are not in its format, left unread
  std::vector<std::string> warnings;
  LeftOutTally left_out;             ///< the members of skipped, counted by reason
  /// a conversion's spill folder when it had to stay, with what is in it:
  /// something there is not what the conversion made, or could not be removed
  std::string spill_left;
  /// the archive's files (its volumes in order) as the walk opened them;
  /// unknown for what is no regular file
  std::vector<FileIdentity> opened;
};

// Where a walk's members go: to places on disk (extraction and testing),
// or into an archive of this system, whose format cannot store a name
// holding ":" (such members are left out with a line of their own).
enum class ForeignTarget { kDisk, kArchive };

// True when the file at path begins as an archive of this system does: its
// magic, then a version byte or the encrypted marker.  The content decides,
// never the name: a damaged archive of ours still begins so, and a text
// file named like an archive does not.
bool StartsLikeOwnArchive(const std::string& path);

// True when path is an archive (or a compressed file) that can be read, an
// encrypted one included, or a 7z libarchive cannot read (the walk says
// why).  Plain files and empty archives are not, nor is a pipe or any
// device but a block device: the probe never opens one, a look at a pipe
// taking its bytes from the job after it.
bool ProbeForeignArchive(const std::string& path);

// Opens the archive with password and reads up to 1 MiB of its first
// encrypted file, so that a missing or wrong password shows before a job
// starts.  True when there is nothing encrypted or the data reads.
bool ForeignArchiveInfo(const std::string& path, const std::string& password, std::string* error);

// False when the archive's first encrypted file is in a format whose
// encryption libarchive cannot undo (a 7z's, a rar's), so that no password
// is asked for in vain; true when nothing is encrypted, or it can be read
// with the right password, or the archive does not open.
bool ForeignEncryptionReadable(const std::string& path);

// A foreign archive opened for a walk with a writer: its path and the
// password its encrypted members are read with.  The password is the
// caller's, borrowed: the record keeps no copy of the secret, and the
// caller's string must outlive it.
struct OpenedForeignArchive {
  std::string path;
  const std::string* password = nullptr;  ///< never null once opened
};

// The open step of extraction, testing and conversion.  With a password it
// checks it as ForeignArchiveInfo does, so that a missing or wrong password
// shows before anything is written; without one it checks nothing, and an
// encrypted member fails the walk.  False with the reason in *error.
bool OpenForeignArchive(const std::string& path, const std::string& password,
                        OpenedForeignArchive* out, std::string* error);

// How a walk runs, and where it reports.  entries, report and error must
// not be null; cancel may be.
struct ForeignReadOptions {
  /// looked at before every member, after every data read and at every
  /// block of damage skipped
  const std::atomic<bool>* cancel = nullptr;
  ForeignTarget target = ForeignTarget::kDisk;
  std::vector<Entry>* entries = nullptr;  ///< every member taken, in archive order
  ForeignReport* report = nullptr;
  std::string* error = nullptr;  ///< the failure's text ("cancelled" when stopped by cancel)
  /// The most bytes the members may declare without the archive holding
  /// them, in all: the holes (gaps) of sparse members, and every byte of
  /// each hard-link copy of a file after the first.  The member that passes
  /// it fails the walk, named with its declared size.
  uint64_t most_holes = ~0ull;
};

// The walk with a writer (extraction, testing, conversion): every member in
// archive order into entries and report, and to writer its folders
// (MakeFolder), files (Begin, Write, Close, CommitFile by entry index) and
// symbolic links (AddLink), then Finish at the end of the walk, a damaged
// archive's too (which then fails).  After a failure, entries and report
// hold what was taken up to it.
bool ReadForeignArchive(const OpenedForeignArchive& archive, EntryWriter& writer,
                        const ForeignReadOptions& options);

// The walk without a writer, for a preview: the entry list and report
// only, with cancel and the failures as above (damage to the headers;
// file data is not read, but for a sparse tar member's, read past: see
// ReadPastSparseData).  Encrypted files are counted, not refused; so are
// symbolic links whose targets are encrypted, which are read as the walk
// with a writer reads them when there is a password, and without one are
// left out, their targets unknown.
bool ListForeignArchive(const std::string& path, std::vector<Entry>* entries,
                        ForeignReport* report, std::string* error,
                        const std::atomic<bool>* cancel, const std::string& password);

// The message for an archive whose encryption libarchive cannot undo (a
// 7z's, of its data or of its list of files), whatever the password.
inline constexpr char kUnreadableEncryption[] = "the archive is encrypted in a way this program cannot read";

// The system's message for the last error of a libarchive read handle:
// "the archive is encrypted: it needs a password", "wrong password",
// kUnreadableEncryption, or libarchive's own text ("cannot read it" when
// it has none).  With encrypted_data (the data of an encrypted member read
// with a password), every other failure is "wrong password": a zip's
// traditional encryption checks the password with one byte, so one wrong
// password in 256 gets past that check and fails later as damaged data.
std::string ForeignError(struct archive* handle, bool encrypted_data = false);

// A new read handle with the passphrase (when password is not empty), every
// filter and every format enabled; the caller opens it and frees it.
struct archive* MakeForeignReader(const std::string& password);

}  // namespace kzel
