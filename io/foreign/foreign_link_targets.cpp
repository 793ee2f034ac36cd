// \file
// \brief The targets of a zip's encrypted symbolic links: see
// foreign_link_targets.hpp.
#include "io/foreign/foreign_link_targets.hpp"

#include <archive_entry.h>

#include <cstring>

#include "base/error.hpp"
#include "engine/layout/archive_layout.hpp"
#include "io/foreign/foreign_archive.hpp"
#include "io/foreign/zip_link_records.hpp"

namespace kzel {
namespace {

// The outcome of a failure's step (which has set the message): the walk stops.
ForeignLinkTargets::TargetRead Stop(bool) { return ForeignLinkTargets::TargetRead::kFailed; }

}  // namespace

ForeignLinkTargets::TargetRead ForeignLinkTargets::Read(struct archive* handle, const char* path,
                                                        const std::string& name, std::string* target) {
  bool cancelled = false;
  if (!IsZipFormat(handle) || walk_.streamed_zip || !ReachMember(path, &cancelled)) {
    if (cancelled) return Stop(Fail(walk_.error, kCancelled));
    return TargetRead::kUnreached;
  }
  target->clear();
  char block[4096];
  // Read to the data's end, where its check is made: a wrong password
  // that got past the one-byte check of the traditional encryption gives
  // bytes that fail it.
  while (target->size() <= kMaxLinkLength) {
    const la_ssize_t n = archive_read_data(reader_.get(), block, sizeof block);
    if (walk_.Cancelled()) return Stop(Fail(walk_.error, kCancelled));
    if (n == 0) return TargetRead::kRead;
    if (n < 0) {
      // As an encrypted file's data failing: the password's fault, unless
      // the method cannot be read at all, which says nothing of it.
      if (!UnsupportedMethod(reader_.get()).empty()) return TargetRead::kUnreached;
      return Stop(walk_.FailReading(reader_, name + ": ", ForeignError(reader_.get(), /*encrypted_data=*/true)));
    }
    target->append(block, static_cast<size_t>(n));
  }
  return TargetRead::kRead;
}

bool ForeignLinkTargets::Open() {
  // A pipe gives its bytes once; the first pass has taken them.  The
  // records are read from the file itself, which volumes are not.
  if (!walk_.first_opened.readable_again || walk_.first_opened.set.IsVolume()) return false;
  if (!records_read_) {
    records_read_ = true;
    if (!ZipLinksAsFiles(walk_.path, &overlays_)) overlays_.clear();
  }
  if (overlays_.empty()) return false;
  std::vector<ByteOverlay> all = overlays_;
  all.insert(all.end(), walk_.overlays.begin(), walk_.overlays.end());
  walk_overlays_ = walk_.overlays.size();
  headers_ = 0;
  std::string error;
  return OpenSeekableZip(walk_.path, walk_.password, &reader_, &error,
                         {.cancel = walk_.cancel, .again = &walk_.first_opened, .overlays = &all});
}

bool ForeignLinkTargets::ReachMember(const char* path, bool* cancelled) {
  if (given_up_ || !path) return false;
  // The walk reading on past a damaged header the reader has not passed
  // yet gives it that header too.
  if (walk_.overlays.size() != walk_overlays_ || headers_ > walk_.ordinal) reader_.reset();
  if (!reader_ && !Open()) {
    given_up_ = true;
    reader_.reset();
    return false;
  }
  struct archive_entry* member = nullptr;
  while (headers_ <= walk_.ordinal) {
    const HeaderRead read = NextForeignHeader(reader_.get(), &member, nullptr, walk_.cancel);
    *cancelled = walk_.Cancelled();
    if (read != HeaderRead::kEntry || *cancelled) {
      given_up_ = true;
      reader_.reset();
      return false;
    }
    ++headers_;
  }
  // The same member, read as a file: anything else is not the one the
  // directory points at.
  const char* at = member ? EntryPath(member) : nullptr;
  return at && std::strcmp(at, path) == 0 && archive_entry_filetype(member) == AE_IFREG &&
         archive_entry_is_data_encrypted(member);
}

}  // namespace kzel
