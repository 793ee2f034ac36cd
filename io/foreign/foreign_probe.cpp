// \file
// \brief The quick looks at a foreign archive before any job: whether it
// can be read at all, and whether the password opens its encrypted data
// (alone, or as the open step of a walk with a writer).
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "engine/crypt/decrypting_source.hpp"
#include "engine/layout/archive_layout.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_handle.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_volume_stream.hpp"
#include "io/foreign/foreign_volumes.hpp"
#include "io/foreign/foreign_zip_pieces.hpp"

namespace kzel {
namespace {

constexpr la_ssize_t kPasswordCheckRead = 64 << 10;
constexpr uint64_t kPasswordCheckBytes = 1 << 20;

// The looks before a job read files and block devices only: no cancel ends
// their wait for a pipe's writer, and the bytes they took from a pipe would
// be gone for the job.
constexpr RawCheck kLookOnly = {.files_only = true};

// The member whose data shows whether the password is right: the first
// encrypted file (hard links carry no data of their own).
bool NeedsPasswordCheck(struct archive* handle, struct archive_entry* entry) {
  if (!archive_entry_is_data_encrypted(entry) || EntryHardLink(entry)) return false;
  return archive_entry_filetype(entry) == AE_IFREG || IsRawFormat(handle);
}

// True when the file at path, read by itself (never as a volume of a set),
// is taken by a format: its first header reads as a probe's does, or the
// format that took it fails on it (a 7-Zip set's first volume alone lacks
// the directory its last one holds).  The raw format takes any bytes, and
// never fails.
bool TakesAFormatAlone(const std::string& path) {
  ForeignHandle handle(MakeForeignReader(std::string()));
  std::string error;
  if (!handle || !OpenRawFile(&handle, path, kLookOnly, &error)) return false;
  struct archive_entry* entry = nullptr;
  const HeaderRead first = NextForeignHeader(handle.get(), &entry);
  return first == HeaderRead::kFailed ||
         ProbeVerdict(first, IsRawFormat(handle.get()), archive_filter_count(handle.get()), std::string());
}

// The longest stream CompressedButUntaken checks.
constexpr uint64_t kUntakenStreamMost = 4096;

// True when the file at path, which libarchive's raw format alone took,
// with no filter, begins as a compressed stream that its check finds cut
// short or damaged (UnreadStreamEnd): its start was too short or damaged
// for libarchive's filter, and the job says what is wrong with it.  The
// stream's check is made only then, to the file's end, read again in
// order (ReopenAsLoneStream).
bool CompressedButUntaken(const std::string& path, uint64_t size) {
  // The check reads the stream to its end, and the probe has no cancel: a
  // start too short or too damaged for the filter to take shows itself
  // in the first bytes, and a longer stream the filter did not take (a
  // .lzma of settings libarchive does not read, which may unpack a
  // thousandfold) is none of libarchive's archives either way.
  if (size > kUntakenStreamMost) return false;
  ForeignHandle handle;
  bool opened = false;
  std::string finding;
  return ReopenAsLoneStream(path, std::string(), {.stream = true, .files_only = true}, &handle, &opened) &&
         UnreadStreamEnd(handle, opened, nullptr, &finding) != RawEnd::kWhole;
}

// True when the file at path is a piece of a split zip by its bytes: it
// begins as the first piece does, or ends in a zip's end record as the
// last does.  A set of such pieces that do not make the zip (one missing
// or cut short) is a zip all the same, whose job says what is wrong.
bool LooksLikeZipPiece(const std::string& path) {
  StdioFile file;
  uint8_t start[8] = {};
  return (OpenArchiveFile(&file, path) && ReadBytes(&file, start, sizeof start) &&
          BeginsAsFirstZipPiece(start, sizeof start)) ||
         HasZipEndRecord(path);
}

}  // namespace

// Also the foreign probe's first look: libarchive's zip reader takes any
// file that ends in a zip (self-extracting archives), so an archive of ours
// whose last block stores a zip file would otherwise pass for that zip.  No
// foreign format begins this way; only a tar's first name could, and a name
// does not hold a control byte or 0xEE at its fifth byte.
bool StartsLikeOwnArchive(const std::string& path) {
  StdioFile file;
  uint8_t start[kMagicSize + 1] = {};
  if (!OpenArchiveFile(&file, path) || !ReadBytes(&file, start, sizeof start)) return false;
  const uint8_t after = start[kMagicSize];
  return std::memcmp(start, kArchiveMagic, kMagicSize) == 0 &&
         (after < 0x20 || after == kEncryptedMarker);
}

bool ProbeForeignArchive(const std::string& path) {
  // A pipe (or a character device) is no archive to look at: a look would
  // take its bytes, and the window's command line asks before any job.
  // Asked before any open, which would wait for a FIFO's writer; one put
  // at the name after this is refused by the opens below.
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) return false;
  if (StartsLikeOwnArchive(path)) return false;
  const ForeignLocaleScope utf8_names;
  // A volume of a set with a hole, or of pieces of uneven sizes: the job
  // says which volume is missing or cut short, when the set is an archive
  // at all (plain files notes.001 and notes.003 are none).
  const ForeignVolumes set = ForeignVolumesOf(path);
  if (!set.missing.empty() || set.HasUnevenPiece())
    return !StartsLikeOwnArchive(set.names.front()) &&
           (TakesAFormatAlone(set.names.front()) || (set.zip_pieces && LooksLikeZipPiece(set.names.front())));
  ForeignHandle handle;
  std::string error;
  // A compressed stream cut short or damaged before libarchive could tell
  // the format inside fails the open: an archive all the same, which the
  // job says is incomplete or damaged.
  if (!OpenForeignHandle(path, std::string(), &handle, &error, kLookOnly))
    return (handle && CompressionAtStart(handle) != nullptr) ||
           (set.zip_pieces && LooksLikeZipPiece(set.names.front()));
  struct archive_entry* entry = nullptr;
  HeaderRead first = NextForeignHeader(handle.get(), &entry);
  if (first == HeaderRead::kEnd && EndedAsEmptyCompressedTar(handle.get())) {
    if (!OpenLoneStream(path, std::string(), &handle, &error, kLookOnly)) return false;
    first = NextForeignHeader(handle.get(), &entry);
  }
  // So is one whose start was too short for libarchive's filter to take.
  if (first == HeaderRead::kEntry && IsRawFormat(handle.get()) && archive_filter_count(handle.get()) == 1 &&
      CompressionAtStart(handle))
    return CompressedButUntaken(path, static_cast<uint64_t>(info.st_size));
  // A zip cut short is still a zip, to be reported as damaged.
  if (first == HeaderRead::kEntry && IsCutZip(handle.get(), path)) return true;
  const std::string failure = first == HeaderRead::kFailed ? ForeignError(handle.get()) : std::string();
  // So is a set of volumes that cannot be read, or a volume whose data runs
  // out at its end: the job says why.
  if (first == HeaderRead::kFailed && (set.names.size() > 1 ||
                                       VolumeStreamFailure(handle, failure) != failure))
    return true;
  // And a 7z libarchive cannot read (cut short, its list of files
  // encrypted): the job says what it is.
  if (first == HeaderRead::kFailed && StartsAs7z(path)) return true;
  // And a compressed stream that fails before its first header (cut
  // short, damaged): a compression was recognised, the job says what is
  // wrong with it.
  if (first == HeaderRead::kFailed && archive_filter_count(handle.get()) > 1) return true;
  return ProbeVerdict(first, IsRawFormat(handle.get()), archive_filter_count(handle.get()), failure);
}

