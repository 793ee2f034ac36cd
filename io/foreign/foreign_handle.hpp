// \file
// \brief The libarchive plumbing every reading of a foreign archive shares:
// an owning handle, opening by path, the header loop's outcomes, what an
// entry says about itself, and the format and filter names.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/archive/archive_records.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_raw_stream.hpp"

namespace kzel {

// Data moves in blocks of this size; archives are opened with it too.
constexpr size_t kForeignBlock = 1 << 20;

struct CheckedSource;      // foreign_raw_stream.cpp
struct VolumeStreamState;  // foreign_volume_stream.cpp

// An owning libarchive reader, and what its reading keeps beside it for the
// questions asked of it after a read (FinishRawStream, VolumeStreamFailure):
// libarchive gives its callbacks their data but has no way to ask a handle
// for it.  The reader goes first, since its close callback still uses what
// its reading kept.
class ForeignHandle {
 public:
  ForeignHandle() = default;
  explicit ForeignHandle(struct archive* reader) : reader_(reader) {}
  ~ForeignHandle() { reset(); }
  ForeignHandle(const ForeignHandle&) = delete;
  ForeignHandle& operator=(const ForeignHandle&) = delete;

  struct archive* get() const { return reader_.get(); }
  explicit operator bool() const { return reader_ != nullptr; }

  // Frees the reader, then what its reading kept, and takes reader (may be
  // null, or set up and not yet opened) in their place.
  void reset(struct archive* reader = nullptr) {
    reader_.reset();
    source.reset();
    volumes.reset();
    opened = {};
    reader_.reset(reader);
  }

  /// the source libarchive reads, with the check of its bytes (OpenRawSource)
  std::shared_ptr<CheckedSource> source;
  /// how the reading of a set of volumes went (OpenVolumeStream)
  std::shared_ptr<VolumeStreamState> volumes;
  /// the files the reading opened, for a reading again of the same bytes
  OpenedFiles opened;

 private:
  struct Free {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
  };
  std::unique_ptr<struct archive, Free> reader_;
};

// While one lives, libarchive on this thread converts names to UTF-8,
// whatever locale the process runs in (none set is "C", in which it can
// convert no name that is not ASCII).  It changes this thread's character
// type only and puts back what was there; every reading of a foreign
// archive holds one from its reader's making to its last entry.
class ForeignLocaleScope {
 public:
  ForeignLocaleScope();
  ~ForeignLocaleScope();
  ForeignLocaleScope(const ForeignLocaleScope&) = delete;
  ForeignLocaleScope& operator=(const ForeignLocaleScope&) = delete;

