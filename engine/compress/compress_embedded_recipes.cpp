// \file
// \brief The embedded-stream stage's recipes: every file with a kept
// stream becomes a recipe whose segments cover the file in order (literal
// runs from a skeleton part, re-created streams from their decoded parts,
// continuations for the further pieces of a stream split over the file),
// a skeleton part holding the literal bytes and rebuild data, and one part
// per kept stream.
//
// Files are turned into parts in candidate order only while all parts
// together stay within 1 GiB; a file that would pass it is stored whole.
#include <algorithm>

#include "base/crc32c.hpp"
#include "engine/compress/compress.hpp"
#include "engine/compress/compress_embedded.hpp"
#include "engine/compress/compress_orderings.hpp"
#include "engine/compress/compress_run.hpp"

namespace kzel {
namespace {

constexpr uint64_t kMostPartBytes = 1ull << 30;

// The recipe being built for one file: its segments and skeleton bytes.
struct RecipeBuild {
  const std::vector<uint8_t>& file;
  Recipe recipe;
  std::vector<uint8_t> skeleton;
  uint64_t position = 0;  ///< end of what the segments cover so far

  // A literal run from the covered end up to `end`.
  void AppendLiteralGap(uint64_t end) {
    if (end <= position) return;
    Segment literal;
    literal.size = end - position;
    recipe.segments.push_back(literal);
    skeleton.insert(skeleton.end(), file.begin() + static_cast<ptrdiff_t>(position),
                    file.begin() + static_cast<ptrdiff_t>(end));
    position = end;
  }
};

// The bytes a scan's parts add up to, or false when nothing is kept.
bool PartBytes(const StreamScan& scan, uint64_t* total) {
  uint64_t decoded = 0, data = 0, lengths = 0;
  bool any = false;
  for (size_t k = 0; k < scan.streams.size(); ++k) {
    if (!scan.Kept(k)) continue;
    decoded += scan.streams[k].decoded.size();
    data += scan.data[k].size();
    lengths += scan.streams[k].length;
    any = true;
  }
  if (!any || decoded == 0) return false;
  *total = decoded + scan.bytes.size() + data - lengths;
  return true;
}

Entry PartEntry(const Entry& file, const std::string& name, uint64_t size) {
  Entry part;
  part.name = name;
  part.size = size;
  part.mtime = file.mtime;
  part.content_class = kDefaultContentClass;
  part.is_part = 1;
  part.class_source = kClassSourceScan;
  return part;
}

void AddStreamSegments(CompressRun& run, RecipeBuild& build, StreamScan& scan, size_t k) {
  StreamCandidate& c = scan.streams[k];
  build.AppendLiteralGap(c.offset);
  Segment stream;
  stream.from_part = 1;
  stream.part = static_cast<uint32_t>(run.entries.size());
  if (scan.matched[k]) {
    stream.deflate = scan.params[k];
  } else {
    (c.hasRecipe ? stream.other_stream : stream.kit_recipe) = 1;
    stream.diff_size = scan.data[k].size();
    build.skeleton.insert(build.skeleton.end(), scan.data[k].begin(), scan.data[k].end());
  }
  stream.size = c.ranges.empty() ? c.length : c.ranges.front().length;
  build.recipe.segments.push_back(stream);
  build.position = c.offset + stream.size;

  const Entry& file = run.entries[scan.entry];
  const std::string name = StreamPartName(file.name, c.label);
  run.entries.push_back(PartEntry(file, SanitizeName(name.data(), name.size()), c.decoded.size()));
  if (c.hasRecipe && !c.tarMembers.empty()) {
    std::vector<ContainerMember>& members = run.container_members[stream.part];
    for (const TarMember& m : c.tarMembers) members.push_back({m.offset, m.size, m.name});
  }
  run.parts.parts.push_back(std::move(c.decoded));
  for (size_t r = 1; r < c.ranges.size(); ++r) {
    build.AppendLiteralGap(c.ranges[r].offset);
    Segment more;
    more.continuation = 1;
    more.size = c.ranges[r].length;
    build.recipe.segments.push_back(more);
    build.position = c.ranges[r].offset + more.size;
  }
}

void MakeRecipe(CompressRun& run, StreamScan& scan) {
  RecipeBuild build{scan.bytes, {}, {}, 0};
  Entry& file = run.entries[scan.entry];
  build.recipe.entry = scan.entry;
  build.recipe.skeleton = static_cast<uint32_t>(run.entries.size());
  build.recipe.crc = Crc32c(scan.bytes.data(), scan.bytes.size());
  run.entries.push_back(PartEntry(file, file.name, 0));
  run.parts.parts.emplace_back();
  for (size_t k = 0; k < scan.streams.size(); ++k) {
    if (scan.Kept(k)) AddStreamSegments(run, build, scan, k);
  }
  build.AppendLiteralGap(scan.bytes.size());
  Entry& skeleton = run.entries[build.recipe.skeleton];
  skeleton.size = build.skeleton.size();
  run.parts.parts[build.recipe.skeleton - run.parts.first_part] = std::move(build.skeleton);
  run.entries[scan.entry].has_parts = 1;
  run.recipes.push_back(std::move(build.recipe));
}

}  // namespace

std::string StreamPartName(const std::string& file, const std::string& label) {
  if (label != "gzip content" || !IsGzipName(file)) return label;
  const std::string ext = LowerExtension(file);
  const std::string stem = file.substr(0, file.size() - ext.size() - 1);
  if (ext == "tgz") return stem + ".tar";
  if (ext == "svgz") return stem + ".svg";
  return stem;
}

void MakeStreamRecipes(CompressRun& run, std::vector<StreamScan>& scans) {
  uint64_t total = 0;
  for (StreamScan& scan : scans) {
    uint64_t bytes = 0;
    if (scan.streams.empty() || !PartBytes(scan, &bytes) || bytes > kMostPartBytes - total) {
      std::vector<uint8_t>().swap(scan.bytes);
      continue;
    }
    total += bytes;
    MakeRecipe(run, scan);
    std::vector<uint8_t>().swap(scan.bytes);
    scan.streams.clear();
  }
}

}  // namespace kzel
