// \file
// \brief A folder on disk through kzel::Compress, for the benchmarks that
// compress whole folders: the folder's entries (names an archive cannot
// hold left out) and one compression to a file, checked by decompressing
// it against the files on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_harness.hpp"
#include "engine/archive/archive_records.hpp"

namespace kzel::bench {

struct FolderTree {
  std::vector<Entry> entries;
  std::vector<std::filesystem::path> paths;
  uint64_t bytes = 0;
};

// Scans dir into tree; *dropped counts the entries whose names an archive
// cannot hold (left out).  False with *error when the scan fails.
bool ScanFolder(const std::string& dir, FolderTree* tree, size_t* dropped, std::string* error);

// Compresses tree with a tier or codec name and the knobs into archive_path
// and checks the archive by decompressing it against the disk.
Measurement CompressFolder(const FolderTree& tree, const std::string& codec, int threads,
                           const std::string& archive_path, const DeveloperKnobs& knobs = BenchKnobs());

}  // namespace kzel::bench
