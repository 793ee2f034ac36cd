// \file
// \brief Opening an archive of this system's own format for reading, as
// the extract and test jobs and the preview do: unlocked when it is
// encrypted, its tables read.
#pragma once

#include <memory>
#include <string>

#include "engine/archive/archive_records.hpp"
#include "engine/crypt/decrypting_source.hpp"
#include "io/archive_files.hpp"

namespace kzel::gui {

struct OwnArchive {
  std::unique_ptr<DecryptingSource> decrypting;  ///< null when the archive is not encrypted
  ArchiveSource* source = nullptr;  ///< what to decode: the decrypting source, or the file
  ArchiveInfo info;                 ///< its tables
  bool password_encrypted = false;  ///< the clear header says a password locks it
};

enum class OpenStage { kOpened, kUnlockFailed, kReadFailed };

// Unlocks file with password when it is encrypted and reads its tables.
// On failure *error is the reason: the unlock's, or for the tables the
// decrypting source's own message when it has one (it names the chunk that
// failed), else the reader's.
OpenStage OpenOwnArchive(FileArchiveSource& file, const std::string& password, OwnArchive* out,
                         std::string* error);

}  // namespace kzel::gui
