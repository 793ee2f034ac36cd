// \file
// \brief System reasons: see system_reason.hpp.
#include "base/system_reason.hpp"

#include <cctype>
#include <cstring>

namespace kzel {

std::string SystemReason(int code) {
  if (code == 0) return {};
  char buffer[256];
  // The GNU strerror_r: thread-safe, answers a pointer to the text.
  std::string text = strerror_r(code, buffer, sizeof buffer);
  // Only a leading capital is lowered ("No such file or directory"); a
  // text that starts with an acronym keeps it.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string WithReason(std::string what, int code) {
  if (code == 0) return what;
  return what + ": " + SystemReason(code);
}

std::string WithFileReason(std::string message, int code) {
  if (message.rfind("cannot ", 0) != 0 || message.find(": ") != std::string::npos) return message;
  return WithReason(std::move(message), code);
}

}  // namespace kzel