 private:
  locale_t saved_ = static_cast<locale_t>(0);  ///< the thread's locale before, 0 when untouched
};

// A reader set up for password and opened on path, its bytes going through
// check on the way (foreign_raw_stream.hpp); false with the reason in
// *error when the file cannot be read or opened as any foreign archive.
bool OpenForeignHandle(const std::string& path, const std::string& password,
                        ForeignHandle* handle, std::string* error, RawCheck check = {});

// A reader, set up and not opened, of a lone compressed stream only (every
// filter, the raw format alone); null when there is no memory.
struct archive* MakeLoneStreamReader(const std::string& password = std::string());

// That reader opened on path; as OpenForeignHandle.
bool OpenLoneStream(const std::string& path, const std::string& password, ForeignHandle* handle,
                    std::string* error, RawCheck check = {});

// Opens the file at path again as a lone stream (OpenLoneStream, whose
// reader seeks nothing: the check sees the stream's bytes in order) and
// reads its first header, as UnreadStreamEnd wants a stream libarchive
// could not start on: *opened tells whether the open took it.  False when
// there is nothing to check: no reader could be made, or the open took the
// stream and gave no entry.
bool ReopenAsLoneStream(const std::string& path, const std::string& password, RawCheck check,
                        ForeignHandle* handle, bool* opened);

// True when the archive ended before its first member as a tar that a
// decompression filter gave: compressed data that begins with zeros (a
// disk image) reads that way, and is one compressed stream instead.
bool EndedAsEmptyCompressedTar(struct archive* handle);

// Opens the file at path for a look at its bytes beside libarchive's
// reading (its start, a zip's end record): a regular file or a block
// device, opened without waiting.  False for anything else (a pipe gives
// its bytes once, and its open would wait for a writer) and for a file
// that cannot be opened.
bool OpenArchiveFile(StdioFile* file, const std::string& path);

// The message for a zip cut short: its end, where the directory the zip
// reader starts from lives, is missing.
inline constexpr char kDamagedZip[] = "a damaged zip archive: its central directory is missing";

// The message for a 7z cut short: its end, where the list of its files
// lives, is missing.
inline constexpr char kDamaged7z[] = "a damaged 7z archive: its end, where 7z keeps its list of files, is missing";

// True when the file at path begins with a 7z's signature: a 7z, whether
// libarchive can read it or not.
bool StartsAs7z(const std::string& path);

// True when the file at path is a 7z whose start places its list of files
// (or part of it) past the file's end: a 7z cut short.
bool IsCut7z(const std::string& path);

// True when no format but the raw one took the archive, with no
// decompression filter, although the file at path begins with a zip
// member's header: a zip cut short.
bool IsCutZip(struct archive* handle, const std::string& path);

// True when the file at path ends in a zip's end record (within its last
// MiB before the zeros at its end, FindZipEnd): the directory is there even
// though the seekable zip reader, which looks for the record in the last
// 16 KiB only, did not take the file.
bool HasZipEndRecord(const std::string& path, const std::atomic<bool>* cancel = nullptr);

// The reader set up for a zip read front to back (every filter, the
// streaming zip reader alone) and opened on path; as OpenForeignHandle.
bool OpenStreamedZip(const std::string& path, const std::string& password, ForeignHandle* handle,
                     std::string* error, RawCheck check = {});

// The reader set up for a zip read from its central directory (every
// filter, the seekable zip reader alone) and opened on path; as
// OpenForeignHandle.
bool OpenSeekableZip(const std::string& path, const std::string& password, ForeignHandle* handle,
                     std::string* error, RawCheck check = {});

// The compression method the member being read uses, in the words its
// makers name it with ("deflate64"), when libarchive's last error says it
// cannot decode that method; empty when the error says anything else.  A
// sound archive whose members use such a method is no damaged one.
// libarchive tells it in its text alone (a zip's "Unsupported ZIP
// compression method (9: deflation-64-bit)", a 7z's "Unknown codec ID:
// 40109"), which is read here and nowhere else.
std::string UnsupportedMethod(struct archive* handle);

enum class HeaderRead { kEntry, kEnd, kFailed };

// What a header read met on its way besides the header: libarchive
// retries when it skips a damaged stretch to find the next good header
// (the cpio reader warns instead), and warns of a header it could read
// only in part.
struct HeaderDamage {
  uint64_t retries = 0;     ///< times libarchive skipped on before the header (or the end)
  std::string skip_reason;  ///< libarchive's text for the first skip
  /// the skip went on past what the archive's bytes can unpack to, and the
  /// read gave up there (kFailed): the rest of the archive cannot be read
  bool gave_up = false;
  /// libarchive's warning about the header, when it is about damage rather
  /// than a name it could not convert (names are the walk's own business)
  std::string warning;
};

// The next header, warnings taken as success and retries repeated; with
// damage, what they said goes there.  A retry that finds cancel set, or
// that passes what the archive's bytes can unpack to (a few kilobytes of
// compressed damage can unpack to terabytes, skipped a block at a time),
// ends the read as kFailed.  An encrypted symbolic link whose header alone
// failed is an entry (IsEncryptedLink): its data is not to be read.  An
// ar member (but BSD's symbol table) comes as a regular file whatever type
// its mode names, and a 7z member whose mode names no file type as well.
HeaderRead NextForeignHeader(struct archive* handle, struct archive_entry** entry,
                             HeaderDamage* damage = nullptr, const std::atomic<bool>* cancel = nullptr);

// True for a symbolic link whose target is stored encrypted, as a zip
// stores it: libarchive's zip reader takes the target from the stored
// bytes when it reads the header, before any decryption, and so gives
// those bytes still encrypted as the target, or fails that header alone
// when they are compressed (AES's method, or deflated) and their
// decompression fails.  Either way the member's data reads as nothing:
// the target is read apart (foreign_link_targets.hpp).
bool IsEncryptedLink(struct archive_entry* entry);

// Reads a sparse tar member's data to its end, when the walk did not: the
// reader skips such a member over the data blocks of its map alone, and a
// map that says its holes are stored in the archive too (zeros and all)
// leaves that skip inside the member, where the reader takes a hole's
// zeros for the end mark or hunts through the data for a header.  Reading
// the data consumes exactly what the member stores, in either layout.  A
// map of stored holes alone gives no data blocks, and looks like a member
// stored whole: of every other tar member one block is read, which takes
// such a member to its end (the reader reads through holes in one go) and
// leaves the rest of a file stored whole to the reader's skip.  A failure
// here is met again by the next header read.
void ReadPastSparseData(struct archive* handle, struct archive_entry* member,
                        const std::atomic<bool>* cancel = nullptr);

// The probe's answer for the first header read of an archive opened without
// a password: any entry counts except a lone stream that no decompression
// filter recognised; an empty archive does not count, but a compressed
// empty file (a lone stream that ends at once) does; of the failures only
// a passphrase demand counts (the headers themselves are encrypted).
bool ProbeVerdict(HeaderRead first, bool raw_format, int filter_count,
                  const std::string& failure_message);

// True when the reader hands a file's data as blocks at offsets, so that
// the data may end before the size the entry declares, the rest being a
// hole (sparse tar members, compressed iso files).  Every other reader
// gives the data whole: one that ends early is cut short.
bool MayEndInAHole(struct archive* handle);

// The archive is being read as a lone stream: by the raw format, one
// stream that only a decompression filter recognised, or by the empty
// format under such a filter, a stream that decompresses to nothing (the
// compressed empty file, which the raw format does not take).
bool IsRawFormat(struct archive* handle);

// The archive is being read as a tar (of any dialect).
bool IsTarFormat(struct archive* handle);

// The archive is being read as an ar, a cpio, an LHA or a zip archive (by
// either zip reader).
bool IsArFormat(struct archive* handle);
bool IsCpioFormat(struct archive* handle);
bool IsLhaFormat(struct archive* handle);
bool IsZipFormat(struct archive* handle);

// The archive is an ar library and `entry`, its member at `ordinal` (0 for
// the first), one of the format's own tables, which libarchive hands on as
// members: the symbol table ("/", or "/SYM64/" of 64-bit offsets) and the
// table of long names ("//"), wherever they stand, or BSD's symbol table
// ("__.SYMDEF", "__.SYMDEF SORTED" and their "_64" forms) as the first
// member, where ar looks for it.  ar x writes none of them, and the long
// names come with the members they name.
bool IsArTable(struct archive* handle, struct archive_entry* entry, uint64_t ordinal);

// A reader, set up and not opened, of the format handle reads alone: the
// tar format, or the cpio format with every filter (a cpio may follow
// another in a compression of its own); null for another format or when
// there is no memory.
struct archive* MakeSameFormatReader(struct archive* handle);

// The archive's format is read front to back, no further than each step
// needs (tar, cpio, ar, a lone stream): the readers that seek (zip, 7z,
// iso) may read to the file's end and on.
bool ReadsFrontToBack(struct archive* handle);

// "compressed file" for a lone stream, else libarchive's format name, else
// "archive".
std::string ForeignFormatName(struct archive* handle);

// The decompression filters in use, outermost last, "none" left out,
// joined by "+".
std::string ForeignFilterNames(struct archive* handle);

// The entry's path, hard-link target and symbolic-link target: UTF-8 when
// libarchive can give it, else in the locale's encoding; null when absent.
const char* EntryPath(struct archive_entry* entry);
const char* EntryHardLink(struct archive_entry* entry);
const char* EntrySymLink(struct archive_entry* entry);

// What is empty of a GNU tar member whose name ("its name is empty") or
// whose link's target ("its link's target is empty") is: GNU tar writes
// neither, and a long-name or long-link record that reads as zeros (a
// sector read back as zeros) leaves the member so, its true name lost.
// Null for every other member, and for other formats.
const char* EmptiedByALongRecord(struct archive* handle, struct archive_entry* member);

// The name reports and messages use for a member: its path as given (bytes
// that are not UTF-8 escaped, EscapedForMessage), "(no name)" for an empty
// one, or "(unreadable name)" when libarchive gives none.
std::string RawMemberName(struct archive_entry* entry);

// The time and permission bits of a member, in the system's entry fields:
// 0 and -1 when the archive records none (or a time beyond what fits).
int64_t ForeignMtime(struct archive_entry* entry);
int32_t ForeignMode(struct archive_entry* entry);

}  // namespace kzel
