// \file
// \brief The embedded-stream stage's working records and steps, shared by
// its finding and matching half (compress_embedded.cpp) and its recipe
// half (compress_embedded_recipes.cpp).
//
// One StreamScan per candidate file lives from the search to the recipes;
// a scan keeps its file's bytes only while some stream of it is worth
// re-creating.  Workers write only their own scan or their own stream's
// slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "rebuild/stream_candidate.hpp"

namespace kzel {

struct CompressRun;

struct StreamScan {
  uint32_t entry = 0;
  std::vector<uint8_t> bytes;            ///< the whole file, while it has streams
  std::vector<StreamCandidate> streams;  ///< in file order
  std::vector<DeflateParams> params;     ///< per stream: the parameters that matched
  std::vector<uint8_t> matched;          ///< per stream: zlib parameters reproduce it
  std::vector<std::vector<uint8_t>> data;  ///< per stream: reconstruction data or its recipe
  DeflateParams hint;                    ///< tried first; the last match of this file
  bool any_matched = false;              ///< one of the first two streams matched
  bool failed = false;                   ///< the file could not be read

  // The stream's compressed bytes: its own copy, else the file's bytes.
  const uint8_t* StreamBytes(size_t k) const {
    const StreamCandidate& c = streams[k];
    return c.streamBytes.empty() ? bytes.data() + c.offset : c.streamBytes.data();
  }
  // Matched, or with reconstruction data or a recipe.
  bool Kept(size_t k) const { return matched[k] || !data[k].empty(); }
};

// Names of files that may hold streams even when small: gzip files
// (gz, gzip, tgz, svgz) and git objects ("ab/<38 hex>" or 62 hex digits).
bool IsGzipName(const std::string& name);
bool IsGitObjectName(const std::string& name);
// Whether an entry is searched for embedded streams (png: PNG files too).
bool IsStreamCandidate(const Entry& e, bool png);

// Reads the scan's file whole and finds its streams, matching the first two
// with zlib parameters; drops the bytes when nothing is worth keeping.
// False only when cancelled; a read failure sets scan.failed.
bool FindStreamsInFile(CompressRun& run, StreamScan& scan, bool png, bool use_kit);

// Turns every scan with a kept stream into a recipe, a skeleton part and
// one part per kept stream, within 1 GiB of part bytes in all.
void MakeStreamRecipes(CompressRun& run, std::vector<StreamScan>& scans);

// The name of a stream's part: its label, where a gzip file's unnamed
// content takes the file's name without its gzip extension.
std::string StreamPartName(const std::string& file, const std::string& label);

}  // namespace kzel
