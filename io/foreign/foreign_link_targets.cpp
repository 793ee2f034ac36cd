// \file
// \brief The targets of a zip's encrypted symbolic links: see
// foreign_link_targets.hpp.
#include "io/foreign/foreign_link_targets.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>

#include "base/error.hpp"
#include "engine/layout/archive_layout.hpp"
#include "io/foreign/foreign_archive.hpp"

namespace kzel {
namespace {

// The outcome of a failure's step (which has set the message): the walk stops.
ForeignLinkTargets::TargetRead Stop(bool) { return ForeignLinkTargets::TargetRead::kFailed; }

}  // namespace

ForeignLinkTargets::TargetRead ForeignLinkTargets::Read(const char* path, const std::string& name,
                                                        std::string* target) {
  bool cancelled = false;
  if (!ReachMember(path, &cancelled)) {
    if (cancelled) return Stop(Fail(walk_.error, kCancelled));
    given_up_ = true;
    reader_.reset();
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

bool ForeignLinkTargets::ReachMember(const char* path, bool* cancelled) {
  if (given_up_ || !path) return false;
  if (!reader_) {
    // A pipe gives its bytes once; the first pass has taken them.
    if (!walk_.first_opened.readable_again) return false;
    std::string error;
    if (!OpenStreamedZip(walk_.path, walk_.password, &reader_, &error, {.again = &walk_.first_opened}))
      return false;
  }
  for (;;) {
    struct archive_entry* member = nullptr;
    const HeaderRead read = NextForeignHeader(reader_.get(), &member, nullptr, walk_.cancel);
    *cancelled = walk_.Cancelled();
    if (read != HeaderRead::kEntry || *cancelled) return false;
    const char* at = EntryPath(member);
    if (at && std::strcmp(at, path) == 0 && archive_entry_is_data_encrypted(member)) return true;
  }
}

}  // namespace kzel
