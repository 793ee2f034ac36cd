// \file
// \brief Failure messages: see error.hpp.
#include "base/error.hpp"

#include <cstdarg>
#include <cstdio>

namespace kzel {

bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

bool Failf(std::string* error, const char* format, ...) {
  // With no place for a message the formatting is skipped; the result is false either way.
  if (!error) return false;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 bytes and still zero-terminated.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  *error = buffer;
  return false;
}

}  // namespace kzel
