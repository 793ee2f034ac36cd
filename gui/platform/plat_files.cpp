// \file
// \brief File tests for the screens, and wiping secrets.
#include <string.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "gui/platform/plat.hpp"

namespace kzel::gui::plat {

// Answers the screens' file questions through stat, which follows symbolic links, so a link counts
// as what it points to. A path stat cannot read is neither a directory nor a file.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever exists and is not a directory counts, so a device or a pipe does too.
bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void FileSizeAndTime(const std::string& path, uint64_t* size, std::string* time_text) {
  *size = 0;
  time_text->clear();
  struct stat st;
  // Both results are already cleared here, so a failed stat leaves size 0 and an empty time.
  if (stat(path.c_str(), &st) != 0) return;
  *size = static_cast<uint64_t>(st.st_size);
  struct tm local;
  if (!localtime_r(&st.st_mtime, &local)) return;
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  *time_text = text;
}

void SecureWipe(void* buffer, size_t length) {
  // Unlike a plain memset, explicit_bzero is not optimised away when the buffer is not read again.
  if (buffer && length) explicit_bzero(buffer, length);
}

}  // namespace kzel::gui::plat
