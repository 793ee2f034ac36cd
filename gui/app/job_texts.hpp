// \file
// \brief Small rules the jobs share: which failures say nothing about
// damage, the encryption clause of summary lines, the tier names by index.
#pragma once

#include <string>

namespace kzel {
class DecryptingSource;
}

namespace kzel::gui {

// True for failures that are no sign of damage, after which no recovery
// record is looked for: the two password texts, "cancelled", the text for
// archives of early test versions, texts beginning "unsupported" and texts
// containing "newer version".
bool IsPasswordError(const std::string& text);
// ", encrypted (AES-256)" or "".
std::string EncryptionText(bool encrypted);
// The decrypting source's own last error when it has one (it names the
// chunk that failed its check), else the engine's message.
std::string DecryptErrorText(DecryptingSource* source, const std::string& engine_error);
// "fast", "balanced", "max", "supermax" for 0..3; other indexes clamped.
const char* TierNameAt(int index);

}  // namespace kzel::gui
