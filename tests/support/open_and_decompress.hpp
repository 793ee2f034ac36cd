// Opening an archive and decoding it in one step, for the tests of the
// whole road out of an archive: the failure of whichever step failed goes
// to options.error, as a job reports it.
#pragma once

#include <string>

#include "engine/decompress/decompress.hpp"

namespace kzel::test {

inline bool OpenAndDecompress(ArchiveSource& archive, EntryWriter& writer,
                              const DecodeOptions& options, const std::string& password = "") {
  OpenedArchive opened;
  if (OpenArchive(archive, password, &opened, options.error) != OpenStage::kOpened) return false;
  return Decompress(opened, writer, options);
}

}  // namespace kzel::test
