// \file
// \brief Opening an archive for reading: see opened_archive.hpp.
#include "base/error.hpp"
#include "engine/archive/archive_reader.hpp"
#include "engine/decompress/opened_archive.hpp"

namespace kzel {

OpenStage OpenArchive(ArchiveSource& archive, const std::string& password, OpenedArchive* out,
                      std::string* error) {
  out->source = &archive;
  if (IsEncryptedArchive(archive)) {
    out->decryption = std::make_unique<DecryptingSource>(archive);
    if (!out->decryption->Unlock(password, error)) return OpenStage::kUnlockFailed;
    ReadEncryptionFlags(archive, &out->password_encrypted);
    // The source is switched only after Unlock succeeds, so ReadArchive below and the later block
    // reads go through the decryption, while the encryption flags above are read from the archive
    // itself.
    out->source = out->decryption.get();
  }
  if (!ReadArchive(*out->source, &out->tables, error)) {
    // Without decryption this stays empty, so the text ReadArchive put in *error is kept.
    const std::string own = out->decryption ? out->decryption->LastError() : std::string();
    if (!own.empty()) Fail(error, own);
    return OpenStage::kReadFailed;
  }
  return OpenStage::kOpened;
}

}  // namespace kzel
