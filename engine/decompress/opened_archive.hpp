// \file
// \brief An archive of this system opened for reading, once per job: unlocked
// when it is encrypted, its tables read and checked.  Decompress decodes from
// it, and the callers that show what an archive holds read its tables, so
// the header is decrypted and the tables decoded only once.
#pragma once

#include <memory>
#include <string>

#include "base/byte_streams.hpp"
#include "engine/archive/archive_records.hpp"
#include "engine/crypt/decrypting_source.hpp"

namespace kzel {

// The archive it was opened from is borrowed and must outlive the record.
// The decryption holds the archive's key (never the password) and wipes it
// when the record goes, so a caller drops the record as soon as it is done.
struct OpenedArchive {
  /// what the blocks are read from: the decryption, or else the archive itself
  ArchiveSource* source = nullptr;
  std::unique_ptr<DecryptingSource> decryption;  ///< null when the archive is not encrypted
  ArchiveTables tables;  ///< as read; what Decompress works from
  bool password_encrypted = false;  ///< the clear header says a password locks it
};

enum class OpenStage { kOpened, kUnlockFailed, kReadFailed };

// Unlocks archive with password when it is encrypted and reads its tables
// into *out (which the caller passes fresh).  On failure *error is the
// reason: the unlock's, or for the tables the decryption's own message when
// it has one (it names the chunk that failed its check), else the reader's.
OpenStage OpenArchive(ArchiveSource& archive, const std::string& password, OpenedArchive* out,
                      std::string* error);

}  // namespace kzel
