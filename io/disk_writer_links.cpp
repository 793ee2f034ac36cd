// \file
// \brief The last things a disk writer puts on disk: symbolic links, after
// every file is in place, and then folder permission bits, innermost first.
// A link that could leave the destination (by its target, by a link on its
// way, or a folder in its place) is skipped with a note for the user; it
// does not fail the extraction.
#include <algorithm>

#include "base/error.hpp"
#include "io/disk_writer.hpp"
#include "io/extract_paths.hpp"
#include "engine/archive/name_rules.hpp"

namespace kzel {
namespace fs = std::filesystem;

bool DiskWriter::AddLink(const Entry& entry, std::string* error) {
  links_to_make_.emplace_back(entry.name, entry.link);
  return true;
}

bool DiskWriter::Finish(std::string* error) {
  if (!WaitError(error)) return false;
  for (const auto& [name, target] : links_to_make_)
    if (!MakeLink(name, target, error)) return false;
  ApplyFolderModes();
  return true;
}

bool DiskWriter::MakeLink(const std::string& name, const std::string& target, std::string* error) {
  const std::string label = name + " -> " + target;
  if (!IsSafeRelativeName(name) || !IsSafeLinkTarget(name, target)) {
    link_notes_.push_back(label + ": it points outside the folder");
    return true;
  }
  if (LinkOnTheWay(folder_, name)) {
    link_notes_.push_back(label + ": a folder on its way is a link");
    return true;
  }
  const fs::path path = folder_ / name;
  CreateFolders(path.parent_path(), nullptr);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::directory) {
    link_notes_.push_back(label + ": a folder of that name is in the way");
    return true;
  }
  if (status.type() != fs::file_type::not_found) {
    if (!replace_) return FailWith(error, name + " exists (use -f to replace it)");
    std::error_code removal;
    if (!RemovePath(path, removal) && status.type() == fs::file_type::regular) {
      AddOwnerWrite(path);
      RemovePath(path, removal);
    }
    if (fs::exists(fs::symlink_status(path, ec)))
      return FailWith(error, "cannot replace " + name + ": " + removal.message());
    ++links_replaced_;
  }
  fs::create_symlink(target, path, ec);
  if (ec) return FailWith(error, "cannot make the link " + name);
  return true;
}

void DiskWriter::ApplyFolderModes() {
  // Descending byte order puts every folder after the folders inside it.
  std::sort(folder_modes_.begin(), folder_modes_.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [name, mode] : folder_modes_) {
    if (!IsSafeRelativeName(name) || LinkOnTheWay(folder_, name)) continue;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder_ / name, ec))) continue;
    SetFileMode(folder_ / name, mode);
  }
}

}  // namespace kzel
