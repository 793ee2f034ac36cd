// \file
// \brief The check that ends a conversion: the new archive decoded again
// and compared with the files it was made from; see convert_archive.hpp.
#include <algorithm>

#include "base/error.hpp"
#include "base/message_text.hpp"
#include "engine/decompress/decompress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/convert/convert_archive.hpp"

namespace kzel {
namespace {

// Decodes the archive into a comparing writer; false with the reason.
bool DecodeAndCompare(const FileArchiveSink& archive, const std::string& destination,
                      const std::string& password, EntryReader& reference,
                      const std::vector<Entry>& entries, const Settings& settings,
                      std::string* why) {
  // Read through the sink's own descriptor: the partial name may lead to
  // another file by now.
  FileArchiveSource file(archive.held_file(), false);
  if (!file.IsOpen()) return Fail(why, "cannot open " + EscapedForMessage(destination));
  OpenedArchive opened;
  if (OpenArchive(file, password, &opened, why) != OpenStage::kOpened) return false;
  CompareWriter compare(reference, entries);
  const DecodeOptions options{.threads = std::max(1, settings.threads),
                              .memory = settings.memory,
                              .done = settings.progress,
                              .cancel = settings.cancel,
                              .error = why};
  if (Decompress(opened, compare, options)) return true;
  // A chunk that failed its tag says more than the decoder that met it.
  if (opened.decryption && *why != "cancelled") {
    const std::string last = opened.decryption->LastError();
    if (!last.empty()) *why = last;
  }
  return false;
}

}  // namespace

bool CheckConvertedArchive(const FileArchiveSink& archive, const std::string& destination,
                           const std::string& password, EntryReader& reference,
                           const std::vector<Entry>& entries, const Settings& settings,
                           std::string* error) {
  std::string why;
  if (DecodeAndCompare(archive, destination, password, reference, entries, settings, &why))
    return true;
  // Nothing is removed by name here: the sink, never committed, removes its
  // file when it goes, and only while the partial name still leads to it.
  if (why == "cancelled") return Fail(error, why);
  return Fail(error, "the check of " + EscapedForMessage(destination) + " failed, so it was removed: " + why);
}

}  // namespace kzel
