// \file
// \brief The names the sweeps of leftovers take: see swept_names.hpp.
#include "io/swept_names.hpp"

#include <string_view>

#include "engine/archive/name_rules.hpp"
#include "io/extract_leftovers.hpp"
#include "io/file_removal.hpp"

namespace kzel {

bool IsSweptName(const std::string& part) {
  return IsExtractTempName(part) || IsAsideName(part) || part.ends_with(kSpillSuffix);
}

bool HoldsSweptName(const std::string& name) {
  return !ForEachComponent(name, [](std::string_view part) { return !IsSweptName(std::string(part)); });
}

}  // namespace kzel
