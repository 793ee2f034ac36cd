// \file
// \brief The names the sweeps of leftovers take: see swept_names.hpp.
#include "io/swept_names.hpp"

#include "io/extract_leftovers.hpp"
#include "io/file_removal.hpp"

namespace kzel {

bool IsSweptName(const std::string& part) {
  const size_t suffix = sizeof(kSpillSuffix) - 1;
  return IsExtractTempName(part) || IsAsideName(part) ||
         (part.size() >= suffix && part.compare(part.size() - suffix, suffix, kSpillSuffix) == 0);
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
