// \file
// \brief StreamReader's scope names.
#include "mc2/mc2_stream_reader.hpp"

namespace m2 {

StreamReader::~StreamReader() = default;

std::string StreamReader::full_name(std::string_view name) const {
  std::string full;
  for (const std::string& scope : scopes_) {
    full += scope;
    full += '.';
  }
  full += name;
  return full;
}

}  // namespace m2
