// Builder archives for the decompression tests: entries, their contents,
// and streams cut into blocks of chosen codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/crc32c.hpp"
#include "engine/codecs/codec.hpp"
#include "support/archive_builder.hpp"
#include "support/test_support.hpp"

namespace kzel::test {

struct MixedArchive {
  ArchiveBuilder builder;
  std::vector<std::vector<uint8_t>> contents;  ///< per entry (empty for folders, links)
  uint64_t raw_total = 0;                      ///< sum of the blocks' raw sizes
  uint64_t duplicate_total = 0;                ///< sizes of the duplicate files
};

inline Entry MakeEntry(const std::string& name, uint64_t size) {
  Entry e;
  e.name = name;
  e.size = size;
  return e;
}

// Folders d and z, a link, an empty file, two files and a duplicate in a
// stream of two zstd blocks, a file in an lzma block and one in a stored
// block:
//   0 d/  1 d/a (3000)  2 d/b (5000)  3 d/ln -> a  4 d/e (empty)
//   5 d/a2 (duplicate of 1)  6 c (4000)  7 s (2000)  8 z/
// Blocks: 0 zstd [a 0..2500)  1 zstd [a 2500.., b]  2 lzma [c]  3 store [s].
inline MixedArchive MakeMixedArchive() {
  MixedArchive m;
  std::vector<Entry>& entries = m.builder.tables.entries;
  entries = {MakeEntry("d", 0),    MakeEntry("d/a", 3000), MakeEntry("d/b", 5000),
             MakeEntry("d/ln", 0), MakeEntry("d/e", 0),    MakeEntry("d/a2", 3000),
             MakeEntry("c", 4000), MakeEntry("s", 2000),   MakeEntry("z", 0)};
  entries[0].is_folder = entries[8].is_folder = 1;
  entries[3].link = "a";
  entries[5].duplicate_of = 1;
  entries[1].content_class = 0;
  m.contents.resize(entries.size());
  m.contents[1] = TextBytes(3000, 1);
  m.contents[2] = RandomBytes(5000, 2);
  m.contents[5] = m.contents[1];
  m.contents[6] = TextBytes(4000, 3);
  m.contents[7] = RandomBytes(2000, 4);
  StreamRecord s0, s1, s2;
  s0.members = {1, 2};
  s0.content_class = 0;
  s1.members = {6};
  s2.members = {7};
  m.builder.tables.streams = {s0, s1, s2};
  std::vector<uint8_t> joined = m.contents[1];
  joined.insert(joined.end(), m.contents[2].begin(), m.contents[2].end());
  m.builder.blocks = {
      MakeBlock(kCodecZstd, 0, {joined.begin(), joined.begin() + 2500}),
      MakeBlock(kCodecZstd, 0, {joined.begin() + 2500, joined.end()}),
      MakeBlock(kCodecLzma, 1, m.contents[6]),
      MakeBlock(kCodecStore, 2, m.contents[7]),
  };
  m.raw_total = 14000;
  m.duplicate_total = 3000;
  return m;
}

// Flips one bit of block i's raw bytes while its record keeps the CRC of
// the bytes as they were.
inline void CorruptBlock(ArchiveBuilder& builder, size_t i) {
  BuilderBlock& block = builder.blocks[i];
  block.crc = Crc32c(block.raw.data(), block.raw.size());
  block.raw[block.raw.size() / 2] ^= 0x10;
}

}  // namespace kzel::test
