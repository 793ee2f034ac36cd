// Generated input trees for the compression tests: entries with their
// contents in memory, compressed and read back through the real reader and
// decompression.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/archive/archive_reader.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/archive/entry_writers.hpp"
#include "engine/compress/compress.hpp"
#include "support/open_and_decompress.hpp"
#include "support/test_support.hpp"

namespace kzel::test {

struct Tree {
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> contents;  ///< by entry index

  void AddFile(const std::string& name, std::vector<uint8_t> bytes, int32_t mode = 0644) {
    Entry e;
    e.name = name;
    e.size = bytes.size();
    e.mtime = 1700000000123456789ll + static_cast<int64_t>(entries.size());
    e.mode = mode;
    entries.push_back(e);
    contents.push_back(std::move(bytes));
  }
  void AddFolder(const std::string& name) {
    Entry e;
    e.name = name;
    e.is_folder = 1;
    e.mode = 0755;
    entries.push_back(e);
    contents.emplace_back();
  }
  void AddLink(const std::string& name, const std::string& target) {
    Entry e;
    e.name = name;
    e.link = target;
    entries.push_back(e);
    contents.emplace_back();
  }
};

// Compresses tree with codec on threads; the archive bytes, or empty with
// *error set.
inline std::vector<uint8_t> CompressTree(Tree& tree, const std::string& codec, int threads,
                                         std::string* error, ArchiveInfo* info = nullptr,
                                         const DeveloperKnobs& knobs = {}) {
  MemoryReader reader(&tree.contents);
  Settings settings;
  settings.codec = codec;
  settings.threads = threads;
  settings.knobs = knobs;
  MemoryArchive archive;
  if (!Compress(tree.entries, reader, settings, archive, info, error)) return {};
  return archive.bytes();
}

// Compresses tree at a tier on threads; the archive bytes, or empty with
// *error set.
inline std::vector<uint8_t> CompressAt(Tree& tree, const char* tier, int threads, std::string* error,
                                       ArchiveInfo* info = nullptr, const DeveloperKnobs& knobs = {}) {
  MemoryReader reader(&tree.contents);
  Settings settings;
  settings.tier = FindTier(tier);
  settings.threads = threads;
  settings.knobs = knobs;
  MemoryArchive archive;
  if (!Compress(tree.entries, reader, settings, archive, info, error)) return {};
  return archive.bytes();
}

// The names of the files an archive rebuilds from parts.
inline std::set<std::string> RebuiltNames(const Tree& tree, const ArchiveInfo& info) {
  std::set<std::string> names;
  for (const Recipe& r : info.recipes) names.insert(tree.entries[r.entry].name);
  return names;
}

// The segment kinds of each rebuilt file's recipe, by name; every recipe's
// segments must cover its file exactly.
inline std::map<std::string, std::vector<int>> RecipeKinds(const Tree& tree, const ArchiveInfo& info) {
  std::map<std::string, std::vector<int>> kinds;
  for (const Recipe& r : info.recipes) {
    const std::string& name = tree.entries[r.entry].name;
    uint64_t total = 0;
    for (const Segment& s : r.segments) {
      kinds[name].push_back(SegmentKind(s));
      total += s.size;
    }
    EXPECT_EQ(total, tree.entries[r.entry].size) << name;
  }
  return kinds;
}

// Decompresses archive and compares every file and link with tree.
inline bool ExtractMatches(Tree& tree, const std::vector<uint8_t>& bytes, int threads,
                           std::string* error) {
  MemoryArchive archive(bytes);
  MemoryReader reference(&tree.contents);
  CompareWriter writer(reference, tree.entries);
  return OpenAndDecompress(archive, writer,
                           {.threads = threads, .memory = 1ull << 30, .error = error});
}

// Compresses tree at tier, checks that it extracts byte-identical and that
// exactly the expected files were stored as parts and made again from them.
inline void ExpectTierRebuilds(Tree& tree, const char* tier, const std::set<std::string>& expected) {
  SCOPED_TRACE(tier);
  std::string error;
  ArchiveInfo info;
  const std::vector<uint8_t> archive = CompressAt(tree, tier, 4, &error, &info);
  ASSERT_FALSE(archive.empty()) << error;
  EXPECT_TRUE(ExtractMatches(tree, archive, 4, &error)) << error;
  EXPECT_EQ(RebuiltNames(tree, info), expected);
}

}  // namespace kzel::test
