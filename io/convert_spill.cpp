// \file
// \brief The conversion's spill folder: see convert_spill.hpp.
#include "io/convert_spill.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/error.hpp"
#include "io/file_helpers.hpp"

namespace kzel {
namespace fs = std::filesystem;

// The mode is cleared on a copy, so the caller's entry keeps the permission bits it still has to
// carry; BeginFile and CopyFile do the same.
bool SpillWriter::MakeFolder(const Entry& entry, std::string* error) {
  Entry plain = entry;
  plain.mode = -1;
  return inner_.MakeFolder(plain, error);
}

bool SpillWriter::BeginFile(uint64_t index, const Entry& entry, std::string* error) {
  Entry plain = entry;
  plain.mode = -1;
  return inner_.BeginFile(index, plain, error);
}

bool SpillWriter::CopyFile(uint64_t index, const Entry& entry, uint64_t source,
                           std::string* error) {
  Entry plain = entry;
  plain.mode = -1;
  return inner_.CopyFile(index, plain, source, error);
}

bool IsSpillFolder(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a marked folder is refused.
  if (!fs::is_directory(fs::symlink_status(path, ec))) return false;
  const fs::path mark = path / kSpillMarkName;
  if (!fs::is_regular_file(fs::symlink_status(mark, ec))) return false;
  uint64_t size = 0;
  // The size is counted without the closing NUL: a mark of any length but 30 bytes is refused
  // before it is opened.
  if (!FileSize(mark, &size, ec) || size != sizeof(kSpillMarkText) - 1) return false;
  StdioFile file;
  std::string text(sizeof(kSpillMarkText) - 1, '\0');
  if (!OpenBufferedFile(&file, mark, "rb") || !ReadBytes(&file, text.data(), text.size()) ||
      text != kSpillMarkText)
    return false;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name != kSpillMarkName && name != "files") return false;
  }
  // A listing that fails ends the loop just as a finished one does, so only ec tells that every
  // name was seen.
  return !ec;
}

SpillFolder::SpillFolder(const std::string& destination) : path_(destination + ".kzel-convert") {}

SpillFolder::~SpillFolder() {
  if (made_) RemoveTree(path_);
}

bool SpillFolder::Make(std::string* error) {
  const std::string taken = "the folder " + path_.string() +
                            " is in the way and was not made by a conversion: move it away "
                            "or remove it";
  if (::mkdir(path_.c_str(), 0700) != 0) {
    if (errno != EEXIST) return Fail(error, "cannot make the folder " + path_.string());
    if (!IsSpillFolder(path_)) return Fail(error, taken);
    RemoveTree(path_);
    // Whether the removal worked shows here: this call fails while the name is still taken.
    if (::mkdir(path_.c_str(), 0700) != 0)
      return Fail(error, "cannot make the folder " + path_.string());
  }
  // Set before the mark is written, so that the destructor also removes a folder whose setup fails
  // below.
  made_ = true;
  // The mark goes in before files() is made: a run cut off between the two leaves a folder that
  // the next one still recognises.
  if (!WriteWholeFile(path_ / kSpillMarkName, kSpillMarkText, sizeof(kSpillMarkText) - 1) ||
      ::mkdir(files().c_str(), 0700) != 0)
    return Fail(error, "cannot write in the folder " + path_.string());
  return true;
}

}  // namespace kzel
