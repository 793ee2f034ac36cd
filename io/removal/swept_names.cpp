// \file
// \brief The names the sweeps of leftovers take: see swept_names.hpp.
#include "io/removal/swept_names.hpp"

#include <string_view>

#include "engine/archive/name_rules.hpp"
#include "io/removal/extract_leftovers.hpp"
#include "io/removal/file_removal.hpp"

namespace kzel {

bool IsSweptName(const std::string& part) {
  // As the file system may store it: FAT and exFAT drop a name's trailing
  // dots, exFAT and NTFS its trailing spaces, and the name then listed is
  // the one a sweep sees.
  const std::string stored = part.substr(0, part.find_last_not_of(". ") + 1);
  return IsExtractTempName(stored) || IsAsideName(stored) || stored.ends_with(kSpillSuffix);
}

bool HoldsSweptName(const std::string& name) {
  return !ForEachComponent(name, [](std::string_view part) { return !IsSweptName(std::string(part)); });
}

}  // namespace kzel
