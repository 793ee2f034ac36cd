// \file
// \brief Setting up and querying libarchive readers: see foreign_handle.hpp
// and the handle functions of foreign_archive.hpp.
//
// Formats are enabled from the most specific to the least: the seekable zip
// reader (it trusts the central directory, as other zip tools do), then the
// formats with strong signatures, and the raw format last, so that it only
// takes a stream that no other format claims.  The streaming zip reader
// stays out of that list: it would take a zip cut short as a whole one.  It
// reads only a zip whose end record is there but out of the seekable
// reader's reach (a long comment, padding after the end).
//
// A volume of a set split over several files is opened with the whole set,
// first volume first (foreign_volumes.hpp), as one stream
// (foreign_volume_stream.hpp).  A file or a set, the bytes reach libarchive
// through the check of their compressed stream when the caller asks for it
// (foreign_raw_stream.hpp).
#include "io/foreign/foreign_handle.hpp"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/checked_math.hpp"
#include "base/message_text.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "io/common/file_helpers.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/foreign_raw_stream.hpp"
#include "io/foreign/foreign_volume_stream.hpp"
#include "io/foreign/foreign_volumes.hpp"
#include "io/foreign/foreign_zip_end.hpp"

namespace kzel {

namespace {

// A read handle with the passphrase and every filter, no format yet.
struct archive* FilteringReader(const std::string& password) {
  struct archive* handle = archive_read_new();
  if (!handle) return nullptr;
  if (!password.empty()) archive_read_add_passphrase(handle, password.c_str());
  archive_read_support_filter_gzip(handle);
  archive_read_support_filter_bzip2(handle);
  archive_read_support_filter_xz(handle);
  archive_read_support_filter_lzma(handle);
  archive_read_support_filter_lzip(handle);
  archive_read_support_filter_zstd(handle);
  archive_read_support_filter_lz4(handle);
  archive_read_support_filter_compress(handle);
  return handle;
}

bool OpenReader(struct archive* reader, const std::string& path, RawCheck check, ForeignHandle* handle,
                std::string* error) {
  handle->reset(reader);
  if (!*handle) {
    *error = "cannot read it";
    return false;
  }
  // A reading again takes the files the earlier one found by the name: a
  // volume added or removed since is no part of what it read.
  const ForeignVolumes set = check.again ? check.again->set : ForeignVolumesOf(path);
  if (!set.missing.empty()) {
    *error = MissingVolumeMessage(set);
    return false;
  }
  handle->opened.set = set;
  if (set.IsVolume()) return OpenVolumeStream(handle, set, check, error);
  return OpenRawFile(handle, path, check, error);
}

// A skip over damage may unpack this many bytes for every byte of the
// archive it goes over, and kSkipAllowance besides: more than data packs
// to but long runs of one byte.  Those bzip2 packs a million to one, and
// libarchive would skip them a block at a time for hours.
constexpr uint64_t kSkippedPerArchiveByte = 1024;
constexpr uint64_t kSkipAllowance = 16 << 20;

// Where a reading stands in the stream the format reads, unpacked, and in
// the archive's own bytes.
struct ReadPosition {
  uint64_t unpacked = 0;
  uint64_t packed = 0;
};

ReadPosition PositionOf(struct archive* handle) {
  const auto bytes = [&](int filter) {
    return static_cast<uint64_t>(std::max<la_int64_t>(archive_filter_bytes(handle, filter), 0));
  };
  return {bytes(0), bytes(-1)};
}

// True when a skip from start to now unpacked more than the archive's
// bytes it went over can hold.
bool SkippedTooFar(const ReadPosition& start, const ReadPosition& now) {
  if (now.unpacked < start.unpacked || now.packed < start.packed) return false;
  uint64_t most = 0;
  if (!CheckedMul(now.packed - start.packed, kSkippedPerArchiveByte, &most) ||
      !CheckedAdd(most, kSkipAllowance, &most))
    return false;
  return now.unpacked - start.unpacked > most;
}

}  // namespace

ForeignLocaleScope::ForeignLocaleScope() {
  // One locale for the process, made once and never freed: a locale object
  // may be in use on any thread that took it.
  static const locale_t utf8 = [] {
    locale_t made = static_cast<locale_t>(0);
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
      if (!made) made = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    return made;
  }();
  if (utf8) saved_ = uselocale(utf8);
}

ForeignLocaleScope::~ForeignLocaleScope() {
  if (saved_) uselocale(saved_);
}

bool OpenArchiveFile(StdioFile* file, const std::string& path) {
  struct stat info = {};
  const int fd = OpenWithoutWaiting(path, &info);
  if (fd < 0) return false;
  const bool file_or_device = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
  if (!file_or_device || !(file->file = fdopen(fd, "rb"))) {
    close(fd);
    return false;
  }
  return true;
}

bool HasZipEndRecord(const std::string& path, const std::atomic<bool>* cancel) {
  return FindZipEnd(path, {}, cancel).outcome == ZipEnd::kFound;
}

bool OpenStreamedZip(const std::string& path, const std::string& password, ForeignHandle* handle,
                     std::string* error, RawCheck check) {
  struct archive* reader = FilteringReader(password);
  if (reader) archive_read_support_format_zip_streamable(reader);
  return OpenReader(reader, path, check, handle, error);
}

bool OpenSeekableZip(const std::string& path, const std::string& password, ForeignHandle* handle,
                     std::string* error, RawCheck check) {
  struct archive* reader = FilteringReader(password);
  if (reader) archive_read_support_format_zip_seekable(reader);
  return OpenReader(reader, path, check, handle, error);
}

struct archive* MakeForeignReader(const std::string& password) {
  struct archive* handle = FilteringReader(password);
  if (!handle) return nullptr;
  archive_read_support_format_zip_seekable(handle);
  archive_read_support_format_7zip(handle);
  archive_read_support_format_rar(handle);
  archive_read_support_format_rar5(handle);
  archive_read_support_format_tar(handle);
  archive_read_support_format_cpio(handle);
  archive_read_support_format_cab(handle);
  archive_read_support_format_iso9660(handle);
  archive_read_support_format_lha(handle);
  archive_read_support_format_ar(handle);
  archive_read_support_format_raw(handle);
  // The raw format takes no empty stream: a compressed empty file would
  // fail to open as no format at all.
  archive_read_support_format_empty(handle);
  return handle;
}

std::string ForeignError(struct archive* handle, bool encrypted_data) {
  const char* text = handle ? archive_error_string(handle) : nullptr;
  // libarchive's texts may quote a member's name as the archive holds it.
  const std::string message = text ? EscapedForMessage(text) : "cannot read it";
  if (message.find("Passphrase required") != std::string::npos) return kNeedsPassword;
  // "The file content is encrypted, but currently not supported", "The
  // archive header is encrypted, ...": no password would do.
  if (message.find(" is encrypted, but currently not supported") != std::string::npos)
    return kUnreadableEncryption;
  if (message.find("Incorrect passphrase") != std::string::npos || encrypted_data) return kWrongPassword;
  return message;
}

namespace {

// The methods libarchive leaves undecoded, by the number a zip gives them
// or the codec id (in libarchive's hex) a 7z does, under their makers'
// names; another is named as libarchive names it.
struct MethodName {
  const char* id;
  const char* name;
};
constexpr MethodName kZipMethods[] = {{"1", "shrink"}, {"2", "reduce"},  {"3", "reduce"},
                                      {"4", "reduce"}, {"5", "reduce"},  {"6", "implode"},
                                      {"9", "deflate64"}, {"10", "terse"}, {"18", "terse"},
                                      {"19", "lz77"}};
constexpr MethodName k7zCodecs[] = {{"40109", "deflate64"}, {"a", "arm64"}, {"4f71101", "zstd"}};

template <size_t N>
std::string MethodNamed(const MethodName (&table)[N], const std::string& id, const std::string& otherwise) {
  for (const MethodName& method : table)
    if (id == method.id) return method.name;
  return otherwise;
}

}  // namespace

std::string UnsupportedMethod(struct archive* handle) {
  const char* text = handle ? archive_error_string(handle) : nullptr;
  if (!text) return {};
  const std::string message = text;
  // "Unsupported ZIP compression method (9: deflation-64-bit)"
  constexpr std::string_view kZip = "Unsupported ZIP compression method (";
  if (message.rfind(kZip, 0) == 0) {
    const size_t colon = message.find(": ", kZip.size());
    const size_t close = message.rfind(')');
    if (colon == std::string::npos || close == std::string::npos || close < colon) return {};
    const std::string id = message.substr(kZip.size(), colon - kZip.size());
    return MethodNamed(kZipMethods, id, EscapedForMessage(message.substr(colon + 2, close - colon - 2)));
  }
  // "Unknown codec ID: 40109", "Unexpected codec ID: a"
  for (const std::string_view start : {"Unknown codec ID: ", "Unexpected codec ID: "}) {
    if (message.rfind(start, 0) != 0) continue;
    const std::string id = message.substr(start.size());
    return MethodNamed(k7zCodecs, id, "codec " + EscapedForMessage(id));
  }
  return {};
}

bool OpenForeignHandle(const std::string& path, const std::string& password,
                        ForeignHandle* handle, std::string* error, RawCheck check) {
  return OpenReader(MakeForeignReader(password), path, check, handle, error);
}

struct archive* MakeLoneStreamReader(const std::string& password) {
  struct archive* reader = FilteringReader(password);
  if (reader) archive_read_support_format_raw(reader);
  return reader;
}

bool OpenLoneStream(const std::string& path, const std::string& password, ForeignHandle* handle,
                    std::string* error, RawCheck check) {
  return OpenReader(MakeLoneStreamReader(password), path, check, handle, error);
}

bool ReopenAsLoneStream(const std::string& path, const std::string& password, RawCheck check,
                        ForeignHandle* handle, bool* opened) {
  std::string error;
  *opened = OpenLoneStream(path, password, handle, &error, check);
  struct archive_entry* stream = nullptr;
  if (*opened && NextForeignHeader(handle->get(), &stream) != HeaderRead::kEntry) return false;
  return static_cast<bool>(*handle);
}

bool EndedAsEmptyCompressedTar(struct archive* handle) {
  return IsTarFormat(handle) &&
         archive_filter_count(handle) > 1;
}

bool IsCutZip(struct archive* handle, const std::string& path) {
  if (!IsRawFormat(handle) || archive_filter_count(handle) > 1) return false;
  StdioFile file;
  uint8_t start[4] = {};
  return OpenArchiveFile(&file, path) && ReadBytes(&file, start, sizeof start) &&
         start[0] == 'P' && start[1] == 'K' && start[2] == 3 && start[3] == 4;
}

namespace {

// A 7z begins with its signature, its version, a CRC, and the offset
// (after these 32 bytes) and size of its list of files, which it writes
// at its end.
constexpr uint8_t k7zSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr size_t k7zStartSize = 32;

// The first k7zStartSize bytes of the file at path (fewer when it is
// shorter) into *start, and its size; false when it is no 7z.
bool Read7zStart(const std::string& path, std::vector<uint8_t>* start, uint64_t* size) {
  StdioFile file;
  if (!OpenArchiveFile(&file, path) || !SeekToEnd(&file)) return false;
  const off_t end = ftello(file.file);
  if (end < static_cast<off_t>(sizeof k7zSignature) || !SeekTo(&file, 0)) return false;
  *size = static_cast<uint64_t>(end);
  start->resize(static_cast<size_t>(std::min<uint64_t>(*size, k7zStartSize)));
  return ReadBytes(&file, start->data(), start->size()) &&
         std::memcmp(start->data(), k7zSignature, sizeof k7zSignature) == 0;
}

}  // namespace

bool StartsAs7z(const std::string& path) {
  std::vector<uint8_t> start;
  uint64_t size = 0;
  return Read7zStart(path, &start, &size);
}

bool IsCut7z(const std::string& path) {
  std::vector<uint8_t> start;
  uint64_t size = 0;
  if (!Read7zStart(path, &start, &size)) return false;
  if (start.size() < k7zStartSize) return true;
  const auto le64 = [&](size_t at) {
    uint64_t value = 0;
    for (size_t k = 8; k-- > 0;) value = value << 8 | start[at + k];
    return value;
  };
  uint64_t end = 0;
  return !CheckedAdd(le64(12), le64(20), &end) || !CheckedAdd(end, uint64_t{k7zStartSize}, &end) || end > size;
}

namespace {

// A member of a format that holds regular files alone is one, whatever
// type its mode names, and a member whose mode names no file type, in a
// format that holds nothing else where the mode says nothing, is a regular
// file of those permissions.  An ar archive holds files alone: ar writes
// every member back as a file of its permission bits, whatever the type
// bits of its mode (a symbolic link's, a folder's, a device's), and in
// deterministic mode (Debian's default) writes no type at all ("644").
// The library's own tables never get here: they are no members.  A 7z
// member is a folder by its attributes, which libarchive reads, and a link
// or a special file only by the Unix mode they may carry: one whose Unix
// mode names no type is a file, as 7-Zip extracts it.
void TypeFileOnlyMember(struct archive* handle, struct archive_entry* entry) {
  const int base = archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK;
  if (base != ARCHIVE_FORMAT_AR && (base != ARCHIVE_FORMAT_7ZIP || archive_entry_filetype(entry) != 0)) return;
  archive_entry_set_filetype(entry, AE_IFREG);
}

}  // namespace

HeaderRead NextForeignHeader(struct archive* handle, struct archive_entry** entry,
                             HeaderDamage* damage, const std::atomic<bool>* cancel) {
  HeaderDamage unasked;
  HeaderDamage& met = damage ? *damage : unasked;
  ReadPosition skip_start;
  for (;;) {
    const int result = archive_read_next_header(handle, entry);
    if (result == ARCHIVE_RETRY) {
      if (met.retries++ == 0) {
        met.skip_reason = ForeignError(handle);
        skip_start = PositionOf(handle);
      }
      if (cancel && cancel->load(std::memory_order_relaxed)) return HeaderRead::kFailed;
      met.gave_up = SkippedTooFar(skip_start, PositionOf(handle));
      if (met.gave_up) return HeaderRead::kFailed;
      continue;
    }
    if (result == ARCHIVE_EOF) return HeaderRead::kEnd;
    // The zip reader fails no more than that member's header (the next
    // read goes on with the next member), the entry filled but for the
    // target, which the walk reads apart.
    if (result == ARCHIVE_FAILED && *entry && IsEncryptedLink(*entry)) return HeaderRead::kEntry;
    if (result == ARCHIVE_WARN) {
      // Every text of libarchive's about a name it could not convert says
      // that it "can't" or "cannot be converted".  Such a name comes as the
      // bytes the archive holds, which is no damage: a pax tar made from a
      // Latin-1 file system holds its names so.  libarchive keeps one
      // message per header and converts names last, so the warning may
      // stand for a sparse map it could not read as well: the walk checks
      // a tar member's map against its data instead.
      const std::string warning = ForeignError(handle);
      // The cpio reader warns, rather than retries, when it skipped bytes
      // to find this header ("Skipped 124 bytes before finding valid
      // header"): a stretch skipped before the header, as a retry's is.
      if (warning.rfind("Skipped ", 0) == 0 &&
          warning.find(" before finding valid header") != std::string::npos) {
        if (met.retries++ == 0) met.skip_reason = warning;
      } else if (warning.find(" be converted ") == std::string::npos) {
        met.warning = warning;
      }
    }
    if (result < ARCHIVE_WARN) return HeaderRead::kFailed;
    TypeFileOnlyMember(handle, *entry);
    return HeaderRead::kEntry;
  }
}

bool IsEncryptedLink(struct archive_entry* entry) {
  return archive_entry_filetype(entry) == AE_IFLNK && archive_entry_is_data_encrypted(entry);
}

void ReadPastSparseData(struct archive* handle, struct archive_entry* member, const std::atomic<bool>* cancel) {
  if (!IsTarFormat(handle) || archive_entry_size(member) <= 0) return;
  const bool mapped = archive_entry_sparse_count(member) > 0;
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (archive_read_data_block(handle, &block, &size, &offset) == ARCHIVE_OK && mapped &&
         !(cancel && cancel->load(std::memory_order_relaxed))) {
  }
}

bool ProbeVerdict(HeaderRead first, bool raw_format, int filter_count,
                  const std::string& failure_message) {
  switch (first) {
    case HeaderRead::kEntry:
      // The raw format takes any bytes at all: only a recognised
      // compression makes them an archive.
      return !raw_format || filter_count > 1;
    case HeaderRead::kEnd:
      // A lone stream at its end at once is a compressed empty file.
      return raw_format && filter_count > 1;
    case HeaderRead::kFailed:
      return failure_message == kNeedsPassword;
  }
  return false;
}

bool MayEndInAHole(struct archive* handle) {
  const int base = archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK;
  return base == ARCHIVE_FORMAT_TAR || base == ARCHIVE_FORMAT_ISO9660;
}

bool IsRawFormat(struct archive* handle) {
  const int base = archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK;
  return base == ARCHIVE_FORMAT_RAW || (base == ARCHIVE_FORMAT_EMPTY && archive_filter_count(handle) > 1);
}

bool IsTarFormat(struct archive* handle) {
  return (archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

bool IsArFormat(struct archive* handle) {
  return (archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_AR;
}

bool IsArTable(struct archive* handle, struct archive_entry* entry, uint64_t ordinal) {
  const char* path = archive_entry_pathname(entry);
  if (!path || !IsArFormat(handle)) return false;
  const std::string_view name = path;
  if (name == "/" || name == "/SYM64/" || name == "//") return true;
  return ordinal == 0 && (name == "__.SYMDEF" || name == "__.SYMDEF SORTED" || name == "__.SYMDEF_64" ||
                          name == "__.SYMDEF_64 SORTED");
}

bool IsCpioFormat(struct archive* handle) {
  return (archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_CPIO;
}

bool IsLhaFormat(struct archive* handle) {
  return (archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_LHA;
}

bool IsZipFormat(struct archive* handle) {
  return (archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

struct archive* MakeSameFormatReader(struct archive* handle) {
  const bool tar = IsTarFormat(handle);
  if (!tar && !IsCpioFormat(handle)) return nullptr;
  struct archive* reader = tar ? archive_read_new() : FilteringReader(std::string());
  if (!reader) return nullptr;
  if (tar) {
    archive_read_support_format_tar(reader);
  } else {
    archive_read_support_format_cpio(reader);
  }
  return reader;
}

bool ReadsFrontToBack(struct archive* handle) {
  switch (archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_TAR:
    case ARCHIVE_FORMAT_CPIO:
    case ARCHIVE_FORMAT_AR:
    case ARCHIVE_FORMAT_RAW:
      return true;
    default:
      return false;
  }
}

std::string ForeignFormatName(struct archive* handle) {
  if (IsRawFormat(handle)) return "compressed file";
  const char* name = archive_format_name(handle);
  return name && *name ? name : "archive";
}

std::string ForeignFilterNames(struct archive* handle) {
  std::string names;
  const int count = archive_filter_count(handle);
  for (int i = 0; i < count; ++i) {
    const char* name = archive_filter_name(handle, i);
    if (!name || !*name || std::string(name) == "none") continue;
    if (!names.empty()) names += '+';
    names += name;
  }
  return names;
}

const char* EntryPath(struct archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  return utf8 ? utf8 : archive_entry_pathname(entry);
}

const char* EntryHardLink(struct archive_entry* entry) {
  const char* utf8 = archive_entry_hardlink_utf8(entry);
  return utf8 ? utf8 : archive_entry_hardlink(entry);
}

const char* EntrySymLink(struct archive_entry* entry) {
  const char* utf8 = archive_entry_symlink_utf8(entry);
  return utf8 ? utf8 : archive_entry_symlink(entry);
}

const char* EmptiedByALongRecord(struct archive* handle, struct archive_entry* member) {
  if (archive_format(handle) != ARCHIVE_FORMAT_TAR_GNUTAR) return nullptr;
  const char* path = EntryPath(member);
  if (path && !*path) return "its name is empty";
  const char* hard_link = EntryHardLink(member);
  const char* symlink = EntrySymLink(member);
  const bool symbolic = !hard_link && archive_entry_filetype(member) == AE_IFLNK;
  if ((hard_link && !*hard_link) || (symbolic && (!symlink || !*symlink))) return "its link's target is empty";
  return nullptr;
}

std::string RawMemberName(struct archive_entry* entry) {
  const char* path = EntryPath(entry);
  if (!path) return "(unreadable name)";
  return *path ? EscapedForMessage(path) : "(no name)";
}

int64_t ForeignMtime(struct archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return 0;
  // Archives can state any 64-bit time; one that does not fit in
  // nanoseconds is no time at all rather than a wrapped one.
  int64_t ns = 0;
  if (!CheckedMul<int64_t>(archive_entry_mtime(entry), 1000000000, &ns) ||
      !CheckedAdd<int64_t>(ns, archive_entry_mtime_nsec(entry), &ns))
    return 0;
  return ns;
}

int32_t ForeignMode(struct archive_entry* entry) {
  const int32_t bits = static_cast<int32_t>(archive_entry_perm(entry) & 07777);
  return bits ? bits : -1;
}

}  // namespace kzel
