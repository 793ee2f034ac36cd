// \file
// \brief The names the sweeps of leftovers take: see swept_names.hpp.
#include "io/swept_names.hpp"

#include "io/extract_leftovers.hpp"
#include "io/file_removal.hpp"

namespace kzel {

bool IsSweptName(const std::string& part) {
  // As the file system may store it: FAT and exFAT drop a name's trailing
  // dots, exFAT and NTFS its trailing spaces, and the name then listed is
  // the one a sweep sees.
  const std::string stored = part.substr(0, part.find_last_not_of(". ") + 1);
  const size_t suffix = sizeof(kSpillSuffix) - 1;
  return IsExtractTempName(stored) || IsAsideName(stored) ||
         (stored.size() >= suffix && stored.compare(stored.size() - suffix, suffix, kSpillSuffix) == 0);
}

bool HoldsSweptName(const std::string& name) {
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    if (IsSweptName(name.substr(at, end - at))) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace kzel