bool ForeignArchiveInfo(const std::string& path, const std::string& password, std::string* error) {
  const ForeignLocaleScope utf8_names;
  ForeignHandle handle;
  if (!OpenForeignHandle(path, password, &handle, error, kLookOnly)) return false;
  struct archive_entry* entry = nullptr;
  for (bool first = true;; first = false) {
    switch (NextForeignHeader(handle.get(), &entry)) {
      case HeaderRead::kEnd:
        return true;
      case HeaderRead::kFailed:
        *error = ForeignError(handle.get());
        // A zip's damaged local header: the walk reads on past it and
        // meets the password at the next encrypted member's data, as it
        // meets a damaged directory, with its own words.
        if (IsZipFormat(handle.get()) && *error != kNeedsPassword && *error != kWrongPassword &&
            *error != kUnreadableEncryption) {
          error->clear();
          return true;
        }
        return false;
      case HeaderRead::kEntry:
        break;
    }
    // A zip out of the seekable reader's reach is read as the walk reads it.
    if (first && IsCutZip(handle.get(), path) && HasZipEndRecord(path)) {
      if (!OpenStreamedZip(path, password, &handle, error, kLookOnly)) return false;
      continue;
    }
    if (!NeedsPasswordCheck(handle.get(), entry)) {
      ReadPastSparseData(handle.get(), entry);
      continue;
    }
    std::vector<uint8_t> buffer(kPasswordCheckRead);
    bool checked = true;
    for (uint64_t total = 0; total < kPasswordCheckBytes;) {
      const la_ssize_t n = archive_read_data(handle.get(), buffer.data(), buffer.size());
      // libarchive checks the password before the method: a member whose
      // method it cannot decode tells nothing of the password, the next
      // encrypted one may.  The walk names the method.
      if (n < 0 && !UnsupportedMethod(handle.get()).empty()) {
        checked = false;
        break;
      }
      if (n < 0) {
        // Data that fails under a password that got past the check byte
        // is the password's fault, as in the read itself.
        *error = ForeignError(handle.get(), /*encrypted_data=*/true);
        return false;
      }
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
    }
    if (checked) return true;
  }
}

bool ForeignEncryptionReadable(const std::string& path) {
  const ForeignLocaleScope utf8_names;
  ForeignHandle handle;
  std::string ignored;
  if (!OpenForeignHandle(path, "", &handle, &ignored, kLookOnly)) return true;
  struct archive_entry* entry = nullptr;
  while (NextForeignHeader(handle.get(), &entry) == HeaderRead::kEntry) {
    if (!NeedsPasswordCheck(handle.get(), entry)) continue;
    // Without a password a format that decrypts asks for one; the others
    // say they cannot (their capabilities claim more than they do).
    char byte;
    return archive_read_data(handle.get(), &byte, 1) >= 0 || ForeignError(handle.get()) != kUnreadableEncryption;
  }
  return true;
}

bool OpenForeignArchive(const std::string& path, const std::string& password,
                        OpenedForeignArchive* out, std::string* error) {
  if (!password.empty() && !ForeignArchiveInfo(path, password, error)) return false;
  out->path = path;
  out->password = &password;
  return true;
}

}  // namespace kzel
