// \file
// \brief Shared job rules: see job_texts.hpp.
#include "gui/app/job_texts.hpp"

#include <algorithm>

#include "engine/archive/archive_messages.hpp"
#include "engine/crypt/decrypting_source.hpp"

namespace kzel::gui {

bool IsPasswordError(const std::string& text) {
  // The 11 is the length of "unsupported", so just the beginning is compared and a shorter text
  // simply differs; "newer version" may stand anywhere.
  return text == kNeedsPassword || text == kWrongPassword || text == "cancelled" ||
         text == kMsgTestVersion || text.compare(0, 11, "unsupported") == 0 ||
         text.find("newer version") != std::string::npos;
}

std::string EncryptionText(bool encrypted) {
  return encrypted ? std::string(", ") + "encrypted" + " (AES-256)" : std::string();
}

std::string DecryptErrorText(DecryptingSource* source, const std::string& engine_error) {
  // Null when the archive is not encrypted, as OpenOwnArchive passes it; the engine's message then
  // stands.
  if (source) {
    std::string own = source->LastError();
    if (!own.empty()) return own;
  }
  return engine_error;
}

const char* TierNameAt(int index) {
  static constexpr const char* kNames[] = {"fast", "balanced", "max", "supermax"};
  // An index of -1 gives "fast" and 7 gives "supermax".
  return kNames[std::clamp(index, 0, 3)];
}

}  // namespace kzel::gui
