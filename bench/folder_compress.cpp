// \file
// \brief Folders through kzel::Compress: see folder_compress.hpp.
#include "folder_compress.hpp"

#include "engine/archive/entry_writers.hpp"
#include "engine/archive/name_rules.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/compress/compress.hpp"
#include "engine/decompress/decompress.hpp"
#include "io/disk/archive_files.hpp"
#include "io/disk/disk_reader.hpp"

namespace kzel::bench {

// Scans into a local tree first, so a failed scan leaves *tree and *dropped untouched. Entries and
// paths are filtered together, which keeps index i of both on the same file.
bool ScanFolder(const std::string& dir, FolderTree* tree, size_t* dropped, std::string* error) {
  FolderTree all;
  if (!DiskReader::Scan({dir}, &all.entries, &all.paths, error, nullptr)) return false;
  *tree = {};
  *dropped = 0;
  for (size_t i = 0; i < all.entries.size(); ++i) {
    if (!IsSafeRelativeName(all.entries[i].name)) {
      ++*dropped;
      continue;
    }
    tree->entries.push_back(all.entries[i]);
    tree->paths.push_back(all.paths[i]);
    tree->bytes += all.entries[i].size;
  }
  return true;
}

Measurement CompressFolder(const FolderTree& tree, const std::string& codec, int threads,
                           const std::string& archive_path, const DeveloperKnobs& knobs) {
  Measurement m;
  m.raw = tree.bytes;
  // Compress gets its own copy; the const tree still supplies the entries for the comparison
  // below.
  std::vector<Entry> entries = tree.entries;
  DiskReader reader(&tree.paths);
  Settings settings;
  settings.tier = FindTier(codec);
  // A tier name takes precedence; any other name is passed on as a codec.
  if (!settings.tier) settings.codec = codec;
  settings.threads = threads;
  settings.knobs = knobs;
  std::string error;
  {
    FileArchiveSink sink(archive_path);
    const double start = Now();
    // Commit runs inside the timed span, so encode_s includes it.
    if (!Compress(entries, reader, settings, sink, nullptr, &error) || !sink.Commit()) {
      m.note = "compress failed: " + error;
      return m;
    }
    m.encode_s = Now() - start;
    m.packed = sink.Size();
  }
  // The sink's scope has ended by now, so the archive is reopened from its path only after the
  // sink is destroyed.
  FileArchiveSource source(archive_path, false);
  DiskReader reference(&tree.paths);
  // Decoded data goes to a comparison with the files on disk, read through a second reader, so
  // decode_s covers opening, decoding and comparing.
  CompareWriter compare(reference, tree.entries);
  const double start = Now();
  OpenedArchive opened;
  if (OpenArchive(source, "", &opened, &error) != OpenStage::kOpened ||
      !Decompress(opened, compare, {.threads = threads, .error = &error})) {
    m.note = "round trip failed: " + error;
    return m;
  }
  m.decode_s = Now() - start;
  // Set only after the round trip succeeds; a failed one still returns encode_s and packed, with
  // the reason in note.
  m.ok = true;
  return m;
}

}  // namespace kzel::bench
