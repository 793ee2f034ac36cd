// \file
// \brief Setting up and querying libarchive readers: see foreign_handle.hpp
// and the handle functions of foreign_archive.hpp.
//
// Formats are enabled from the most specific to the least: the seekable zip
// reader (it trusts the central directory, as other zip tools do), then the
// formats with strong signatures, and the raw format last, so that it only
// takes a stream that no other format claims.
#include "io/foreign_handle.hpp"

#include "base/checked_math.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "io/file_helpers.hpp"
#include "io/foreign_archive.hpp"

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
  archive_read_support_filter_compress(handle);
  return handle;
}

bool OpenReader(struct archive* reader, const std::string& path, ForeignHandle* handle,
                std::string* error) {
  handle->reset(reader);
  if (!*handle) {
    *error = "cannot read it";
    return false;
  }
  if (archive_read_open_filename(handle->get(), path.c_str(), kForeignBlock) != ARCHIVE_OK) {
    *error = ForeignError(handle->get());
    return false;
  }
  return true;
}

}  // namespace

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
  return handle;
}

std::string ForeignError(struct archive* handle, bool encrypted_data) {
  const char* text = handle ? archive_error_string(handle) : nullptr;
  const std::string message = text ? text : "cannot read it";
  if (message.find("Passphrase required") != std::string::npos) return kNeedsPassword;
  if (message.find("Incorrect passphrase") != std::string::npos || encrypted_data) return kWrongPassword;
  return message;
}

bool OpenForeignHandle(const std::string& path, const std::string& password,
                        ForeignHandle* handle, std::string* error) {
  return OpenReader(MakeForeignReader(password), path, handle, error);
}

bool OpenLoneStream(const std::string& path, const std::string& password, ForeignHandle* handle,
                    std::string* error) {
  struct archive* reader = FilteringReader(password);
  if (reader) archive_read_support_format_raw(reader);
  return OpenReader(reader, path, handle, error);
}

bool EndedAsEmptyCompressedTar(struct archive* handle) {
  return (archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR &&
         archive_filter_count(handle) > 1;
}

bool IsCutZip(struct archive* handle, const std::string& path) {
  if (!IsRawFormat(handle) || archive_filter_count(handle) > 1) return false;
  StdioFile file;
  uint8_t start[4] = {};
  return OpenBufferedFile(&file, path, "rb") && ReadBytes(&file, start, sizeof start) &&
         start[0] == 'P' && start[1] == 'K' && start[2] == 3 && start[3] == 4;
}

HeaderRead NextForeignHeader(struct archive* handle, struct archive_entry** entry) {
  for (;;) {
    const int result = archive_read_next_header(handle, entry);
    if (result == ARCHIVE_RETRY) continue;
    if (result == ARCHIVE_EOF) return HeaderRead::kEnd;
    return result >= ARCHIVE_WARN ? HeaderRead::kEntry : HeaderRead::kFailed;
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
      return false;
    case HeaderRead::kFailed:
      return failure_message == kNeedsPassword;
  }
  return false;
}

bool IsRawFormat(struct archive* handle) {
  return (archive_format(handle) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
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

std::string RawMemberName(struct archive_entry* entry) {
  const char* path = EntryPath(entry);
  return path && *path ? path : "(no name)";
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
