// \file
// \brief Member names to destination paths: see extract_paths.hpp.
#include "io/extract_paths.hpp"

#include "engine/archive/archive_messages.hpp"
#include "base/error.hpp"
#include "engine/archive/name_rules.hpp"

namespace kzel {
namespace fs = std::filesystem;

bool LinkOnTheWay(const fs::path& folder, const std::string& name, VerifiedFolders* verified) {
  // Goes outermost first, a and then a/b for a/b/c: symlink_status leaves only the last component
  // unfollowed, so a must be known not to be a link before a/b is looked up through it.
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    const std::string prefix = name.substr(0, slash);
    if (verified && verified->count(prefix)) continue;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder / prefix, ec);
    if (fs::is_symlink(status)) return true;
    // A prefix that does not exist yet is not remembered, so a later call looks at it again.
    if (verified && fs::is_directory(status)) verified->insert(prefix);
  }
  return false;
}

bool ExtractPath(const fs::path& folder, const std::string& name, fs::path* path, std::string* error,
                 VerifiedFolders* verified) {
  // Comes before the disk lookups because LinkOnTheWay joins prefixes to folder without checking
  // them; *path stays untouched on either failure.
  if (!IsSafeRelativeName(name)) return Fail(error, kMsgUnsafeName + name);
  if (LinkOnTheWay(folder, name, verified)) return Fail(error, name + ": a folder on its way is a link");
  *path = folder / name;
  return true;
}

}  // namespace kzel
