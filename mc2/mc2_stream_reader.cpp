// \file
// \brief StreamReader's scope names.
#include "mc2/mc2_stream_reader.hpp"

namespace mc2 {

// Narrows the long values from ReadValues to 32-bit words and prefixes a stream's name with the
// open scopes, outermost first.
StreamReader::~StreamReader() = default;

void StreamReader::ReadWords(CheckedVector<uint32_t>& words, std::string_view name) {
  CheckedVector<long> values;
  ReadValues(values, name);
  words.resize(values.size());
  // The cast wraps modulo 2^32, so -1 becomes 4294967295.
  for (size_t i = 0; i < values.size(); ++i) words[i] = static_cast<uint32_t>(values[i]);
}

std::string StreamReader::FullName(std::string_view name) const {
  std::string full;
  for (const std::string& scope : scopes_) {
    full += scope;
    full += '.';
  }
  full += name;
  return full;
}

}  // namespace mc2
