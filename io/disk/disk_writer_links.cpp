// \file
// \brief The last things a disk writer puts on disk: symbolic links, after
// every file is in place, and then folder permission bits, innermost first.
// A link that could leave the destination (by its target, by a link on its
// way, or a folder in its place) is skipped with a note for the user; it
// does not fail the extraction.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "base/system_reason.hpp"
#include "io/disk/disk_writer.hpp"
#include "io/disk/extract_paths.hpp"
#include "io/removal/file_removal.hpp"
#include "engine/archive/name_rules.hpp"

namespace kzel {
namespace {

constexpr LeftOutReason kPointsOutside{"link", "not restored", "it points outside the folder",
                                       "they point outside the folder"};
constexpr LeftOutReason kLinkOnTheWay{"link", "not restored", "a folder on its way is a link",
                                      "a folder on their way is a link"};
constexpr LeftOutReason kFolderInTheWay{"link", "not restored", "a folder of that name is in the way",
                                        "folders of their names are in the way"};

}  // namespace

bool DiskWriter::AddLink(const Entry& entry, std::string* error) {
  if (LeftOutForItsName(entry.name)) return true;
  links_to_make_.emplace_back(entry.name, entry.link);
  return true;
}

bool DiskWriter::Finish(std::string* error) {
  if (!WaitError(error)) return false;
  for (const auto& [name, target] : links_to_make_)
    if (!MakeLink(name, target, error)) return false;
  // Every file is in place: the temporary folders go now, while what has
  // to stay of them can still be told, and before the folders' modes: a
  // folder holding a mount's spot may get one (0555) in which nobody but
  // root could remove or rename the spot.
  if (outs_.empty()) RemoveTempFolder();
  ApplyFolderModes();
  return true;
}

bool DiskWriter::MakeLink(const std::string& name, const std::string& target, std::string* error) {
  const std::string label = EscapedForMessage(name) + " -> " + EscapedForMessage(target);
  if (!IsSafeDiskName(name) || !IsSafeLinkTarget(name, target)) {
    SkipLink(label, kPointsOutside);
    return true;
  }
  if (!OpenDestination()) return FailDestination(error);
  const std::string cannot = "cannot make the link " + EscapedForMessage(name);
  ExtractPlace place;
  SeenTree made;
  const WalkResult walk = OpenPlaceOf(destination_.get(), name, true, &place, &made);
  const int walk_failure = errno;
  NoteFoldersMade(made);
  if (walk == WalkResult::kLink) {
    SkipLink(label, kLinkOnTheWay);
    return true;
  }
  if (walk != WalkResult::kDone)
    return FailWith(error, WalkMessage(name, walk, WithReason(cannot, walk_failure)));
  const int folder = place.folder.get();
  struct stat st;
  if (::fstatat(folder, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      SkipLink(label, kFolderInTheWay);
      return true;
    }
    if (!replace_) return FailWith(error, EscapedForMessage(name) + " exists (use -f to replace it)");
    std::error_code removal;
    if (!ClearPlace(place, removal)) {
      return FailWith(error, WithReason("cannot replace " + EscapedForMessage(name), removal.value()));
    }
    ++links_replaced_;
  }
  if (::symlinkat(target.c_str(), folder, place.leaf.c_str()) != 0) {
    if (errno == ENAMETOOLONG) return FailWith(error, WalkMessage(name, WalkResult::kTooLong, cannot));
    return FailWith(error, WithReason(cannot, errno));
  }
  return true;
}

void DiskWriter::SkipLink(const std::string& label, const LeftOutReason& reason) {
  link_notes_.push_back(label + ": " + reason.one);
  left_out_.Add(reason);
}

bool DiskWriter::ClearPlace(const ExtractPlace& place, std::error_code& ec) {
  const int folder = place.folder.get();
  // Removed, or already gone: another extraction of the same names may have
  // removed it first, and may even have put its own file there since; the
  // move that follows finds that and comes back here.  A removal that is
  // refused keeps its reason and changes nothing: whether a name may go
  // is the folder's to say, never the file's bits, and the file found at
  // the name by then may not be the one looked at (another user's, or one
  // mounted there from outside the destination).
  if (!RemoveAt(folder, place.leaf, ec)) {
    struct stat st;
    // Gone meanwhile counts as cleared; else ec keeps the refusal.
    if (::fstatat(folder, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
  }
  Hook(WriterMoment::kPlaceCleared, place.leaf);
  return true;
}

void DiskWriter::ApplyFolderModes() {
  // Descending byte order puts every folder after the folders inside it.
  std::sort(folder_modes_.begin(), folder_modes_.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [name, mode] : folder_modes_) {
    ExtractPlace place;
    if (!IsSafeDiskName(name) || !destination_.valid() ||
        OpenPlaceOf(destination_.get(), name, false, &place) != WalkResult::kDone) {
      continue;
    }
    Hook(WriterMoment::kBeforeFolderMode, name);
    // Through the folder's own O_PATH | O_NOFOLLOW descriptor: a link in
    // its place is left alone.
    ChangeModeAt(place.folder.get(), place.leaf, AppliedModeBits(mode), true);
  }
}

}  // namespace kzel
