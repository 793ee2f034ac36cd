// \file
// \brief Opening an own archive: see own_archive.hpp.
#include "gui/app/own_archive.hpp"

#include "engine/archive/archive_reader.hpp"
#include "gui/app/job_texts.hpp"

namespace kzel::gui {

OpenStage OpenOwnArchive(FileArchiveSource& file, const std::string& password, OwnArchive* out,
                         std::string* error) {
  // Borrowed, not owned: file must outlive every use of this pointer.
  out->source = &file;
  if (IsEncryptedArchive(file)) {
    out->decrypting = std::make_unique<DecryptingSource>(file);
    // On this return source still points at the encrypted file, so out is ready for decoding only
    // after kOpened.
    if (!out->decrypting->Unlock(password, error)) return OpenStage::kUnlockFailed;
    ReadEncryptionFlags(file, &out->password_encrypted);
    // ReadInfo below must read through the decrypting source, which out owns.
    out->source = out->decrypting.get();
  }
  if (!ReadInfo(*out->source, &out->info, error)) {
    *error = DecryptErrorText(out->decrypting.get(), *error);
    return OpenStage::kReadFailed;
  }
  return OpenStage::kOpened;
}

}  // namespace kzel::gui
