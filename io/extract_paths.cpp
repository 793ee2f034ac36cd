// \file
// \brief Member names to destination paths: see extract_paths.hpp.
#include "io/extract_paths.hpp"

#include "engine/archive/archive_messages.hpp"
#include "engine/base/error.hpp"
#include "io/name_rules.hpp"

namespace kzel {
namespace fs = std::filesystem;

bool LinkOnTheWay(const fs::path& folder, const std::string& name) {
  fs::path at = folder;
  size_t start = 0;
  for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
    at /= name.substr(start, slash - start);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
  }
  return false;
}

bool ExtractPath(const fs::path& folder, const std::string& name, fs::path* path, std::string* error) {
  if (!IsSafeRelativeName(name)) return Fail(error, kMsgUnsafeName + name);
  if (LinkOnTheWay(folder, name)) return Fail(error, name + ": a folder on its way is a link");
  *path = folder / name;
  return true;
}

}  // namespace kzel
